// The surface as a PNG file (libpng; the library echolab_png).
#pragma once

#include <filesystem>
#include <string>

#include "platform/surface.h"

namespace echolab {

// The surface as the bytes of a 4-bit palette PNG with the palette above.
std::string png_bytes(const Surface& surface);
// Writes the surface as a 4-bit palette PNG with the palette above, as
// write_file (platform/files.h) does, with its errors.
void write_png(const Surface& surface, const std::filesystem::path& file);

}  // namespace echolab

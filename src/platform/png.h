// The surface as a PNG file (libpng; the library echolab_png).
#pragma once

#include <filesystem>
#include <string>

#include "platform/surface.h"

namespace echolab {

// The surface as the bytes of an 8-bit palette PNG with the palette above.
std::string png_bytes(const Surface& surface);
// Writes the surface as an 8-bit palette PNG with the palette above. Throws
// std::runtime_error naming the file and the cause when it cannot.
void write_png(const Surface& surface, const std::filesystem::path& file);
// The same into a file that does not exist yet: false, with nothing written,
// when it exists; a failure throws as above and leaves no file behind.
bool write_new_png(const Surface& surface, const std::filesystem::path& file);

}  // namespace echolab

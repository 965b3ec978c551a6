// A chart saved as a picture: the file's name and writing it without
// overwriting anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "presentation/charts.h"

namespace echolab {

// The file a saved chart goes to: "echolab-CC-paths.png" or
// "echolab-CC-echoes.png" for cycle CC, "echolab-CC-paths-2.png" and so on
// for the second and later attempts.
std::string picture_name(int cycle, Chart chart, int attempt);

// Writes the picture's PNG bytes into `folder` under the first of those
// names that is not taken; returns the name. Nothing that exists is ever
// overwritten. A failure throws std::runtime_error naming the file and the
// cause, and leaves no file behind.
std::string save_picture(std::string_view png, const std::filesystem::path& folder, int cycle,
                         Chart chart);

}  // namespace echolab

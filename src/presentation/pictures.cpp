#include "presentation/pictures.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace echolab {

std::string picture_name(int cycle, Chart chart, int attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "echolab-%02d-%s", cycle,
                  chart == Chart::paths ? "paths" : "echoes");
    return std::string(name) + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".png";
}

std::string save_picture(std::string_view png, const std::filesystem::path& folder, int cycle,
                         Chart chart) {
    // A classroom saves a few pictures per cycle; the limit only keeps a
    // folder full of them from being searched without end.
    constexpr int most_attempts = 9999;
    for (int attempt = 1; attempt <= most_attempts; ++attempt) {
        const std::string name = picture_name(cycle, chart, attempt);
        if (write_new_file(folder / name, png)) return name;
    }
    throw std::runtime_error("cannot write " + (folder / picture_name(cycle, chart, 1)).string() +
                             ": every numbered name is taken");
}

}  // namespace echolab

// Files written whole, with one form for every failure: std::runtime_error
// "cannot write FILE: cause", naming the file as the caller named it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace echolab {

// The error every writer below throws, for errno value `error`.
std::runtime_error write_error(const std::filesystem::path& file, int error);

// Creates or truncates `file` and writes `bytes` into it; a device such as
// /dev/full is written like a file.
// `shown_as`, when given, is the name its error tells (a file written into
// a folder that is renamed into place afterwards).
void write_file(const std::filesystem::path& file, std::string_view bytes,
                const std::filesystem::path& shown_as = {});

// Writes into a file that does not exist yet: false, with nothing written,
// when it exists (also one that appears between a look and the write); a
// failure leaves no file behind.
bool write_new_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace echolab

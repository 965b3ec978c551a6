// Opening a page in the desktop's browser.
#pragma once

#include <filesystem>
#include <string>

namespace echolab {

// "file:///usr/share/echolab/explorer.html" for an absolute path, every byte
// that a URL path cannot hold as it is written as %XX; `fragment` (without
// '#') after it when not empty.
std::string file_url(const std::filesystem::path& file, const std::string& fragment = "");

// Runs `xdg-open URL` (found on PATH, no shell between, so the URL is one
// argument whatever it holds) and waits for it. Returns its exit status, or
// -1 with `error` set when it could not be started or was killed.
int open_url(const std::string& url, std::string& error);

}  // namespace echolab

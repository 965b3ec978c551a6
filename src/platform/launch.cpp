/*
 * Percent-encodes a path into a file URL, and hands a URL to the desktop through a child process
 * that is waited for before returning.
 */
#include "platform/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace echolab {

std::string file_url(const std::filesystem::path& file, const std::string& fragment) {
    std::string url = "file://";
    for (const char c : file.string()) {
        // Unsigned, so a UTF-8 byte such as 0xD0 gives %D0; a negative char would be
        // sign-extended.
        const auto b = static_cast<unsigned char>(c);
        // RFC 3986's unreserved characters and the path's own separators.
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += c;
        } else {
            // Percent sign, two hex digits and the terminating null: a space becomes %20.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            url += escaped;
        }
    }
    if (!fragment.empty()) url += "#" + fragment;
    return url;
}

int open_url(const std::string& url, std::string& error) {
    // argv takes pointers to non-const char, hence these local copies.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int started = posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (started != 0) {
        error = std::string("cannot start xdg-open: ") + std::strerror(started);
        return -1;
    }
    int status = 0;
    // A signal handler can interrupt the wait; EINTR therefore retries.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("cannot wait for xdg-open: ") + std::strerror(errno);
            return -1;
        }
    }
    // A nonzero exit status leaves `error` untouched.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    error = "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

}  // namespace echolab

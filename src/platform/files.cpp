#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace echolab {
namespace {

// Writes all of `bytes` to fd and closes it; the errno of the first
// failure, or 0. A write that makes no progress counts as a full disk.
int write_and_close(int fd, std::string_view bytes) {
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size() && failure == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            failure = n == 0 ? ENOSPC : errno;
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
    return failure;
}

}  // namespace

std::runtime_error write_error(const std::filesystem::path& file, int error) {
    return std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
}

void write_file(const std::filesystem::path& file, std::string_view bytes,
                const std::filesystem::path& shown_as) {
    const std::filesystem::path& named = shown_as.empty() ? file : shown_as;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw write_error(named, errno);
    if (const int failure = write_and_close(fd, bytes)) throw write_error(named, failure);
}

bool write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_EXCL: a file that appears between a look and the write is never
    // overwritten either.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) throw write_error(file, errno);
    const int failure = write_and_close(fd, bytes);
    if (failure == 0) return true;
    ::unlink(file.c_str());  // no half-written file is left behind
    throw write_error(file, failure);
}

}  // namespace echolab

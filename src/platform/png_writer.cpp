// The surface as an 8-bit palette PNG with the 16-colour palette.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/platform.h"

namespace echolab {
namespace {

struct PngOut {
    std::string* bytes;
    char message[256] = "unknown libpng error";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngOut*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
    try {
        out->bytes->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");  // no exception may cross libpng's C frames
    }
}

void no_flush(png_structp) {}

// Holds no object with a destructor, so libpng's longjmp leaves nothing
// behind. Returns false with the message in `out`.
bool encode(PngOut& out, const Surface& surface) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_png_error, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[16];
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colors[i].red = static_cast<png_byte>(palette[i] >> 16);
        colors[i].green = static_cast<png_byte>(palette[i] >> 8);
        colors[i].blue = static_cast<png_byte>(palette[i]);
    }
    png_set_PLTE(png, info, colors, 16);
    png_write_info(png, info);
    for (int y = 0; y < screen_height; ++y)
        png_write_row(png, surface.pixels.data() + static_cast<std::size_t>(y) * screen_width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

[[noreturn]] void cannot_write(const std::filesystem::path& file, const std::string& cause) {
    throw std::runtime_error("cannot write " + file.string() + ": " + cause);
}

// Writes all of `bytes` to fd and closes it; the errno of the first
// failure, 0 on success.
int write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
    return failure;
}

}  // namespace

std::string png_bytes(const Surface& surface) {
    std::string bytes;
    PngOut out{&bytes};
    if (!encode(out, surface)) throw std::runtime_error(std::string("cannot encode PNG: ") + out.message);
    return bytes;
}

void write_png(const Surface& surface, const std::filesystem::path& file) {
    const std::string bytes = png_bytes(surface);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) cannot_write(file, std::strerror(errno));
    if (const int failure = write_all(fd, bytes)) cannot_write(file, std::strerror(failure));
}

bool write_new_png(const Surface& surface, const std::filesystem::path& file) {
    const std::string bytes = png_bytes(surface);
    // O_EXCL: a file that appears between a look and the write is never
    // overwritten either.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) cannot_write(file, std::strerror(errno));
    if (const int failure = write_all(fd, bytes)) {
        ::unlink(file.c_str());  // no half-written picture is left behind
        cannot_write(file, std::strerror(failure));
    }
    return true;
}

}  // namespace echolab

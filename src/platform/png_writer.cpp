// The surface as a 4-bit palette PNG with the 16-colour palette.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "platform/png.h"

namespace echolab {
namespace {

struct PngError {
    char message[256] = "unknown libpng error";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

extern "C" void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

extern "C" void no_flush(png_structp) {}

// Holds no object with a destructor, so libpng's longjmp leaves nothing
// behind. Returns false with the message in `error`.
bool encode(std::string& out, const Surface& surface, PngError& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    // A chart is mostly runs of one colour: run-length matching packs it
    // about as small as zlib's default search at a fraction of the cost,
    // which was most of a light session's time.
    png_set_compression_strategy(png, Z_RLE);
    // Run-length matching uses no hash table, yet zlib clears one of
    // 2^(memory level + 7) entries and slides it every 32 KiB of input; at
    // level 5 that costs little, and the charts pack as small as at the
    // default 8.
    png_set_compression_mem_level(png, 5);
    // Two pixels to a byte: every index is below 16, and half the bytes is
    // half of zlib's work, which was a quarter of a short session's.
    png_set_IHDR(png, info, screen_width, screen_height, 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[16];
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colors[i].red = static_cast<png_byte>(palette[i] >> 16);
        colors[i].green = static_cast<png_byte>(palette[i] >> 8);
        colors[i].blue = static_cast<png_byte>(palette[i]);
    }
    png_set_PLTE(png, info, colors, 16);
    png_write_info(png, info);
    png_byte row[screen_width / 2];
    for (int y = 0; y < screen_height; ++y) {
        const std::uint8_t* pixels = surface.pixels.data() + static_cast<std::size_t>(y) * screen_width;
        for (int x = 0; x < screen_width / 2; ++x)
            row[x] = static_cast<png_byte>(pixels[2 * x] << 4 | pixels[2 * x + 1]);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string png_bytes(const Surface& surface) {
    std::string bytes;
    PngError error;
    if (!encode(bytes, surface, error)) throw std::runtime_error(std::string("PNG: ") + error.message);
    return bytes;
}

void write_png(const Surface& surface, const std::filesystem::path& file) {
    write_file(file, png_bytes(surface));
}

}  // namespace echolab

/*
 * Turns PNG bytes held in memory into 8-bit RGB pixels that a test can read by position.
 * decode_png takes the bit depth and colour type from the raw header, lets libpng convert the
 * pixels, and returns nothing when a step fails.
 */
#pragma once
// Decodes the PNG files of the chart tests and reads their pixels.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/visual/chart_image.hpp"

namespace brenlow::visual::testing {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;  // PNG colour type from the header: 2 is RGB
    std::vector<std::uint8_t> rgb;

    // Rows lie one after another without padding, three bytes a pixel: at width 4, pixel (1, 2)
    // starts at (2 * 4 + 1) * 3 = 27. Coordinates are not checked.
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The cast to an unsigned byte comes first, since a signed char of 0x80 or more would widen to a
// negative value. The caller makes sure that four bytes exist.
inline std::uint32_t read_be32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

inline std::optional<Picture> decode_png(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // 33 bytes are the signature (8) and the whole IHDR chunk (25), so the fixed offsets used
    // below exist.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    Picture p;
    // Read from the file itself, because libpng's converted output no longer shows how the picture
    // was stored.
    p.bit_depth = static_cast<std::uint8_t>(bytes[24]);
    p.colour_type = static_cast<std::uint8_t>(bytes[25]);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // The format must be set before the buffer is sized, as PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    p.width = image.width;
    p.height = image.height;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which Picture::at counts on.
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (read_be32(bytes, 16) != p.width || read_be32(bytes, 20) != p.height) return std::nullopt;
    return p;
}

}  // namespace brenlow::visual::testing

/*
 * Encodes packed RGB rows as a PNG in a string, through libpng's simplified API.
 */
#include "png_encode.hpp"

#include <png.h>

#include <cstring>

namespace brenlow::visual {

corvane::Result<std::string, std::string> encode_png_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                                         std::uint32_t height) {
    // Widening before the multiplication keeps it out of 32 bits. A longer buffer is accepted and
    // its tail ignored.
    if (rgb.size() < static_cast<std::size_t>(width) * height * 3) {
        return corvane::Err{std::string("failed to build image buffer")};
    }
    png_image image;
    // libpng expects a zeroed struct with the version set before any call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    const auto row_stride = static_cast<png_int_32>(static_cast<std::int64_t>(width) * 3);
    // One pass into a buffer of the largest size the file can have.
    std::string out(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
    // In: the buffer's capacity. Out: the bytes written, to which the string is cut below.
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), row_stride, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return corvane::Err{std::move(message)};
    }
    out.resize(size);
    return out;
}

}  // namespace brenlow::visual

#pragma once
// PNG files encoded in memory.
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/util/result.hpp"

namespace brenlow::visual {

// `rgb` holds rows of packed 8-bit red, green, blue; the file is 8-bit RGB
// without alpha. The error is the encoder's own text.
corvane::Result<std::string, std::string> encode_png_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace brenlow::visual

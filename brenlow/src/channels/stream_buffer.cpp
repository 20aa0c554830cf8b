#include "brenlow/channels/stream_buffer.hpp"

#include <utility>

namespace brenlow::channels {

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool StreamBuffer::append(std::string_view text) {
    text_.append(text);
    chars_ += count_chars(text);
    return chars_ > kStreamFlushChars;
}

std::optional<std::string> StreamBuffer::take_chunk() {
    if (text_.empty()) return std::nullopt;
    const std::size_t last = text_.rfind('\n');
    if (last == std::string::npos || last == 0) {
        chars_ = 0;
        return std::exchange(text_, std::string());
    }
    std::string chunk = text_.substr(0, last);
    text_.erase(0, last);
    chars_ = count_chars(text_);
    return chunk;
}

}  // namespace brenlow::channels

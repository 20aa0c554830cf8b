#include "brenlow/channels/stream_buffer.hpp"

#include <algorithm>
#include <utility>

namespace brenlow::channels {

namespace {

// A fenced code block's opening line: where it starts in the text, where it
// ends, its fence character and the fence's length.
struct Fence {
    std::size_t start = 0;
    std::size_t end = 0;
    char mark = '`';
    std::size_t length = 0;
};

// The line without its indentation of at most three spaces; nothing for a
// deeper one.
std::optional<std::string_view> unindented(std::string_view line) {
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    if (spaces > 3) return std::nullopt;
    return line.substr(spaces);
}

// The fence a line opens: three or more backticks or tildes (after a
// backtick fence, its info text holds no backtick).
std::optional<Fence> fence_opened_by(std::string_view line) {
    auto text = unindented(line);
    if (!text || text->empty() || (text->front() != '`' && text->front() != '~')) return std::nullopt;
    const char mark = text->front();
    const std::size_t length = std::min(text->find_first_not_of(mark), text->size());
    if (length < 3) return std::nullopt;
    if (mark == '`' && text->find('`', length) != std::string_view::npos) return std::nullopt;
    return Fence{0, 0, mark, length};
}

bool closes(const Fence& fence, std::string_view line) {
    auto text = unindented(line);
    if (!text) return false;
    const std::size_t length = std::min(text->find_first_not_of(fence.mark), text->size());
    return length >= fence.length && text->find_first_not_of(" \t", length) == std::string_view::npos;
}

// The fenced code block still open at the end of `text`, when one is: only
// fences outside quotes and lists are seen.
std::optional<Fence> open_fence(std::string_view text) {
    std::optional<Fence> open;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (open) {
            if (closes(*open, line)) open.reset();
        } else if (auto fence = fence_opened_by(line)) {
            open = Fence{start, end, fence->mark, fence->length};
        }
        start = end + 1;
    }
    return open;
}

}  // namespace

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
    std::size_t last = text_.rfind('\n');
    std::string reopen;
    if (last != std::string::npos && last != 0) {
        if (auto fence = open_fence(std::string_view(text_).substr(0, last))) {
            if (fence->end < last) {
                // The code block goes on past the cut: this piece closes it
                // and the rest opens it again, so that both stay code.
                reopen = text_.substr(fence->start, fence->end - fence->start);
            } else {
                // Nothing of the block before the cut: cut in front of it.
                last = fence->start == 0 ? std::string::npos : fence->start - 1;
            }
        }
    }
    if (last == std::string::npos || last == 0) {
        chars_ = 0;
        return std::exchange(text_, std::string());
    }
    std::string chunk = text_.substr(0, last);
    text_.erase(0, last);
    if (!reopen.empty()) {
        const auto fence = fence_opened_by(reopen);
        chunk.append("\n").append(fence->length, fence->mark);
        if (reopen.back() == '\r') reopen.pop_back();
        text_.insert(0, reopen);
    }
    chars_ = count_chars(text_);
    return chunk;
}

}  // namespace brenlow::channels

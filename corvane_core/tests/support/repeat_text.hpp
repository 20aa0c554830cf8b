#pragma once
// A text made of one piece said n times, for tests of long inputs.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::testkit {

inline std::string repeat_text(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace corvane::testkit

#pragma once
// The link count walked exactly as the benchmark's rules describe it, over
// decoded characters and searching afresh at every "[": the reference the
// single-pass count is compared with (quadratic on hostile answers).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/unicode.hpp"

namespace brenlow::bench::testing {

inline std::size_t literal_count_links(std::string_view answer) {
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < answer.size();) {
        char32_t c = 0;
        offsets.push_back(i);
        i += corvane::util::decode_utf8_at(answer, i, c);
        chars.push_back(c);
    }
    offsets.push_back(answer.size());
    const std::size_t n = chars.size();
    std::size_t links = 0;
    std::size_t pos = 0;
    while (pos + 2 < n) {
        if (chars[pos] != U'[') {
            ++pos;
            continue;
        }
        std::size_t close = pos + 1;
        while (close < n && chars[close] != U']') ++close;
        if (close >= n || close + 1 >= n || chars[close + 1] != U'(') {
            ++pos;
            continue;
        }
        std::size_t paren = close + 2;
        while (paren < n && chars[paren] != U')') ++paren;
        if (paren >= n) {
            ++pos;
            continue;
        }
        std::string_view target = answer.substr(offsets[close + 2], offsets[paren] - offsets[close + 2]);
        if (target.size() >= 4 && target.substr(0, 4) == "http") ++links;
        pos = paren + 1;
    }
    return links;
}

}  // namespace brenlow::bench::testing

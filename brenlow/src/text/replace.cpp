/*
 * Copies a text with each match of one substring swapped for another, scanning left to right.
 */
#include "brenlow/text/replace.hpp"

namespace brenlow::text {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match without advancing start, so the loop would never end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, start)) {
        out.append(text.substr(start, pos - start));
        out.append(to);
        // Inserted text is not searched again: "aa" to "a" turns "aaa" into "aa".
        start = pos + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace brenlow::text

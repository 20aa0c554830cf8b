/*
 * Measures, cuts and lays out text for console reports. Cutting counts characters while padding
 * counts terminal columns, as one character may fill two columns.
 */
#include "common/report_text.hpp"

#include "corvane/config/write.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::devcli {

std::string pretty_json(const Json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
    return config::sort_keys(value).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::size_t char_count(std::string_view text) { return util::utf8_length(text); }

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t columns = util::display_width(text);
    // The test also guards the unsigned subtraction, which would wrap for a text wider than the
    // width.
    if (columns < width) out.append(width - columns, ' ');
    return out;
}

std::string shorten(std::string_view text, std::size_t limit) {
    if (char_count(text) <= limit) return std::string(text);
    return std::string(util::utf8_prefix(text, limit)) + "...";
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace corvane::devcli

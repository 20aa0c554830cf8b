/*
 * Turns JSON text into a value with sorted keys or an error message; the byte-order mark is tested
 * first, before the reader sees the text.
 */
#include "common/json_text.hpp"

#include "corvane/config/write.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane::devcli {

Result<Json, std::string> parse_json_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return Err{std::string("syntax error at line 1, column 1: unexpected byte-order mark (U+FEFF)")};
    auto parsed = read_json(text);
    if (!parsed) return Err{std::move(parsed.error().message)};
    return config::sort_keys(*parsed);
}

}  // namespace corvane::devcli

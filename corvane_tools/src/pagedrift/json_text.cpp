// Reading JSON texts that come from outside, with a bound on their nesting.
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {

Result<Json, std::string> parse_json_bounded(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonDepthLimit) return Err{std::string("recursion limit exceeded")};
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Err{std::string(e.what())};
    }
}

}  // namespace corvane::tools::pagedrift

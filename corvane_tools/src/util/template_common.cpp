/*
 * Turns template values into compact JSON text and reads environment variables for templates, with
 * nullopt as the sign that no usable text exists.
 */
#include "corvane_tools/util/template_common.hpp"

#include <cstdlib>

#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::tools {

std::optional<std::string> compact_json(const jinja::Value& value) {
    auto json = value.to_json();
    if (!json) return std::nullopt;
    std::string out;
    out.reserve(128);
    try {
        out = json->dump();
    } catch (const std::exception&) {  // invalid UTF-8 inside a text
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> read_env_var(const std::string& name) {
    // getenv takes a C string, so a name with an embedded NUL would be cut short there and look up
    // a different variable.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    std::string value(v);
    if (!util::is_valid_utf8(value)) return std::nullopt;
    return value;
}

}  // namespace corvane::tools

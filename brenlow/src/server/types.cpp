/*
 * Header lookups and a check of header values, plus the JSON text of an authentication error. The
 * views returned point into the headers passed in and must not outlive them.
 */
#include "brenlow/server/types.hpp"

#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::server {

bool is_visible_ascii(std::string_view value) {
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up would compare as negative; the cast gives the
        // range test the same meaning on every platform.
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

std::optional<std::string_view> first_header(const Headers& headers, std::string_view name) {
    auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
    if (it == headers.end()) return std::nullopt;
    const auto v = it->value();
    return std::string_view(v.data(), v.size());
}

std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name) {
    auto v = first_header(headers, name);
    // A single refused byte drops the whole value, while an empty value passes.
    if (!v || !is_visible_ascii(*v)) return std::nullopt;
    return v;
}

std::string authentication_error_body(unsigned code, std::string_view message) {
    return corvane::config::json_text(ApiErrorBody{{code, std::string(message), "authentication_error"}});
}

}  // namespace brenlow::server

/*
 * Finds one cookie by name in the request's cookie header and returns a copy of its value.
 */
#include "brenlow/server/request_helpers.hpp"

namespace brenlow::server {
namespace {

std::string_view trim_blanks(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> session_cookie_token(const Headers& headers, std::string_view name) {
    auto header = visible_header(headers, "cookie");
    // visible_header also gives nothing when the value holds a control or non-ASCII byte, so one
    // such byte hides all cookies in the header.
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    for (;;) {
        const auto semi = rest.find(';');
        const std::string_view piece = trim_blanks(rest.substr(0, semi));
        const auto eq = piece.find('=');
        // The first cookie of that name wins, and its value runs from the first "=" on: in `a=1;
        // sid=x=y` the name sid gives "x=y". A piece without "=" is passed over.
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) return std::string(piece.substr(eq + 1));
        if (semi == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semi + 1);
    }
}

}  // namespace brenlow::server

#include "corvane_tools/sql/connection_url.hpp"

#include <cctype>

namespace corvane::tools {
namespace {

constexpr std::string_view kMask = "***";

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// scheme://user:password@host → scheme://user:***@host
std::string mask_user_info(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t start = scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view authority = url.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start + colon + 1));
    out += kMask;
    out += url.substr(start + at);
    return out;
}

// Every `password=value` that starts the text or follows a separator.
std::string mask_password_parameters(std::string_view text) {
    constexpr std::string_view kKey = "password=";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool boundary = i == 0 || std::string_view(" \t\r\n?&;").find(text[i - 1]) != std::string_view::npos;
        if (!boundary || !starts_with_nocase(text, i, kKey)) {
            out += text[i++];
            continue;
        }
        out += text.substr(i, kKey.size());
        i += kKey.size();
        if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
            const char quote = text[i];
            std::size_t close = text.find(quote, i + 1);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            while (i < text.size() && std::string_view(" \t\r\n&;#").find(text[i]) == std::string_view::npos) ++i;
        }
        out += kMask;
    }
    return out;
}

}  // namespace

std::string redact_url_password(std::string_view url) { return mask_password_parameters(mask_user_info(url)); }

}  // namespace corvane::tools

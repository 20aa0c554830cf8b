#include "corvane_tools/mailer/mailbox.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "corvane/util/utf8.hpp"

namespace corvane::tools::mailer {
namespace {

constexpr std::string_view kMissing = "Missing domain or user";
constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
constexpr std::string_view kBadUser = "Invalid email user";
constexpr std::string_view kBadDomain = "Invalid email domain";
constexpr std::string_view kBadInput = "Invalid input";

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A character of an unquoted local part; bytes of UTF-8 sequences count as
// such (an international address).
bool is_atext(unsigned char c) {
    if (is_alnum(c) || c >= 0x80) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_dot_atom(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    char prev = 0;
    for (char ch : s) {
        if (ch == '.') {
            if (prev == '.') return false;
        } else if (!is_atext(static_cast<unsigned char>(ch))) {
            return false;
        }
        prev = ch;
    }
    return true;
}

// "..." with printable characters, backslash escaping the next one.
bool valid_quoted_user(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        const char ch = s[i];
        if (ch == '\\') {
            if (i + 2 >= s.size()) return false;
            ++i;
        } else if (ch == '"') {
            return false;
        }
    }
    return true;
}

bool valid_user(std::string_view user) { return valid_dot_atom(user) || valid_quoted_user(user); }

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return is_alnum(c) || c == '-' || c >= 0x80;
    });
}

bool valid_domain(std::string_view domain) {
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        std::string literal(domain.substr(1, domain.size() - 2));
        unsigned char buffer[16];
        if (literal.rfind("IPv6:", 0) == 0) return ::inet_pton(AF_INET6, literal.c_str() + 5, buffer) == 1;
        return ::inet_pton(AF_INET, literal.c_str(), buffer) == 1;
    }
    if (domain.empty() || domain.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = domain.find('.', start);
        if (!valid_label(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The display name as written: surrounding quotes removed, escapes undone.
std::optional<std::string> display_name(std::string_view raw) {
    raw = trim_blanks(raw);
    if (raw.empty()) return std::nullopt;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string name;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
            name += raw[i];
        }
        return name;
    }
    return std::string(raw);
}

}  // namespace

Result<Mailbox, std::string> parse_mailbox(std::string_view text) {
    if (!util::is_valid_utf8(text)) return Err{std::string(kBadInput)};
    if (std::any_of(text.begin(), text.end(), [](char ch) { return is_control(static_cast<unsigned char>(ch)); }))
        return Err{std::string(kBadInput)};
    text = trim_blanks(text);

    Mailbox mailbox;
    std::string_view address = text;
    const auto opens = std::count(text.begin(), text.end(), '<');
    const auto closes = std::count(text.begin(), text.end(), '>');
    if (opens != 0 || closes != 0) {
        const std::size_t open = text.find('<');
        const std::size_t close = text.find('>');
        if (opens != 1 || closes != 1 || close < open) return Err{std::string(kUnbalanced)};
        if (close + 1 != text.size()) return Err{std::string(kBadInput)};
        mailbox.name = display_name(text.substr(0, open));
        address = trim_blanks(text.substr(open + 1, close - open - 1));
    }

    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return Err{std::string(kMissing)};
    if (!valid_user(address.substr(0, at))) return Err{std::string(kBadUser)};
    if (!valid_domain(address.substr(at + 1))) return Err{std::string(kBadDomain)};
    mailbox.address.assign(address);
    return mailbox;
}

}  // namespace corvane::tools::mailer

// Utility host operations: environment, clock, sleep, characters, regular
// expressions, JSON extraction and navigation, base64.
#include <chrono>
#include <thread>

#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/regex.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::script_engine {
namespace {

// The code point at the start of valid UTF-8 text.
char32_t first_code_point(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return b0;
    const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int i = 1; i < len && static_cast<std::size_t>(i) < s.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) & 0x3F);
    return cp;
}

bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c < 0x80) return false;
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
                                          static_cast<unsigned char>(s[i + 1]) == 0xA0)) {
        len = 2;
        return true;
    }
    if (i + 2 < s.size()) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
        len = 3;
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return true;                        // U+1680
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return true;
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return true;                        // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return true;                        // U+3000
    }
    len = 1;
    return false;
}

bool blank_after_trim(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        if (!is_unicode_space(s, i, len)) return false;
        i += len;
    }
    return true;
}

bool parse_index(std::string_view seg, std::size_t& out) {
    if (!seg.empty() && seg.front() == '+') seg.remove_prefix(1);
    if (seg.empty()) return false;
    std::uint64_t v = 0;
    for (char c : seg) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != v) return false;  // beyond 64 bits
        v = next;
    }
    out = static_cast<std::size_t>(v);
    return true;
}

}  // namespace

std::string host_env_var(std::string_view name, std::string_view log_target) {
    if (auto value = platform::get_env(name)) return *value;
    log::warn(log_target,
              "env_var('" + std::string(name) + "') is referenced but not set \xE2\x80\x94 the value is empty");
    return {};
}

std::string host_now() { return util::format_rfc3339_offset(platform::utc_now()); }

void host_sleep_ms(std::int64_t ms) {
    if (ms <= 0) return;
    if (ms > 60000) ms = 60000;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t host_ord(std::string_view text) {
    if (text.empty()) return -1;
    return static_cast<std::int64_t>(first_code_point(text));
}

std::string host_chr(std::int64_t code) {
    const auto cp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(code) & 0xFFFFFFFFu);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    std::string out;
    util::append_utf8(out, static_cast<char32_t>(cp));
    return out;
}

bool host_matches(std::string_view text, std::string_view pattern) {
    auto re = util::Regex::compile(pattern);
    return re && re->search(text);
}

std::string host_replace_re(std::string_view text, std::string_view pattern, std::string_view replacement) {
    auto re = util::Regex::compile(pattern);
    if (!re) return std::string(text);
    return re->replace_all(text, replacement);
}

std::optional<Json> host_extract_script_json(std::string_view html, std::string_view marker) {
    auto re = util::Regex::compile("<script[^>]*>(.*?)</script>");
    if (!re) return std::nullopt;
    for (const auto& m : re->find_all(html)) {
        if (m[0]->find(marker) == std::string_view::npos) continue;
        const std::string_view body = m.size() > 1 && m[1] ? *m[1] : std::string_view{};
        if (blank_after_trim(body)) continue;
        // Bodies nested deeper than that are skipped like any other that does not parse.
        if (auto value = read_json(body, kScriptJsonDepth)) return std::move(*value);
    }
    return std::nullopt;
}

std::optional<Json> host_json_get(const Json& value, std::string_view path) {
    if (path.empty() || path == "/") return value;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const Json* at = &value;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view seg = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (seg.empty()) continue;
        if (at->is_object()) {
            auto it = at->find(std::string(seg));
            if (it == at->end()) return std::nullopt;
            at = &*it;
        } else if (at->is_array()) {
            std::size_t index = 0;
            if (!parse_index(seg, index) || index >= at->size()) return std::nullopt;
            at = &(*at)[index];
        } else {
            return std::nullopt;
        }
    }
    return *at;
}

std::string host_base64_encode(std::string_view text) { return util::base64_encode(text); }

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string symbol_at(const char* what, std::string_view text, std::size_t i) {
    return std::string(what) + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".";
}

// Why `bytes` is not UTF-8, or nothing: "invalid utf-8 sequence of N bytes
// from index I" or "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t width = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) width = 1;
        else if (b >= 0xC2 && b <= 0xDF) width = 2;
        else if (b == 0xE0) width = 3, lo = 0xA0;
        else if (b == 0xED) width = 3, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) width = 3;
        else if (b == 0xF0) width = 4, lo = 0x90;
        else if (b == 0xF4) width = 4, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) width = 4;
        if (width == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= bytes.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace

HostResult<std::string> decode_script_base64(std::string_view text) {
    std::size_t body = text.size();
    while (body > 0 && text[body - 1] == '=') --body;
    const std::size_t pad = text.size() - body;
    for (std::size_t i = 0; i < body; ++i)
        if (base64_value(text[i]) < 0) return Err{symbol_at("Invalid symbol ", text, i)};
    if (body % 4 == 1) return Err{"Invalid input length: " + std::to_string(body)};
    if (pad > 2 || (body + pad) % 4 != 0 || (pad > 0 && body % 4 == 0)) return Err{std::string("Invalid padding")};
    std::string out;
    out.reserve(body / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        acc = (acc << 6 | static_cast<std::uint32_t>(base64_value(text[i]))) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xff);
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Err{symbol_at("Invalid last symbol ", text, body - 1)};
    return out;
}

HostResult<std::string> host_base64_decode(std::string_view text) {
    auto bytes = decode_script_base64(text);
    if (!bytes.ok()) return Err{"base64_decode: " + bytes.error()};
    if (auto bad = utf8_error(*bytes)) return Err{"base64_decode: not valid UTF-8: " + *bad};
    return std::move(*bytes);
}

}  // namespace corvane::script_engine

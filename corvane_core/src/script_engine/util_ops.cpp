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
    // Reads the first byte unchecked, so the text must not be empty; host_ord tests that first.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return b0;
    const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The lead byte gives the length and the top bits, and each later byte adds six. For E2 82 AC
    // the length is 3 and cp goes from 0x2 to 0x82 to 0x20AC.
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int i = 1; i < len && static_cast<std::size_t>(i) < s.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) & 0x3F);
    return cp;
}

// Compares UTF-8 bytes without decoding them. On true, len is the byte length of the space, by
// which the caller steps on; on false it is 1.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c < 0x80) return false;
    // U+0085 and U+00A0, the two-byte spaces.
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
                                          static_cast<unsigned char>(s[i + 1]) == 0xA0)) {
        len = 2;
        return true;
    }
    if (i + 2 < s.size()) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
        len = 3;
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return true;                        // U+1680
        // U+2000 to U+200A, U+2028, U+2029 and U+202F. The upper bound is enough in valid UTF-8,
        // where a continuation byte is at least 0x80.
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

// Takes decimal digits with one optional plus: "+2" and "02" both give 2, while "", "+" and "-1"
// are refused. On false, out is left as it was.
bool parse_index(std::string_view seg, std::size_t& out) {
    if (!seg.empty() && seg.front() == '+') seg.remove_prefix(1);
    if (seg.empty()) return false;
    std::uint64_t v = 0;
    for (char c : seg) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        // After a wrap the division doesn't give v back: 1844674407370955161 followed by the digit
        // 6 wraps to 0, and 0 / 10 is not v.
        if (next / 10 != v) return false;  // beyond 64 bits
        v = next;
    }
    out = static_cast<std::size_t>(v);
    return true;
}

}  // namespace

std::string host_env_var(std::string_view name, std::string_view log_target) {
    if (auto value = platform::get_env(name)) return *value;
    // A missing variable doesn't fail the script: it gets an empty string, and the log names the
    // variable.
    log::warn(log_target,
              "env_var('" + std::string(name) + "') is referenced but not set \xE2\x80\x94 the value is empty");
    return {};
}

std::string host_now() { return util::format_rfc3339_offset(platform::utc_now()); }

void host_sleep_ms(std::int64_t ms) {
    if (ms <= 0) return;
    // One call blocks its thread for a minute at most, so 90000 sleeps 60 seconds.
    if (ms > 60000) ms = 60000;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t host_ord(std::string_view text) {
    // -1 can't be confused with a code point, as those start at 0.
    if (text.empty()) return -1;
    return static_cast<std::int64_t>(first_code_point(text));
}

std::string host_chr(std::int64_t code) {
    // Only the low 32 bits count: 0x100000041 gives "A", while -1 becomes 0xFFFFFFFF, which is out
    // of range and gives an empty string, as surrogates do.
    const auto cp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(code) & 0xFFFFFFFFu);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    std::string out;
    util::append_utf8(out, static_cast<char32_t>(cp));
    return out;
}

bool host_matches(std::string_view text, std::string_view pattern) {
    auto re = util::Regex::compile(pattern);
    // A pattern that doesn't compile counts as no match.
    return re && re->search(text);
}

std::string host_replace_re(std::string_view text, std::string_view pattern, std::string_view replacement) {
    auto re = util::Regex::compile(pattern);
    // A pattern that doesn't compile leaves the text unchanged, so a script can't tell it from one
    // that matched nothing.
    if (!re) return std::string(text);
    return re->replace_all(text, replacement);
}

std::optional<Json> host_extract_script_json(std::string_view html, std::string_view marker) {
    auto re = util::Regex::compile("<script[^>]*>(.*?)</script>");
    if (!re) return std::nullopt;
    for (const auto& m : re->find_all(html)) {
        // m[0] is the whole element, so the marker may also stand in the opening tag, for instance
        // in an id attribute. An element that fails any test is passed over and the search goes
        // on.
        if (m[0]->find(marker) == std::string_view::npos) continue;
        const std::string_view body = m.size() > 1 && m[1] ? *m[1] : std::string_view{};
        if (blank_after_trim(body)) continue;
        // Bodies nested deeper than that are skipped like any other that does not parse.
        if (auto value = parse_json_within_depth(body, kScriptJsonDepth)) return value;
    }
    return std::nullopt;
}

std::optional<Json> host_json_get(const Json& value, std::string_view path) {
    if (path.empty() || path == "/") return value;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Walks by pointer, so only the value reached is copied. In {"items":[{"name":"a"}]} the path
    // "/items/0/name" gives "a".
    const Json* at = &value;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view seg = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // Doubled and trailing slashes are ignored, so "items//0/" equals "items/0".
        if (seg.empty()) continue;
        if (at->is_object()) {
            // In an object even a numeric segment is a key. JSON Pointer escapes such as ~1 aren't
            // decoded, so a key with a slash can't be reached.
            auto it = at->find(std::string(seg));
            if (it == at->end()) return std::nullopt;
            at = &*it;
        } else if (at->is_array()) {
            std::size_t index = 0;
            if (!parse_index(seg, index) || index >= at->size()) return std::nullopt;
            at = &(*at)[index];
        } else {
            // A scalar has nothing below it, so a path that goes on past one finds nothing.
            return std::nullopt;
        }
    }
    return *at;
}

std::string host_base64_encode(std::string_view text) { return util::base64_encode(text); }

HostResult<std::string> host_base64_decode(std::string_view text) {
    auto bytes = util::base64_decode(text);
    if (!bytes.ok()) return Err{"base64_decode: " + bytes.error()};
    // The result is handed over as text, so decoded bytes that aren't UTF-8 are an error even when
    // the base64 itself is fine.
    if (!util::is_valid_utf8(*bytes)) {
        // Find the first invalid byte for the description.
        const std::string& b = *bytes;
        std::size_t valid = 0;
        while (valid < b.size() && util::is_valid_utf8(std::string_view(b).substr(0, valid + 1))) ++valid;
        return Err{"base64_decode: not valid UTF-8: invalid utf-8 sequence from index " + std::to_string(valid)};
    }
    return std::move(*bytes);
}

}  // namespace corvane::script_engine

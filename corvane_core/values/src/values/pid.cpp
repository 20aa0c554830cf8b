/*
 * Creates, parses, prints and hashes 16-byte UUIDs, and wraps them as process ids. Printing goes
 * through append_hyphenated, which writes lowercase, while parsing takes either case, so a parse
 * and print round trip normalises the text. The log_full overloads add the type's name around the
 * hyphenated form.
 */
#include "corvane/values/pid.hpp"

#include <cstring>

#include "corvane/platform/random.hpp"

namespace corvane {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

Uuid Uuid::new_v4() {
    Bytes b;
    platform::random_bytes(b);
    // Bytes 6 and 8 carry the version 4 and variant bits, the rest stays random: 0xAB in byte 6
    // becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t bi = 0;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in bounds because the length is 36 and each group between hyphens
        // has an even number of digits. A misplaced hyphen yields -1 and fails the parse.
        int hi = hexval(text[i]), lo = hexval(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[bi++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::hyphenated() const {
    std::string out;
    append_hyphenated(out);
    return out;
}

void Uuid::append_hyphenated(std::string& out) const {
    char text[36];
    std::size_t n = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the 8-4-4-4-12 grouping; 32 digits and 4 hyphens fill
        // text exactly.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[n++] = '-';
        text[n++] = kHex[bytes_[i] >> 4];
        text[n++] = kHex[bytes_[i] & 0xF];
    }
    out.append(text, sizeof text);
}

std::string Uuid::short_str() const {
    // The first four bytes, which fit the string's own room.
    std::string out(8, '0');
    for (std::size_t i = 0; i < 4; ++i) {
        out[2 * i] = kHex[bytes_[i] >> 4];
        out[2 * i + 1] = kHex[bytes_[i] & 0xF];
    }
    return out;
}

std::size_t UuidHash::operator()(const Uuid& u) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, u.bytes().data(), 8);
    std::memcpy(&b, u.bytes().data() + 8, 8);
    // Multiplying one half first keeps ids with two equal halves from all hashing to 0, as a plain
    // XOR would.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

std::optional<Pid> Pid::parse(std::string_view text) {
    auto u = Uuid::parse(text);
    if (!u) return std::nullopt;
    return Pid(*u);
}

std::string log_full(const Pid& pid) { return "Pid(" + pid.hyphenated() + ")"; }
std::string log_full(const BudgetGroupId& id) { return "BudgetGroupId(" + id.hyphenated() + ")"; }
std::string log_full(const std::optional<Pid>& pid) {
    return pid ? "Some(" + log_full(*pid) + ")" : "None";
}
std::string log_full(const std::optional<BudgetGroupId>& id) {
    return id ? "Some(" + log_full(*id) + ")" : "None";
}

}  // namespace corvane

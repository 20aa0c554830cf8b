#pragma once
// Bits of integers: `x[3]` is bit 3 (a bool), `x[1..4]` the integer in bits
// 1 to 3. A negative position counts from the most significant bit (-1 is
// bit 63).
#include <cstdint>
#include <string>

#include "interp.hpp"

namespace corvane::rhai {

inline constexpr std::int64_t kIntBits = 64;

[[noreturn]] inline void raise_bit_index(std::int64_t i, Position pos) {
    raise(ErrorKind::IndexOutOfBounds,
          "Index out of bounds: " + std::to_string(i) + " (length " + std::to_string(kIntBits) + ")", pos);
}

inline int bit_position(std::int64_t i, Position pos) {
    std::int64_t b = i < 0 ? i + kIntBits : i;
    if (b < 0 || b >= kIntBits) raise_bit_index(i, pos);
    return static_cast<int>(b);
}

struct BitField {
    int start = 0;
    int len = 0;
};

// Bits `start` to `end` (exclusive), clamped at the top.
inline BitField bit_field(std::int64_t start, std::int64_t end, Position pos) {
    BitField f;
    f.start = bit_position(start, pos);
    if (end < 0) end += kIntBits;
    if (end > kIntBits) end = kIntBits;
    f.len = end > f.start ? static_cast<int>(end - f.start) : 0;
    return f;
}

inline BitField bit_field(const script::Range& r, Position pos) {
    std::int64_t end = r.inclusive ? (r.end == INT64_MAX ? r.end : r.end + 1) : r.end;
    return bit_field(r.start, end, pos);
}

inline std::uint64_t bit_mask(int len) { return len >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1; }

inline bool get_bit(std::int64_t x, int b) { return (static_cast<std::uint64_t>(x) >> b) & 1; }

inline std::int64_t set_bit(std::int64_t x, int b, bool on) {
    auto u = static_cast<std::uint64_t>(x);
    u = on ? u | (std::uint64_t{1} << b) : u & ~(std::uint64_t{1} << b);
    return static_cast<std::int64_t>(u);
}

inline std::int64_t get_bits(std::int64_t x, BitField f) {
    if (f.len == 0) return 0;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) >> f.start) & bit_mask(f.len));
}

inline std::int64_t set_bits(std::int64_t x, BitField f, std::int64_t v) {
    if (f.len == 0) return x;
    std::uint64_t mask = bit_mask(f.len) << f.start;
    auto u = (static_cast<std::uint64_t>(x) & ~mask) | ((static_cast<std::uint64_t>(v) << f.start) & mask);
    return static_cast<std::int64_t>(u);
}

}  // namespace corvane::rhai

#pragma once
// A signed integer of up to 128 magnitude bits, as configuration and script
// values carry them: a sign and a magnitude, so that every signed and
// unsigned integer up to 128 bits is representable.
#include <cstdint>
#include <limits>
#include <string>

namespace corvane::util {

__extension__ typedef unsigned __int128 uint128;

struct WideInt {
    bool negative = false;  // never set together with a zero magnitude
    uint128 magnitude = 0;

    static WideInt from_signed(std::int64_t v) {
        if (v >= 0) return {false, static_cast<uint128>(v)};
        return {true, static_cast<uint128>(-(v + 1)) + 1};
    }
    static WideInt from_unsigned(std::uint64_t v) { return {false, v}; }

    // True when the value lies in the range of an integer of `bits` bits (at most 128).
    bool fits(unsigned bits, bool is_signed) const {
        if (!is_signed) {
            if (negative) return false;
            return bits >= 128 || magnitude <= ((static_cast<uint128>(1) << bits) - 1);
        }
        const uint128 limit = static_cast<uint128>(1) << (bits - 1);
        return negative ? magnitude <= limit : magnitude < limit;
    }
    // The value as a signed 64-bit integer; only meaningful when fits(64, true).
    std::int64_t to_i64() const {
        if (!negative) return static_cast<std::int64_t>(magnitude);
        return -static_cast<std::int64_t>(magnitude - 1) - 1;
    }
    std::uint64_t to_u64() const { return static_cast<std::uint64_t>(magnitude); }
    double to_double() const {
        const double m = static_cast<double>(magnitude);
        return negative ? -m : m;
    }

    friend bool operator==(const WideInt&, const WideInt&) = default;
};

// Decimal text of the value, with a leading '-' when negative.
std::string to_string(const WideInt& value);

}  // namespace corvane::util

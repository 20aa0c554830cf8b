#pragma once
// Number formatting and parsing shared by the engine.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/value.hpp"

namespace corvane::jinja::detail {

inline constexpr Int kIntMax = static_cast<Int>((~static_cast<unsigned __int128>(0)) >> 1);
inline constexpr Int kIntMin = -kIntMax - 1;

void append_int(std::string& out, Int value);
std::string int_to_string(Int value);
// Shortest round-trip digits, ".0" added when integral; "inf", "-inf", "nan".
void append_float(std::string& out, double value);

// Decimal integer with optional sign, underscores not allowed. `base` 2..36;
// with base 16/8/2 an optional 0x/0o/0b prefix is accepted, base 0 picks the
// base from the prefix. Leading/trailing white space must be trimmed first.
std::optional<Int> parse_int(std::string_view text, int base = 10);
// A float literal as Python's float() accepts it (also "inf", "nan").
std::optional<double> parse_float(std::string_view text);

bool fits_i64(Int v);

// printf of one double with a format such as "%.3f", of any length.
std::string format_double(const char* fmt, double value);
bool fits_u64(Int v);

}  // namespace corvane::jinja::detail

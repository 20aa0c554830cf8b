/*
 * Turns one cell of a DuckDB result vector into JSON. value_to_json() checks validity, switches on
 * the logical type and reads the raw storage through at(); lists, arrays, maps, structs and unions
 * call it again for their child vectors. Values that a JSON number or a normal date cannot carry
 * become strings or null instead of being rounded.
 */
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <map>

#include "cell.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"
#include "logical_type.hpp"

namespace corvane::duckdb {
namespace {

using detail::LogicalType;
using detail::take_text;
using i128 = __int128;
using u128 = unsigned __int128;

// T must have exactly the size and layout that the vector stores for its type, since the row's
// place is computed from sizeof(T). Copying the bytes avoids alignment and aliasing trouble.
template <class T>
T at(duckdb_vector v, idx_t row) {
    T out;
    std::memcpy(&out, static_cast<const char*>(duckdb_vector_get_data(v)) + row * sizeof(T), sizeof(T));
    return out;
}

std::string u128_digits(u128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    // Digits were produced lowest first, so they are read backwards.
    return {s.rbegin(), s.rend()};
}

// Subtracts in unsigned arithmetic, because the magnitude of the lowest i128 does not fit in i128
// and negating it would overflow.
u128 magnitude(i128 v) { return v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v); }

// Values from -2^63 to 2^64-1 stay JSON numbers; anything beyond becomes a decimal string, so 2^64
// gives "18446744073709551616".
Json signed_number(i128 v) {
    constexpr i128 kMin = std::numeric_limits<std::int64_t>::min();
    constexpr i128 kMax = std::numeric_limits<std::uint64_t>::max();
    if (v >= 0 && v <= kMax) return Json(static_cast<std::uint64_t>(v));
    if (v < 0 && v >= kMin) return Json(static_cast<std::int64_t>(v));
    return Json(fmt::format("{}{}", v < 0 ? "-" : "", u128_digits(magnitude(v))));
}

Json unsigned_number(u128 v) {
    if (v <= std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<std::uint64_t>(v));
    return Json(u128_digits(v));
}

// JSON has no form for NaN or the infinities.
Json finite_or_null(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

i128 hugeint_value(duckdb_hugeint h) {
    // The upper half passes through uint64 so that it is not sign-extended before the shift. An
    // upper half of -1 with all lower bits set gives -1.
    return static_cast<i128>(static_cast<u128>(static_cast<std::uint64_t>(h.upper)) << 64 | h.lower);
}

// Also used for decimals, with the type of their underlying integer. Any type not listed gives
// nullopt, which callers must rule out or handle.
std::optional<i128> stored_integer(duckdb_vector v, duckdb_type id, idx_t row) {
    switch (id) {
        case DUCKDB_TYPE_TINYINT: return at<std::int8_t>(v, row);
        case DUCKDB_TYPE_SMALLINT: return at<std::int16_t>(v, row);
        case DUCKDB_TYPE_INTEGER: return at<std::int32_t>(v, row);
        case DUCKDB_TYPE_BIGINT: return at<std::int64_t>(v, row);
        case DUCKDB_TYPE_UTINYINT: return at<std::uint8_t>(v, row);
        case DUCKDB_TYPE_USMALLINT: return at<std::uint16_t>(v, row);
        case DUCKDB_TYPE_UINTEGER: return at<std::uint32_t>(v, row);
        case DUCKDB_TYPE_UBIGINT: return at<std::uint64_t>(v, row);
        case DUCKDB_TYPE_HUGEINT: return hugeint_value(at<duckdb_hugeint>(v, row));
        default: return std::nullopt;
    }
}

std::string decimal_text(i128 unscaled, unsigned scale) {
    std::string digits = u128_digits(magnitude(unscaled));
    std::string out = unscaled < 0 ? "-" : "";
    if (scale == 0) return out + digits;
    // There are not enough digits to reach past the point, so zeros fill the gap: -5 at scale 2
    // gives "-0.05". With more digits, 12345 at scale 2 gives "123.45" below.
    if (digits.size() <= scale) return out + "0." + std::string(scale - digits.size(), '0') + digits;
    return out + digits.substr(0, digits.size() - scale) + "." + digits.substr(digits.size() - scale);
}

// Proleptic Gregorian date of a day count from 1970-01-01.
struct Civil {
    std::int64_t y;
    unsigned m, d;
};
// Counts from 0000-03-01 in eras of 400 years (146097 days), with years that begin in March so
// that the leap day comes last. For day 0, z becomes 719468, era 4, doe 135080, yoe 369 and doy
// 306; that gives mp 10, so day 1 of month 1, and the year 1969 is raised to 1970.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    // Division truncates toward zero, so negative day counts are shifted first to land in the era
    // below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one.
    return {y + (m <= 2), m, d};
}

// Outside these years, dates and timestamps are given as their raw count in a string.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

std::string year_text(std::int64_t y) {
    if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
    // Years outside four digits carry a sign: 12345 gives "+12345" and -5 gives "-0005".
    return fmt::format("{:+05}", y);
}

std::string date_text(const Civil& c) { return fmt::format("{}-{:02}-{:02}", year_text(c.y), c.m, c.d); }

// Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500000000 gives ".500" and 1500000
// gives ".001500".
std::string fraction_text(std::int64_t nanos) {
    if (nanos == 0) return {};
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string clock_text(std::int64_t second_of_day, std::int64_t nanos) {
    return fmt::format("{:02}:{:02}:{:02}", second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60) +
           fraction_text(nanos);
}

// Rounds down where plain division rounds toward zero: -1 by 1000 gives -1, not 0. Times before
// the epoch rely on this for a remainder that is never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// `count` units of `per_second` per second since the epoch.
Json timestamp_json(std::int64_t count, std::int64_t per_second) {
    // A count of -1 in milliseconds gives secs -1, sub 999 and days -1, which prints as
    // 1969-12-31T23:59:59.999Z.
    const std::int64_t secs = floor_div(count, per_second);
    const std::int64_t sub = count - secs * per_second;
    // Exact only because each per_second passed in divides a billion.
    const std::int64_t nanos = sub * (1'000'000'000 / per_second);
    const std::int64_t days = floor_div(secs, 86400);
    const Civil c = civil_from_days(days);
    if (c.y < kMinYear || c.y > kMaxYear) return Json(std::to_string(count));
    return Json(date_text(c) + "T" + clock_text(secs - days * 86400, nanos) + "Z");
}

Json time_json(std::int64_t count, std::int64_t per_second) {
    const std::int64_t secs = floor_div(count, per_second);
    // A time of 24:00:00 is 86400 seconds and falls outside the clock, so its raw count is
    // returned as a string.
    if (secs < 0 || secs > 86399) return Json(std::to_string(count));
    return Json(clock_text(secs, (count - secs * per_second) * (1'000'000'000 / per_second)));
}

std::string uuid_text(duckdb_hugeint h) {
    // Stored with the top bit flipped so that UUIDs sort as unsigned numbers.
    const std::uint64_t upper = static_cast<std::uint64_t>(h.upper) ^ (std::uint64_t{1} << 63);
    const std::string hex = fmt::format("{:016x}{:016x}", upper, h.lower);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string bit_text(const duckdb_string_t& raw) {
    // A local copy, because the accessor takes a pointer that is not const.
    duckdb_string_t s = raw;
    const auto* bytes = reinterpret_cast<const unsigned char*>(duckdb_string_t_data(&s));
    const std::uint32_t len = duckdb_string_t_length(s);
    if (len == 0) return {};
    // The first byte tells how many leading bits of the data are padding. With padding 5 and one
    // data byte 11111101, the result is "101".
    const unsigned padding = bytes[0];
    std::string out;
    for (std::uint32_t i = 1; i < len; ++i)
        for (int b = 7; b >= 0; --b) out.push_back(((bytes[i] >> b) & 1) ? '1' : '0');
    return out.substr(std::min<std::size_t>(padding, out.size()));
}

// Members are inserted in key order, whatever order the caller built them in.
Json sorted_object(std::map<std::string, Json> members) {
    Json o = Json::object();
    for (auto& [k, v] : members) o[k] = std::move(v);
    return o;
}

Json list_elements(duckdb_vector child, duckdb_logical_type child_type, idx_t offset, idx_t length) {
    Json arr = Json::array();
    for (idx_t i = 0; i < length; ++i) arr.push_back(value_to_json(child, child_type, offset + i));
    return arr;
}

// A map is stored as a list of key and value structs, so the row's entry gives a range in both
// child vectors. Keys that are not text are written as JSON text, so the integer key 7 becomes
// "7".
Json map_json(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    auto entry = at<duckdb_list_entry>(vector, row);
    duckdb_vector entries = duckdb_list_vector_get_child(vector);
    duckdb_vector keys = duckdb_struct_vector_get_child(entries, 0);
    duckdb_vector values = duckdb_struct_vector_get_child(entries, 1);
    LogicalType key_type(duckdb_map_type_key_type(type));
    LogicalType value_type(duckdb_map_type_value_type(type));
    std::map<std::string, Json> members;
    for (idx_t i = 0; i < entry.length; ++i) {
        const idx_t at_row = entry.offset + i;
        std::string key;
        if (key_type.id() == DUCKDB_TYPE_VARCHAR && detail::cell_is_valid(keys, at_row)) {
            key = detail::cell_text(keys, key_type.get(), at_row).value_or("");
        } else {
            Json k = value_to_json(keys, key_type.get(), at_row);
            key = k.is_string() ? k.get<std::string>() : json_text(k);
        }
        // Should two keys end up with the same text, the later entry wins.
        members[key] = value_to_json(values, value_type.get(), at_row);
    }
    return sorted_object(std::move(members));
}

}  // namespace

// Needs a type that matches the vector and a row within it. Nested types recurse with the child's
// own type and row.
Json value_to_json(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    // Must come before any read, since the data behind a null row has no meaning.
    if (!detail::cell_is_valid(vector, row)) return nullptr;
    const duckdb_type id = duckdb_get_type_id(type);
    switch (id) {
        case DUCKDB_TYPE_SQLNULL:
        case DUCKDB_TYPE_INVALID: return nullptr;
        case DUCKDB_TYPE_BOOLEAN: return at<bool>(vector, row);
        case DUCKDB_TYPE_TINYINT:
        case DUCKDB_TYPE_SMALLINT:
        case DUCKDB_TYPE_INTEGER:
        case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_UTINYINT:
        case DUCKDB_TYPE_USMALLINT:
        case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT:
        // These are exactly the types stored_integer() knows, so the optional is always filled
        // here.
        case DUCKDB_TYPE_HUGEINT: return signed_number(*stored_integer(vector, id, row));
        case DUCKDB_TYPE_UHUGEINT: {
            auto u = at<duckdb_uhugeint>(vector, row);
            return unsigned_number(static_cast<u128>(u.upper) << 64 | u.lower);
        }
        case DUCKDB_TYPE_FLOAT: return finite_or_null(static_cast<double>(at<float>(vector, row)));
        case DUCKDB_TYPE_DOUBLE: return finite_or_null(at<double>(vector, row));
        case DUCKDB_TYPE_DECIMAL: {
            // A decimal is stored as an integer whose width depends on its precision. It is
            // returned as text, so no digit is lost to floating point.
            auto unscaled = stored_integer(vector, duckdb_decimal_internal_type(type), row);
            if (!unscaled) return nullptr;
            return decimal_text(*unscaled, duckdb_decimal_scale(type));
        }
        case DUCKDB_TYPE_TIMESTAMP_S: return timestamp_json(at<std::int64_t>(vector, row), 1);
        case DUCKDB_TYPE_TIMESTAMP_MS: return timestamp_json(at<std::int64_t>(vector, row), 1'000);
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ: return timestamp_json(at<std::int64_t>(vector, row), 1'000'000);
        case DUCKDB_TYPE_TIMESTAMP_NS: return timestamp_json(at<std::int64_t>(vector, row), 1'000'000'000);
        case DUCKDB_TYPE_DATE: {
            const std::int32_t days = at<std::int32_t>(vector, row);
            const Civil c = civil_from_days(days);
            if (c.y < kMinYear || c.y > kMaxYear) return std::to_string(days);
            return date_text(c);
        }
        case DUCKDB_TYPE_TIME: return time_json(at<std::int64_t>(vector, row), 1'000'000);
        case DUCKDB_TYPE_TIME_NS: return time_json(at<std::int64_t>(vector, row), 1'000'000'000);
        case DUCKDB_TYPE_TIME_TZ: {
            auto parts = duckdb_from_time_tz(at<duckdb_time_tz>(vector, row));
            const auto& t = parts.time;
            return clock_text(t.hour * 3600 + t.min * 60 + t.sec, static_cast<std::int64_t>(t.micros) * 1000);
        }
        case DUCKDB_TYPE_INTERVAL: {
            auto iv = at<duckdb_interval>(vector, row);
            return sorted_object({{"days", iv.days}, {"months", iv.months}, {"nanos", iv.micros * 1000}});
        }
        case DUCKDB_TYPE_VARCHAR:
        case DUCKDB_TYPE_ENUM: return detail::cell_text(vector, type, row).value_or("");
        case DUCKDB_TYPE_BLOB: {
            Json arr = Json::array();
            const std::string bytes = detail::cell_text(vector, type, row).value_or("");
            // The unsigned loop variable keeps bytes in 0 to 255; the bytes 01 ff become [1, 255].
            for (unsigned char b : bytes) arr.push_back(static_cast<unsigned>(b));
            return arr;
        }
        case DUCKDB_TYPE_UUID: return uuid_text(at<duckdb_hugeint>(vector, row));
        case DUCKDB_TYPE_BIT: return bit_text(at<duckdb_string_t>(vector, row));
        case DUCKDB_TYPE_LIST: {
            // Lists of all rows lie in one child vector; the entry holds this row's offset and
            // length there.
            auto entry = at<duckdb_list_entry>(vector, row);
            LogicalType child_type(duckdb_list_type_child_type(type));
            return list_elements(duckdb_list_vector_get_child(vector), child_type.get(), entry.offset, entry.length);
        }
        case DUCKDB_TYPE_ARRAY: {
            const idx_t size = duckdb_array_type_array_size(type);
            LogicalType child_type(duckdb_array_type_child_type(type));
            // Arrays have a fixed size and no entries: for size 3, row 2 starts at child row 6.
            return list_elements(duckdb_array_vector_get_child(vector), child_type.get(), row * size, size);
        }
        case DUCKDB_TYPE_STRUCT: {
            std::map<std::string, Json> members;
            const idx_t n = duckdb_struct_type_child_count(type);
            for (idx_t i = 0; i < n; ++i) {
                LogicalType child_type(duckdb_struct_type_child_type(type, i));
                members[take_text(duckdb_struct_type_child_name(type, i))] =
                    value_to_json(duckdb_struct_vector_get_child(vector, i), child_type.get(), row);
            }
            return sorted_object(std::move(members));
        }
        case DUCKDB_TYPE_MAP: return map_json(vector, type, row);
        case DUCKDB_TYPE_UNION: {
            // A union is a struct whose first child is the member tag.
            const auto tag = at<std::uint8_t>(duckdb_struct_vector_get_child(vector, 0), row);
            LogicalType member_type(duckdb_union_type_member_type(type, tag));
            // The tag takes child 0, so the member with tag 0 is child 1.
            return value_to_json(duckdb_struct_vector_get_child(vector, tag + 1), member_type.get(), row);
        }
        default: return nullptr;  // BIGNUM and kinds without a JSON form
    }
}

}  // namespace corvane::duckdb

/*
 * Turns one cell of a DuckDB result vector into text, a 64-bit integer or a double, giving nothing
 * when the kind does not fit. Integer kinds, ENUM indexes and the unscaled values of DECIMAL cells
 * are first widened to a signed 128-bit value, so range and fraction are judged in one place
 * before narrowing. The readers do not look at the validity mask themselves: cell_is_valid has to
 * be asked first, since the data behind a NULL cell means nothing.
 */
#include "cell.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "logical_type.hpp"

namespace corvane::duckdb::detail {
namespace {

using i128 = __int128;

// T must have exactly the width DuckDB stores for the column, because the offset is row *
// sizeof(T); a wrong T reads another row's bytes. Neither the row number nor validity is checked.
template <class T>
T at(duckdb_vector v, idx_t row) {
    T out;
    std::memcpy(&out, static_cast<const char*>(duckdb_vector_get_data(v)) + row * sizeof(T), sizeof(T));
    return out;
}

// The upper half is signed and the lower is not. Shifting as unsigned keeps a negative upper half
// well defined: upper -1 with lower 2^64 - 1 gives all bits set, which is -1.
i128 hugeint_value(duckdb_hugeint h) {
    return static_cast<i128>(static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64 | h.lower);
}

// The integer held by an integer-kind cell (DECIMAL: the unscaled value).
std::optional<i128> integer_of(duckdb_vector v, duckdb_type id, idx_t row) {
    switch (id) {
        case DUCKDB_TYPE_BOOLEAN: return at<bool>(v, row) ? 1 : 0;
        case DUCKDB_TYPE_TINYINT: return at<std::int8_t>(v, row);
        case DUCKDB_TYPE_SMALLINT: return at<std::int16_t>(v, row);
        case DUCKDB_TYPE_INTEGER: return at<std::int32_t>(v, row);
        case DUCKDB_TYPE_BIGINT: return at<std::int64_t>(v, row);
        case DUCKDB_TYPE_UTINYINT: return at<std::uint8_t>(v, row);
        case DUCKDB_TYPE_USMALLINT: return at<std::uint16_t>(v, row);
        case DUCKDB_TYPE_UINTEGER: return at<std::uint32_t>(v, row);
        case DUCKDB_TYPE_UBIGINT: return at<std::uint64_t>(v, row);
        case DUCKDB_TYPE_HUGEINT: return hugeint_value(at<duckdb_hugeint>(v, row));
        case DUCKDB_TYPE_UHUGEINT: {
            auto u = at<duckdb_uhugeint>(v, row);
            if (u.upper >> 63) return std::nullopt;  // beyond the signed 128-bit range
            return static_cast<i128>(static_cast<unsigned __int128>(u.upper) << 64 | u.lower);
        }
        default: return std::nullopt;
    }
}

// A DECIMAL is stored as a plain integer whose width depends on its precision, so the internal
// type picks the read; integer_of given DUCKDB_TYPE_DECIMAL itself would return nothing.
std::optional<i128> decimal_unscaled(duckdb_vector v, duckdb_logical_type type, idx_t row) {
    return integer_of(v, duckdb_decimal_internal_type(type), row);
}

}  // namespace

bool cell_is_valid(duckdb_vector vector, idx_t row) {
    auto* validity = duckdb_vector_get_validity(vector);
    // DuckDB may leave out the mask when a vector has no NULLs, so a null pointer means that every
    // row is valid.
    return !validity || duckdb_validity_row_is_valid(validity, row);
}

std::optional<std::string> cell_text(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    switch (duckdb_get_type_id(type)) {
        case DUCKDB_TYPE_VARCHAR:
        case DUCKDB_TYPE_BLOB: {
            // Short strings lie inside the duckdb_string_t itself, so the data pointer may lead
            // into this local copy; the bytes are copied out before it goes. The explicit length
            // keeps zero bytes in a BLOB.
            auto s = at<duckdb_string_t>(vector, row);
            return std::string(duckdb_string_t_data(&s), duckdb_string_t_length(s));
        }
        case DUCKDB_TYPE_ENUM: {
            // The cell holds only an index into the type's dictionary, stored in an unsigned
            // integer whose width depends on the dictionary's size.
            auto index = integer_of(vector, duckdb_enum_internal_type(type), row);
            if (!index) return std::nullopt;
            return take_text(duckdb_enum_dictionary_value(type, static_cast<idx_t>(*index)));
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> cell_i64(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    auto id = duckdb_get_type_id(type);
    std::optional<i128> v;
    if (id == DUCKDB_TYPE_DECIMAL) {
        v = decimal_unscaled(vector, type, row);
        if (!v) return std::nullopt;
        // Drops one decimal place per turn and gives up at the first non-zero digit: at scale 2,
        // 1200 becomes 12, while 1250 becomes 125 and then fails on the 5.
        for (auto s = duckdb_decimal_scale(type); s > 0; --s) {
            if (*v % 10 != 0) return std::nullopt;
            *v /= 10;
        }
    } else if (id != DUCKDB_TYPE_BOOLEAN) {
        // A BOOLEAN skips this read and leaves v empty, though integer_of could give 0 or 1.
        v = integer_of(vector, id, row);
    }
    // Compared at 128 bits, before the cast could wrap: a UBIGINT of 2^63 yields nothing.
    if (!v || *v < std::numeric_limits<std::int64_t>::min() || *v > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::optional<double> cell_f64(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
    auto id = duckdb_get_type_id(type);
    switch (id) {
        case DUCKDB_TYPE_FLOAT: return static_cast<double>(at<float>(vector, row));
        case DUCKDB_TYPE_DOUBLE: return at<double>(vector, row);
        case DUCKDB_TYPE_DECIMAL: {
            auto v = decimal_unscaled(vector, type, row);
            if (!v) return std::nullopt;
            // 1250 at scale 2 gives 12.5; unscaled values beyond 2^53 may be rounded.
            return static_cast<double>(*v) / std::pow(10.0, duckdb_decimal_scale(type));
        }
        // Needs its own case, or the default branch would turn true into 1.0.
        case DUCKDB_TYPE_BOOLEAN: return std::nullopt;
        default: {
            auto v = integer_of(vector, id, row);
            if (!v) return std::nullopt;
            return static_cast<double>(*v);
        }
    }
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view type_name(duckdb_type id) {
    switch (id) {
        case DUCKDB_TYPE_BOOLEAN: return "BOOLEAN";
        case DUCKDB_TYPE_TINYINT: return "TINYINT";
        case DUCKDB_TYPE_SMALLINT: return "SMALLINT";
        case DUCKDB_TYPE_INTEGER: return "INTEGER";
        case DUCKDB_TYPE_BIGINT: return "BIGINT";
        case DUCKDB_TYPE_UTINYINT: return "UTINYINT";
        case DUCKDB_TYPE_USMALLINT: return "USMALLINT";
        case DUCKDB_TYPE_UINTEGER: return "UINTEGER";
        case DUCKDB_TYPE_UBIGINT: return "UBIGINT";
        case DUCKDB_TYPE_FLOAT: return "FLOAT";
        case DUCKDB_TYPE_DOUBLE: return "DOUBLE";
        case DUCKDB_TYPE_TIMESTAMP: return "TIMESTAMP";
        case DUCKDB_TYPE_DATE: return "DATE";
        case DUCKDB_TYPE_TIME: return "TIME";
        case DUCKDB_TYPE_INTERVAL: return "INTERVAL";
        case DUCKDB_TYPE_HUGEINT: return "HUGEINT";
        case DUCKDB_TYPE_UHUGEINT: return "UHUGEINT";
        case DUCKDB_TYPE_VARCHAR: return "VARCHAR";
        case DUCKDB_TYPE_BLOB: return "BLOB";
        case DUCKDB_TYPE_DECIMAL: return "DECIMAL";
        case DUCKDB_TYPE_TIMESTAMP_S: return "TIMESTAMP_S";
        case DUCKDB_TYPE_TIMESTAMP_MS: return "TIMESTAMP_MS";
        case DUCKDB_TYPE_TIMESTAMP_NS: return "TIMESTAMP_NS";
        case DUCKDB_TYPE_ENUM: return "ENUM";
        case DUCKDB_TYPE_LIST: return "LIST";
        case DUCKDB_TYPE_STRUCT: return "STRUCT";
        case DUCKDB_TYPE_MAP: return "MAP";
        case DUCKDB_TYPE_ARRAY: return "ARRAY";
        case DUCKDB_TYPE_UUID: return "UUID";
        case DUCKDB_TYPE_UNION: return "UNION";
        case DUCKDB_TYPE_BIT: return "BIT";
        case DUCKDB_TYPE_TIME_TZ: return "TIME WITH TIME ZONE";
        case DUCKDB_TYPE_TIMESTAMP_TZ: return "TIMESTAMP WITH TIME ZONE";
        case DUCKDB_TYPE_BIGNUM: return "BIGNUM";
        case DUCKDB_TYPE_SQLNULL: return "NULL";
        case DUCKDB_TYPE_TIME_NS: return "TIME_NS";
        default: return "UNKNOWN";
    }
}

}  // namespace corvane::duckdb::detail

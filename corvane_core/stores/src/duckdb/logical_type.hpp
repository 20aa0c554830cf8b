/*
 * Gives a DuckDB type handle one owner that destroys it, and copies DuckDB's allocated texts into
 * strings.
 */
#pragma once
// Owning handle of a duckdb_logical_type.
#include <duckdb.h>

#include <string>

namespace corvane::duckdb::detail {

class LogicalType {
public:
    LogicalType() = default;
    explicit LogicalType(duckdb_logical_type t) : t_(t) {}
    ~LogicalType() {
        if (t_) duckdb_destroy_logical_type(&t_);
    }
    // The source is set to null, so that only one of the two destroys the handle.
    LogicalType(LogicalType&& o) noexcept : t_(o.t_) { o.t_ = nullptr; }
    LogicalType& operator=(LogicalType&& o) noexcept {
        if (this != &o) {
            if (t_) duckdb_destroy_logical_type(&t_);
            t_ = o.t_;
            o.t_ = nullptr;
        }
        return *this;
    }
    LogicalType(const LogicalType&) = delete;
    LogicalType& operator=(const LogicalType&) = delete;

    // Lends the handle: the caller must not destroy it or use it after this object is gone.
    duckdb_logical_type get() const { return t_; }
    duckdb_type id() const { return t_ ? duckdb_get_type_id(t_) : DUCKDB_TYPE_INVALID; }

private:
    duckdb_logical_type t_ = nullptr;
};

// Takes a text that DuckDB allocated and frees it.
inline std::string take_text(char* s) {
    // Null gives an empty string.
    if (!s) return {};
    std::string out(s);
    duckdb_free(s);
    return out;
}

}  // namespace corvane::duckdb::detail

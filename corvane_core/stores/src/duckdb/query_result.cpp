/*
 * Walks a DuckDB result row by row while fetching it chunk by chunk, and reads single cells of the
 * current row as text, numbers or JSON. next() must return true before a cell can be read; it
 * moves within the held chunk or replaces it. The cell readers all go through column(), which
 * finds nothing when no chunk is held. The object owns both the result and the chunk, so moving it
 * hands both over.
 */
#include "corvane/duckdb/query_result.hpp"

#include <fmt/format.h>

#include "cell.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"
#include "logical_type.hpp"

namespace corvane::duckdb {

// The vector belongs to the chunk and dies with it, while the type is a handle held here, so a
// column must not outlive its chunk.
struct QueryResult::Column {
    duckdb_vector vector = nullptr;
    detail::LogicalType type;
};

QueryResult::QueryResult(std::unique_ptr<duckdb_result> result) : result_(std::move(result)) {}

QueryResult::~QueryResult() {
    release_chunk();
    // The unique_ptr frees just the struct; what DuckDB allocated behind it needs this call.
    if (result_) duckdb_destroy_result(result_.get());
}

QueryResult::QueryResult(QueryResult&& o) noexcept
    : result_(std::move(o.result_)),
      chunk_(o.chunk_),
      chunk_rows_(o.chunk_rows_),
      row_(o.row_),
      started_(o.started_),
      columns_(std::move(o.columns_)),
      fetch_error_(std::move(o.fetch_error_)) {
    // A raw handle isn't cleared by copying it; left set, both objects would destroy the same
    // chunk.
    o.chunk_ = nullptr;
}

QueryResult& QueryResult::operator=(QueryResult&& o) noexcept {
    // Without this test, assigning an object to itself would destroy the result it is about to
    // keep.
    if (this != &o) {
        release_chunk();
        if (result_) duckdb_destroy_result(result_.get());
        result_ = std::move(o.result_);
        chunk_ = o.chunk_;
        o.chunk_ = nullptr;
        chunk_rows_ = o.chunk_rows_;
        row_ = o.row_;
        started_ = o.started_;
        columns_ = std::move(o.columns_);
        fetch_error_ = std::move(o.fetch_error_);
    }
    return *this;
}

// Drops the columns before the chunk their vectors point into. The zero row count also makes the
// following next() fetch instead of stepping on.
void QueryResult::release_chunk() {
    columns_.clear();
    if (chunk_) duckdb_destroy_data_chunk(&chunk_);
    chunk_ = nullptr;
    chunk_rows_ = 0;
}

std::uint64_t QueryResult::rows_changed() const { return result_ ? duckdb_rows_changed(result_.get()) : 0; }

std::size_t QueryResult::column_count() const { return result_ ? duckdb_column_count(result_.get()) : 0; }

std::string QueryResult::column_name(std::size_t col) const {
    const char* name = result_ ? duckdb_column_name(result_.get(), col) : nullptr;
    return name ? name : "";
}

// False means either the end or a failed fetch; fetch_error() tells them apart. Afterwards no
// chunk is held, so the last row can no longer be read.
bool QueryResult::next() {
    if (!result_) return false;
    // In a chunk of 3 rows this steps row_ from 0 to 1 and 2; at 2 the test 3 < 3 fails and a new
    // chunk is fetched.
    if (started_ && row_ + 1 < chunk_rows_) {
        ++row_;
        return true;
    }
    started_ = true;
    for (;;) {
        release_chunk();
        chunk_ = duckdb_fetch_chunk(*result_);
        if (!chunk_) {
            if (const char* err = duckdb_result_error(result_.get())) fetch_error_ = err;
            return false;
        }
        chunk_rows_ = duckdb_data_chunk_get_size(chunk_);
        if (chunk_rows_ == 0) {
            // An empty chunk ends the result.
            release_chunk();
            return false;
        }
        const idx_t n = duckdb_data_chunk_get_column_count(chunk_);
        columns_.reserve(n);
        for (idx_t i = 0; i < n; ++i) {
            duckdb_vector v = duckdb_data_chunk_get_vector(chunk_, i);
            columns_.push_back(Column{v, detail::LogicalType(duckdb_vector_get_column_type(v))});
        }
        row_ = 0;
        return true;
    }
}

const QueryResult::Column* QueryResult::column(std::size_t col) const {
    if (!chunk_ || col >= columns_.size()) return nullptr;
    return &columns_[col];
}

// A column out of range, or a call with no current row, also counts as null.
bool QueryResult::is_null(std::size_t col) const {
    auto* c = column(col);
    return !c || !detail::cell_is_valid(c->vector, row_);
}

namespace {

std::string null_error(std::size_t col, std::string_view wanted) {
    return fmt::format("column {}: NULL where {} was expected", col, wanted);
}

std::string kind_error(std::size_t col, duckdb_type found, std::string_view wanted) {
    return fmt::format("column {}: cannot read {} as {}", col, detail::type_name(found), wanted);
}

}  // namespace

// Keeps three outcomes apart: an error for a missing column or a type that has no text form here,
// an empty optional for NULL, and otherwise the value.
Result<std::optional<std::string>> QueryResult::opt_text(std::size_t col) const {
    auto* c = column(col);
    if (!c) return Err{fmt::format("column {} does not exist", col)};
    if (!detail::cell_is_valid(c->vector, row_)) return std::optional<std::string>();
    auto t = detail::cell_text(c->vector, c->type.get(), row_);
    if (!t) return Err{kind_error(col, c->type.id(), "text")};
    return std::optional<std::string>(std::move(*t));
}

Result<std::string> QueryResult::text(std::size_t col) const {
    auto r = opt_text(col);
    if (!r.ok()) return Err{r.error()};
    if (!r.value()) return Err{null_error(col, "text")};
    return std::move(*r.value());
}

Result<std::optional<std::int64_t>> QueryResult::opt_i64(std::size_t col) const {
    auto* c = column(col);
    if (!c) return Err{fmt::format("column {} does not exist", col)};
    if (!detail::cell_is_valid(c->vector, row_)) return std::optional<std::int64_t>();
    auto v = detail::cell_i64(c->vector, c->type.get(), row_);
    if (!v) return Err{kind_error(col, c->type.id(), "a 64-bit integer")};
    return std::optional<std::int64_t>(*v);
}

Result<std::int64_t> QueryResult::i64(std::size_t col) const {
    auto r = opt_i64(col);
    if (!r.ok()) return Err{r.error()};
    if (!r.value()) return Err{null_error(col, "an integer")};
    return *r.value();
}

Result<double> QueryResult::f64(std::size_t col) const {
    auto* c = column(col);
    if (!c) return Err{fmt::format("column {} does not exist", col)};
    if (!detail::cell_is_valid(c->vector, row_)) return Err{null_error(col, "a number")};
    auto v = detail::cell_f64(c->vector, c->type.get(), row_);
    if (!v) return Err{kind_error(col, c->type.id(), "a number")};
    return *v;
}

// The handles are borrowed: they hold until next() leaves this chunk or the result is moved from
// or destroyed.
std::optional<QueryResult::RawCell> QueryResult::raw_cell(std::size_t col) const {
    auto* c = column(col);
    if (!c) return std::nullopt;
    return RawCell{c->vector, c->type.get(), row_};
}

// A missing column gives JSON null here rather than an error.
Json QueryResult::json(std::size_t col) const {
    auto* c = column(col);
    if (!c) return nullptr;
    return value_to_json(c->vector, c->type.get(), row_);
}

}  // namespace corvane::duckdb

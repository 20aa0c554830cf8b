/*
 * Fills a DuckDB appender row by row, either into a table's named columns or into a query that
 * reads the appended rows. The caller adds one value per column in order, ends the row, and
 * flushes after the last one. The add calls return the appender so that they can be chained, and a
 * failed one is kept in failed_ until end_row() or flush() reports it. The appender owns its
 * handle and borrows the connection, which must outlive it.
 */
#include "corvane/duckdb/appender.hpp"

#include <vector>

#include "corvane/util/utf8.hpp"
#include "error_watch.hpp"
#include "logical_type.hpp"

namespace corvane::duckdb {

namespace {

duckdb_type type_of(Appender::Column column) {
    switch (column) {
        case Appender::Column::BigInt: return DUCKDB_TYPE_BIGINT;
        case Appender::Column::Timestamp: return DUCKDB_TYPE_TIMESTAMP;
        case Appender::Column::Varchar: break;
    }
    return DUCKDB_TYPE_VARCHAR;
}

}  // namespace

Result<Appender> Appender::for_query(Connection& conn, std::string_view query, std::initializer_list<Column> columns) {
    // The raw handles in types are borrowed from these wrappers, so the wrappers have to live
    // until the create call has returned.
    std::vector<detail::LogicalType> owned;
    std::vector<duckdb_logical_type> types;
    owned.reserve(columns.size());
    for (Column c : columns) {
        owned.emplace_back(duckdb_create_logical_type(type_of(c)));
        types.push_back(owned.back().get());
    }
    if (auto why = conn.unusable_reason(); !why.empty()) return Err{std::move(why)};
    // A string_view need not end in a zero byte, which the C call relies on.
    const std::string sql(query);
    duckdb_appender handle = nullptr;
    const auto state = duckdb_appender_create_query(conn.raw(), sql.c_str(), types.size(), types.data(), nullptr,
                                                    nullptr, &handle);
    if (state != DuckDBSuccess) {
        std::string text = "cannot create appender";
        // A failed create can still leave a handle that holds the reason. The text is read before
        // the handle is destroyed, and no Appender owns it yet.
        if (handle) {
            if (auto e = detail::appender_error_text(handle); !e.empty()) text = std::move(e);
            duckdb_appender_destroy(&handle);
        }
        return Err{conn.seen(std::move(text))};
    }
    return Appender(handle, &conn);
}

Result<Appender> Appender::for_table(Connection& conn, const char* table, std::initializer_list<const char*> columns) {
    if (auto why = conn.unusable_reason(); !why.empty()) return Err{std::move(why)};
    duckdb_appender handle = nullptr;
    const auto state = duckdb_appender_create_ext(conn.raw(), nullptr, nullptr, table, &handle);
    // Wrapped before the state is looked at, so the early returns below release the handle too.
    Appender appender(handle, &conn);
    if (state != DuckDBSuccess)
        return Err{conn.seen(handle ? appender.error_text() : std::string("cannot create appender"))};
    // Naming columns makes them the active ones: each row's values must then come in this order.
    for (const char* column : columns)
        if (duckdb_appender_add_column(handle, column) != DuckDBSuccess) return Err{appender.error_text()};
    return appender;
}

Appender::~Appender() {
    if (handle_) duckdb_appender_destroy(&handle_);
}

std::string Appender::error_text() const {
    auto e = detail::appender_error_text(handle_);
    return e.empty() ? std::string("append failed") : e;
}

Appender& Appender::check(duckdb_state state) {
    // Never reset: after one failed value every later end_row() and flush() fails as well.
    if (state != DuckDBSuccess) failed_ = true;
    return *this;
}

Appender& Appender::add(std::int64_t value) { return check(duckdb_append_int64(handle_, value)); }

Appender& Appender::add(std::string_view text) {
    // DuckDB refuses a text that is not UTF-8 (and the whole append with
    // it): a stray byte from a program's output or a header is stored as
    // U+FFFD instead.
    if (!util::is_valid_utf8(text)) {
        // Must stay alive until the append call, which is given only a pointer and a length.
        const std::string valid = util::to_utf8_lossy(text);
        return check(duckdb_append_varchar_length(handle_, valid.data(), valid.size()));
    }
    return check(duckdb_append_varchar_length(handle_, text.data(), text.size()));
}

Appender& Appender::add(const std::optional<std::string>& text) { return text ? add(*text) : add_null(); }

Appender& Appender::add(const std::optional<std::int64_t>& value) { return value ? add(*value) : add_null(); }

Appender& Appender::add_timestamp_micros(std::int64_t micros) {
    return check(duckdb_append_timestamp(handle_, duckdb_timestamp{micros}));
}

Appender& Appender::add_null() { return check(duckdb_append_null(handle_)); }

std::string Appender::failure() const {
    std::string text = error_text();
    return conn_ ? conn_->seen(std::move(text)) : text;
}

Result<void> Appender::end_row() {
    if (failed_ || duckdb_appender_end_row(handle_) != DuckDBSuccess) return Err{failure()};
    return {};
}

Result<void> Appender::flush() {
    if (failed_ || duckdb_appender_flush(handle_) != DuckDBSuccess) return Err{failure()};
    return {};
}

}  // namespace corvane::duckdb

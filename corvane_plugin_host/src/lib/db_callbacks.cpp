// Plug-in databases: one DuckDB file per name in the registry's data folder,
// opened through the shared DuckDB layer (one instance per file, one
// connection per handle). Results are copied into the call's result arena.
#include <cmath>
#include <filesystem>

#include "callbacks.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

// What a plug-in holds as an opaque pointer: db_open allocates it, db_close deletes it, and its
// share of the connection goes with it.
struct DbHandle {
    corvane::duckdb::SharedConnectionPtr connection;
};

namespace corvane::plugin_host::callbacks {
namespace {

// Undoes the cast db_query makes when it hands out a result; the pointer must come from there.
const PluginQueryResult* as_result(const QueryResult* result) {
    return reinterpret_cast<const PluginQueryResult*>(result);
}

template <class T>
T value_at(duckdb_vector vector, idx_t row) {
    return static_cast<const T*>(duckdb_vector_get_data(vector))[row];
}

// NaN and the infinities have no JSON number form, so they become null.
PluginJson finite_or_null(double v) { return std::isfinite(v) ? PluginJson(v) : PluginJson(nullptr); }

// A cell in the form plug-ins read: the kinds below; everything else null.
PluginJson cell_json(const duckdb::QueryResult::RawCell& cell) {
    // DuckDB gives a null mask when no row of the vector is NULL, so a missing mask means the cell
    // has a value.
    std::uint64_t* validity = duckdb_vector_get_validity(cell.vector);
    if (validity && !duckdb_validity_row_is_valid(validity, cell.row)) return nullptr;
    // Types without a case, such as DECIMAL or TIMESTAMP, reach the plug-in as null unless its SQL
    // casts them, for example to VARCHAR.
    switch (duckdb_get_type_id(cell.type)) {
        case DUCKDB_TYPE_BOOLEAN: return value_at<bool>(cell.vector, cell.row);
        case DUCKDB_TYPE_TINYINT: return static_cast<std::int64_t>(value_at<std::int8_t>(cell.vector, cell.row));
        case DUCKDB_TYPE_SMALLINT: return static_cast<std::int64_t>(value_at<std::int16_t>(cell.vector, cell.row));
        case DUCKDB_TYPE_INTEGER: return static_cast<std::int64_t>(value_at<std::int32_t>(cell.vector, cell.row));
        case DUCKDB_TYPE_BIGINT: return value_at<std::int64_t>(cell.vector, cell.row);
        case DUCKDB_TYPE_HUGEINT: {
            // The low 64 bits, read as signed: values beyond 64 bits wrap.
            auto h = value_at<duckdb_hugeint>(cell.vector, cell.row);
            // For -1 the low half has all bits set, which reads back as -1.
            return static_cast<std::int64_t>(h.lower);
        }
        case DUCKDB_TYPE_FLOAT: return finite_or_null(value_at<float>(cell.vector, cell.row));
        case DUCKDB_TYPE_DOUBLE: return finite_or_null(value_at<double>(cell.vector, cell.row));
        case DUCKDB_TYPE_VARCHAR: {
            // A short string is stored inside duckdb_string_t itself, so the data pointer may
            // point into this local copy; the text must be copied out before it goes.
            auto s = value_at<duckdb_string_t>(cell.vector, cell.row);
            return util::to_utf8_lossy(std::string_view(duckdb_string_t_data(&s), duckdb_string_t_length(s)));
        }
        case DUCKDB_TYPE_BLOB: {
            auto s = value_at<duckdb_string_t>(cell.vector, cell.row);
            const char* data = duckdb_string_t_data(&s);
            PluginJson bytes = PluginJson::array();
            // A blob becomes an array of numbers: the bytes 01 FF give [1, 255]. Going through
            // unsigned char keeps bytes above 127 from turning into huge values by sign extension.
            for (std::uint32_t i = 0; i < duckdb_string_t_length(s); ++i)
                bytes.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])));
            return bytes;
        }
        default: return nullptr;
    }
}

// Not empty, no folder separator, no NUL (".db" follows, so no name is the folder itself).
bool is_plain_name(const std::string& name) {
    // The length 3 is given because the set itself contains a NUL, which would otherwise end it
    // after two characters. "notes" passes; "a/b" does not.
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

int32_t db_open(const HostApi*, AbiStr name, DbHandle** db) {
    // Invalid UTF-8 reads as empty here, and is_plain_name then refuses it.
    std::string file = read_abi_text(name);
    // One file of the data folder: a name from a call's arguments cannot
    // lead to another folder (a store of the server, say).
    if (!is_plain_name(file)) return CV_FAILED;
    std::filesystem::path dir = PluginRegistry::instance().data_dir();
    // A folder that cannot be made shows when the file does not open.
    if (!dir.empty()) platform::create_dir_all(dir);
    // Without a data folder the path is relative, so the file lands in the process's working
    // directory.
    std::filesystem::path path = dir.empty() ? std::filesystem::path(file + ".db") : dir / (file + ".db");
    // What plug-ins keep is theirs: no tool reads it.
    platform::protect_path(path, platform::SecretPath::Covers::store, "it is a plug-in's database");
    auto connection = duckdb::open_connection(path.string());
    if (!connection) return CV_FAILED;
    duckdb::keep_store_files_private(path.string(), "corvane_plugin_host::db");
    // The plug-in owns this handle from here on and must give it back through db_close.
    if (db) *db = new DbHandle{std::move(*connection)};
    return CV_OK;
}

int32_t db_execute(const HostApi*, DbHandle* db, AbiStr sql, int32_t* failed) {
    if (!db) return CV_FAILED;
    std::string text = read_abi_text(sql);
    // The connection stays locked for the whole batch, so other users of the same handle wait
    // until it ends.
    auto done = duckdb::locked(*db->connection, [&](duckdb::Connection& conn) { return conn.execute_batch(text); });
    if (done) return CV_OK;
    // Set only when the SQL itself failed; a NULL handle returns CV_FAILED without touching it. It
    // is not reset to 0 on success, so the caller must initialise it.
    if (failed) *failed = 1;
    return CV_FAILED;
}

int32_t db_query(const HostApi* host, DbHandle* db, AbiStr sql, const QueryResult** result, int32_t* failed) {
    // Cleared first so that every failure below leaves the plug-in with NULL rather than an old
    // pointer.
    if (result) *result = nullptr;
    if (!db) return CV_FAILED;
    PluginCallContext* ctx = call_context(host);
    // Refused before any SQL runs, since a result could not be kept without a context.
    if (!ctx) return CV_FAILED;
    std::string text = read_abi_text(sql);
    enum class Step { Ok, Failed, RowsFailed };
    // Rows gather in this local, so a query that breaks off halfway leaves nothing in the call's
    // arena.
    PluginQueryResult out;
    // Held until the function returns; the statement and its rows live inside the lambda and are
    // gone before the lock is released.
    auto conn = db->connection->lock();
    Step step = [&] {
        try {
            auto statement = conn->prepare(text);
            if (!statement) return Step::Failed;
            auto rows = statement->execute();
            if (!rows) return Step::Failed;
            const std::size_t columns = rows->column_count();
            for (std::size_t c = 0; c < columns; ++c) out.columns.push_back(rows->column_name(c));
            while (rows->next()) {
                std::vector<PluginJson> row;
                row.reserve(columns);
                for (std::size_t c = 0; c < columns; ++c) {
                    auto cell = rows->raw_cell(c);
                    // A cell that cannot be had still takes its place as null, so each row is as
                    // wide as the column list.
                    row.push_back(cell ? cell_json(*cell) : PluginJson(nullptr));
                }
                out.rows.push_back(std::move(row));
            }
            // next() also ends the loop when fetching fails, so the error has to be asked for to
            // tell a broken result from a complete one.
            return rows->fetch_error() ? Step::RowsFailed : Step::Ok;
        } catch (const std::exception&) {
            return Step::Failed;
        }
    }();
    // Tells a fetch that broke off from a statement that could not be prepared or executed; the
    // latter leaves the flag untouched.
    if (step == Step::RowsFailed && failed) *failed = 1;
    if (step != Step::Ok) return CV_FAILED;
    // A deque does not move its elements when it grows at the end, so pointers to earlier results
    // of this call stay valid. The result lives as long as the context, even after db_close.
    ctx->results.push_back(std::move(out));
    if (result) *result = reinterpret_cast<const QueryResult*>(&ctx->results.back());
    return CV_OK;
}

// Deleting NULL does nothing, so closing a handle that was never opened is harmless.
void db_close(const HostApi*, DbHandle* db) { delete db; }

uint32_t result_rows(const HostApi*, const QueryResult* result) {
    // A NULL result counts as no rows, so a loop over a failed query simply does not run.
    return result ? static_cast<uint32_t>(as_result(result)->rows.size()) : 0;
}

uint32_t result_columns(const HostApi*, const QueryResult* result) {
    return result ? static_cast<uint32_t>(as_result(result)->columns.size()) : 0;
}

AbiStr result_column_name(const HostApi*, const QueryResult* result, uint32_t column) {
    if (!result || column >= as_result(result)->columns.size()) return AbiStr{nullptr, 0};
    // Points into the stored result: the plug-in frees nothing and must copy the name to keep it
    // beyond the call.
    return abi_view(as_result(result)->columns[column]);
}

const JsonValue* result_cell(const HostApi*, const QueryResult* result, uint32_t row, uint32_t column) {
    if (!result) return nullptr;
    const auto& rows = as_result(result)->rows;
    // The row is checked first because rows[row] is read to check the column. Indexes start at 0,
    // so with 2 rows an index of 2 gives nullptr.
    if (row >= rows.size() || column >= rows[row].size()) return nullptr;
    // A NULL cell in the database still gives an address, that of a JSON null; nullptr means there
    // is no such cell.
    return reinterpret_cast<const JsonValue*>(&rows[row][column]);
}

}  // namespace corvane::plugin_host::callbacks

/*
 * Turns a query result into JSON rows up to a limit. A failed fetch discards the rows already
 * gathered and returns the error alone.
 */
#include "read_rows.hpp"

#include <map>

#include <fmt/format.h>

#include "corvane/util/json.hpp"

namespace corvane::duckdb::detail {

Result<QueryRows> read_rows(QueryResult& res, std::size_t limit) {
    QueryRows out;
    const std::size_t ncols = res.column_count();
    for (std::size_t i = 0; i < ncols; ++i) out.columns.push_back(res.column_name(i));
    for (;;) {
        if (!res.next()) {
            if (res.fetch_error()) return Err{*res.fetch_error()};
            break;
        }
        // Tested after next() succeeded, so a row beyond the limit is known to exist: with a limit
        // of 2, the third row sets has_more and isn't stored.
        if (out.rows.size() >= limit) {
            out.has_more = true;
            break;
        }
        std::map<std::string, Json> members;
        for (std::size_t i = 0; i < ncols; ++i) {
            // A name that an earlier column of the row already used gets its
            // position as a suffix.
            std::string key = out.columns[i];
            // Columns id, name, id give the keys id, name and id_2, while out.columns still lists
            // id twice.
            if (members.contains(key)) key += fmt::format("_{}", i);
            members[key] = res.json(i);
        }
        Json row = Json::object();
        for (auto& [k, v] : members) row[k] = std::move(v);
        out.rows.push_back(std::move(row));
    }
    return out;
}


}  // namespace corvane::duckdb::detail

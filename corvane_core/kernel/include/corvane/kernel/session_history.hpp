#pragma once
// Pages of persisted session summaries, read from the event database.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// A page of persisted session summaries.
template <class Row>
struct SessionHistoryPage {
    std::vector<Row> rows;
    bool has_more = false;
};

// Reads a page of session history from the event database (`db` may be null):
// asks for limit + 1 rows to know whether more exist; a failed query gives an empty page.
template <class Db>
auto session_history_page(const Db* db, const std::optional<std::string>& template_name, std::size_t limit,
                          std::size_t offset) {
    using Rows = std::decay_t<decltype(db->list_sessions(limit, offset).value())>;
    SessionHistoryPage<typename Rows::value_type> page;
    if (!db) return page;
    auto res = template_name ? db->list_sessions_for_template(*template_name, limit + 1, offset)
                             : db->list_sessions(limit + 1, offset);
    if (!res.ok()) return page;
    auto rows = std::move(res.value());
    page.has_more = rows.size() > limit;
    if (page.has_more) rows.resize(limit);
    page.rows = std::move(rows);
    return page;
}

}  // namespace corvane

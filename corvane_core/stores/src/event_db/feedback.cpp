// Feedback votes: stored as `feedback` events, counted by template, user and session.
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {
namespace {

using duckdb::Params;

constexpr std::string_view kCounts =
    "COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') = 'like' THEN 1 END), "
    "COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') = 'dislike' THEN 1 END), "
    "COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') NOT IN ('like', 'dislike') THEN 1 END) ";

// The breakdown keys, in the order by_template, by_user, by_session.
constexpr std::string_view kBreakdownKeys[] = {"json_extract_string(payload, '$.template')", "user_id",
                                               "session_id"};


}  // namespace

Result<FeedbackStats> EventDb::feedback_stats(const std::optional<std::vector<std::string>>& templates) const {
    // No template to count: nothing to ask the database.
    if (templates && templates->empty()) return FeedbackStats{};
    std::string filter = "event_type = 'feedback'";
    Params params;
    if (templates) {
        filter += " AND json_extract_string(payload, '$.template') IN (" +
                  duckdb::placeholder_list(templates->size()) + ")";
        for (const auto& t : *templates) params.emplace_back(t);
    }

    auto conn = conn_->lock();
    FeedbackStats stats;
    {
        auto res = conn->query("SELECT " + std::string(kCounts) + "FROM events WHERE " + filter, params);
        if (!res.ok()) return Err{res.error()};
        if (!res->next()) return Err{res->fetch_error().value_or("the feedback totals query returned no row")};
        std::int64_t* totals[] = {&stats.likes, &stats.dislikes, &stats.cleared};
        for (std::size_t i = 0; i < 3; ++i) {
            auto v = res->i64(i);
            if (!v.ok()) return Err{v.error()};
            *totals[i] = v.value();
        }
    }
    std::vector<FeedbackCounts>* lists[] = {&stats.by_template, &stats.by_user, &stats.by_session};
    for (std::size_t k = 0; k < 3; ++k) {
        auto res = conn->query("SELECT COALESCE(NULLIF(" + std::string(kBreakdownKeys[k]) +
                                   ", ''), 'unknown') AS k, " + std::string(kCounts) + "FROM events WHERE " +
                                   filter + " GROUP BY 1 ORDER BY 2 DESC, 3 DESC",
                               params);
        if (!res.ok()) return Err{res.error()};
        for (auto& row : duckdb::collect_feedback_rows(*res))
            lists[k]->push_back({std::move(row.key), row.likes, row.dislikes, row.other});
    }
    return stats;
}

Result<void> EventDb::insert_feedback(const std::optional<std::string>& session_id,
                                      const std::optional<std::string>& user_id, const std::string& pid,
                                      const std::optional<std::string>& template_name, const std::string& value,
                                      const std::optional<std::string>& message_id,
                                      const std::optional<std::string>& user_text,
                                      const std::optional<std::string>& answer_text) const {
    const Json payload{{"value", value},
                       {"message_id", json_or_null(message_id)},
                       {"user_text", json_or_null(user_text)},
                       {"answer_text", json_or_null(answer_text)},
                       {"template", json_or_null(template_name)}};
    const std::string time = util::format_sql_timestamp(platform::utc_now());
    auto conn = conn_->lock();
    auto res = conn->execute(
        "INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) "
        "VALUES (?, ?, ?, ?, 'feedback', ?)",
        {time, duckdb::bounded_optional_key(session_id), duckdb::bounded_optional_key(user_id), pid, duckdb::json_text(payload)});
    if (!res.ok()) return Err{res.error()};
    return {};
}

}  // namespace corvane

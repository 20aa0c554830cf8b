// Feedback votes: stored as `feedback` events, counted by template, user and session.
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/time_format.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

using duckdb::Params;

// SUM over no rows gives NULL, so COALESCE turns an empty selection into 0. The casts bring the
// sums back to BIGINT, since DuckDB widens integer sums and the callers read 64-bit values. The
// column order (likes, dislikes, other) is relied on by position in feedback_stats and in the
// ORDER BY of breakdown.
constexpr std::string_view kSums =
    "CAST(COALESCE(SUM(likes), 0) AS BIGINT), CAST(COALESCE(SUM(dislikes), 0) AS BIGINT), "
    "CAST(COALESCE(SUM(other), 0) AS BIGINT) ";

// The breakdown keys, in the order by_template, by_user, by_session.
constexpr std::string_view kBreakdownKeys[] = {"template", "user_id", "session_id"};

// The counts of the tally's rows that pass `filter`, grouped by `key`.
Result<std::vector<FeedbackCounts>> breakdown(duckdb::Connection& conn, std::string_view key, const std::string& filter,
                                              const Params& params) {
    // The key is spliced in as SQL text, so it must be a column name from kBreakdownKeys and not
    // caller input; the filter's values travel in params. insert_feedback stores a missing key as
    // '', which NULLIF and COALESCE report as 'unknown', in one group with a key that is literally
    // "unknown". Column 2 is likes and 3 is dislikes, so the most liked keys come first.
    auto res = conn.query("SELECT COALESCE(NULLIF(" + std::string(key) + ", ''), 'unknown') AS k, " +
                              std::string(kSums) + "FROM feedback_tally WHERE " + filter +
                              " GROUP BY 1 ORDER BY 2 DESC, 3 DESC",
                          params);
    if (!res.ok()) return Err{res.error()};
    std::vector<FeedbackCounts> out;
    for (auto& row : duckdb::collect_feedback_rows(*res)) out.push_back({std::move(row.key), row.likes, row.dislikes, row.other});
    return out;
}

// Appends one parameter per name, in the order of the placeholders, so params must hold nothing
// that belongs later in the statement. The list must not be empty: both callers return before
// reaching here in that case.
std::string templates_filter(const std::vector<std::string>& templates, Params& params) {
    for (const auto& t : templates) params.emplace_back(t);
    return "template IN (" + duckdb::placeholder_list(templates.size()) + ")";
}

}  // namespace

Result<FeedbackStats> EventDb::feedback_stats(const std::optional<std::vector<std::string>>& templates) const {
    // No template to count: nothing to ask the database.
    if (templates && templates->empty()) return FeedbackStats{};
    Params params;
    const std::string filter = templates ? templates_filter(*templates, params) : "TRUE";

    // Held until the return, so the totals and the three breakdowns are read with no vote from
    // insert_feedback, which takes the same lock, landing between them.
    auto conn = conn_->lock();
    FeedbackStats stats;
    {
        auto res = conn->query("SELECT " + std::string(kSums) + "FROM feedback_tally WHERE " + filter,
                               params);
        if (!res.ok()) return Err{res.error()};
        // An aggregate without GROUP BY yields one row even for an empty tally, so a missing row
        // means the fetch failed.
        if (!res->next()) return Err{res->fetch_error().value_or("the feedback totals query returned no row")};
        // Same order as the columns of kSums; the "other" sum lands in cleared.
        std::int64_t* totals[] = {&stats.likes, &stats.dislikes, &stats.cleared};
        for (std::size_t i = 0; i < 3; ++i) {
            auto v = res->i64(i);
            if (!v.ok()) return Err{v.error()};
            *totals[i] = v.value();
        }
    }
    // Paired by index with kBreakdownKeys: reordering one without the other would put counts under
    // the wrong heading.
    std::vector<FeedbackCounts>* lists[] = {&stats.by_template, &stats.by_user, &stats.by_session};
    for (std::size_t k = 0; k < 3; ++k) {
        auto rows = breakdown(*conn, kBreakdownKeys[k], filter, params);
        if (!rows.ok()) return Err{rows.error()};
        *lists[k] = std::move(rows.value());
    }
    return stats;
}

Result<std::vector<FeedbackCounts>> EventDb::feedback_by_template(const std::vector<std::string>& templates) const {
    if (templates.empty()) return std::vector<FeedbackCounts>{};
    Params params;
    const std::string filter = templates_filter(templates, params);
    auto conn = conn_->lock();
    return breakdown(*conn, kBreakdownKeys[0], filter, params);
}

Result<void> EventDb::insert_feedback(const std::optional<std::string>& session_id,
                                      const std::optional<std::string>& user_id, const std::string& pid,
                                      const std::optional<std::string>& template_name, const std::string& value,
                                      const std::optional<std::string>& message_id,
                                      const std::optional<std::string>& user_text,
                                      const std::optional<std::string>& answer_text) const {
    // The keys are present even when the caller has no value; an absent one is stored as null.
    const Json payload{{"value", value},
                       {"message_id", json_or_null(message_id)},
                       {"user_text", json_or_null(user_text)},
                       {"answer_text", json_or_null(answer_text)},
                       {"template", json_or_null(template_name)}};
    const std::string time = util::format_sql_timestamp(platform::utc_now());
    // The bounded forms go to both the event row and the tally, so the two agree on the key of a
    // vote.
    const auto session = duckdb::bounded_optional_key(session_id);
    const auto user = duckdb::bounded_optional_key(user_id);
    auto conn = conn_->lock();
    // The vote and its count in the tally, in one transaction.
    return duckdb::in_transaction(*conn, [&]() -> Result<void> {
        // RETURNING hands back the new event's id, which the mark below needs.
        auto id = conn->query_count(
            "INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) "
            "VALUES (?, ?, ?, ?, 'feedback', ?) RETURNING id",
            {time, session, user, pid, duckdb::json_text(payload)});
        if (!id.ok()) return Err{id.error()};
        // Exactly one of the three counts is 1: "like" gives 1, 0, 0, "dislike" gives 0, 1, 0, and
        // other text gives 0, 0, 1 through 1 - like - dislike.
        const std::int64_t like = value == "like", dislike = value == "dislike";
        if (auto r = conn->execute(event_db_sql::kCountVote,
                                   {template_name.value_or(""), user.value_or(""), session.value_or(""), like, dislike,
                                    1 - like - dislike});
            !r.ok())
            return Err{r.error()};
        // The mark is replaced by this event's id in the same transaction. Without that,
        // count_new_feedback would find the event after the old mark at the next open and count
        // the vote a second time.
        if (auto r = conn->execute(event_db_sql::kClearFeedbackMark); !r.ok()) return Err{r.error()};
        if (auto r = conn->execute(event_db_sql::kSetFeedbackMark, {id.value()}); !r.ok()) return Err{r.error()};
        return {};
    });
}

}  // namespace corvane

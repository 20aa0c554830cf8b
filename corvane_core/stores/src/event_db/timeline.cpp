// Usage timelines and budget consumption: aggregates over a recent window.
#include <cstdint>

#include "corvane/duckdb/sql_text.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {
namespace {

using duckdb::Params;

// The current UTC time minus `window_secs`, as RFC 3339 text.
std::string cut_off(std::int64_t window_secs) {
    return util::format_rfc3339_offset(util::minus_seconds_clamped(platform::utc_now(), window_secs));
}

// The length of the window in seconds: 24 buckets of 3600 give 86400. A product too large for 64
// bits becomes INT64_MAX instead of wrapping, and cut_off then relies on the clamped subtraction.
std::int64_t window_of(std::int64_t buckets, std::int64_t bucket_secs) {
    std::int64_t w;
    if (__builtin_mul_overflow(buckets, bucket_secs, &w)) w = INT64_MAX;
    return w;
}

// The select list, with every column qualified by `q` ("" or "e.").
std::string timeline_select(const std::string& q) {
    // Each timestamp is rounded down to a multiple of the bucket size since the epoch: with 3600,
    // second 7384 gives floor(2.05) * 3600 = 7200. Both placeholders take the bucket size, so
    // callers bind it twice, ahead of the values of their WHERE clause.
    return "SELECT CAST(floor(epoch(" + q + "timestamp) / ?) AS BIGINT) * ? AS bucket_start, "
           "COALESCE(SUM(CASE WHEN " + q + "event_type = 'turn_end' "
           "THEN CAST(json_extract_string(" + q + "payload, '$.prompt_tokens') AS BIGINT) END), 0), "
           "COALESCE(SUM(CASE WHEN " + q + "event_type = 'turn_end' "
           "THEN CAST(json_extract_string(" + q + "payload, '$.completion_tokens') AS BIGINT) END), 0), "
           "COUNT(CASE WHEN " + q + "event_type = 'session_created' THEN 1 END), "
           "COUNT(CASE WHEN " + q + "event_type IN ('session_closed', 'session_expired') THEN 1 END), "
           "COUNT(CASE WHEN " + q + "event_type = 'error' THEN 1 END), "
           "COUNT(CASE WHEN " + q + "event_type = 'turn_end' THEN 1 END) ";
}

// Negative sums become 0 because a plain cast would turn -1 into a huge unsigned number.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Every row, or the first read error.
Result<std::vector<UsageBucket>> read_buckets(duckdb::SharedConnection& shared, const std::string& sql,
                                              const Params& params) {
    auto conn = shared.lock();
    auto res = conn->query(sql, params);
    if (!res.ok()) return Err{res.error()};
    std::vector<UsageBucket> out;
    while (res->next()) {
        // One slot for each column of timeline_select, in its order. The bucket start in v[0]
        // stays signed; the other six are clamped at 0.
        std::int64_t v[7];
        for (std::size_t i = 0; i < 7; ++i) {
            auto cell = res->i64(i);
            // One unreadable cell fails the whole timeline, since a skipped row would look like a
            // bucket without events.
            if (!cell.ok()) return Err{cell.error()};
            v[i] = cell.value();
        }
        out.push_back({v[0], non_negative(v[1]), non_negative(v[2]), non_negative(v[3]), non_negative(v[4]),
                       non_negative(v[5]), non_negative(v[6])});
    }
    if (res->fetch_error()) return Err{*res->fetch_error()};
    return out;
}

}  // namespace

// Buckets without events get no row, so a caller that needs an even series fills the gaps. Buckets
// align to the epoch and the window to the current time, so one more than `buckets` can come back:
// at second 10000, two buckets of 3600 reach back to 2800 and touch those starting at 0, 3600 and
// 7200, the first only in part.
Result<std::vector<UsageBucket>> EventDb::usage_timeline(std::int64_t buckets, std::int64_t bucket_secs) const {
    return read_buckets(*conn_,
                        timeline_select("") +
                            "FROM events WHERE timestamp > CAST(? AS TIMESTAMP) GROUP BY 1 ORDER BY 1",
                        {bucket_secs, bucket_secs, cut_off(window_of(buckets, bucket_secs))});
}

// The template is known only from the roll-up, so the inner join leaves out events whose session
// has no row in session_history; usage_timeline counts those too.
Result<std::vector<UsageBucket>> EventDb::usage_timeline_for_template(const std::string& template_name,
                                                                      std::int64_t buckets,
                                                                      std::int64_t bucket_secs) const {
    return read_buckets(*conn_,
                        timeline_select("e.") +
                            "FROM events e JOIN session_history h ON e.session_id = h.session_id "
                            "WHERE h.template = ? AND e.timestamp > CAST(? AS TIMESTAMP) GROUP BY 1 ORDER BY 1",
                        {bucket_secs, bucket_secs, template_name, cut_off(window_of(buckets, bucket_secs))});
}

Result<std::vector<UsageBucket>> EventDb::usage_timeline_for_templates(const std::vector<std::string>& templates,
                                                                       std::int64_t buckets,
                                                                       std::int64_t bucket_secs) const {
    // Answered without a query, as an IN list needs at least one value.
    if (templates.empty()) return std::vector<UsageBucket>{};
    // The order follows the placeholders in the text: the bucket size twice in the select list,
    // then the templates, then the cut-off.
    Params params{bucket_secs, bucket_secs};
    for (const auto& t : templates) params.emplace_back(t);
    params.emplace_back(cut_off(window_of(buckets, bucket_secs)));
    return read_buckets(*conn_,
                        timeline_select("e.") +
                            "FROM events e JOIN session_history h ON e.session_id = h.session_id "
                            "WHERE h.template IN (" + duckdb::placeholder_list(templates.size()) +
                            ") AND e.timestamp > CAST(? AS TIMESTAMP) GROUP BY 1 ORDER BY 1",
                        params);
}

// A process with no budget event in the window gets no row, and the rows come in no set order. An
// event without a token figure adds nothing to the sum but is still counted, so a row can show 0
// tokens and a count above 0.
Result<std::vector<BudgetUsageRow>> EventDb::budget_usage_by_pid(std::int64_t window_secs) const {
    auto conn = conn_->lock();
    auto res = conn->query(
        "SELECT pid, COALESCE(SUM(CAST(json_extract_string(payload, '$.tokens') AS BIGINT)), 0), COUNT(*) "
        "FROM events WHERE event_type = 'budget_consumed' AND timestamp > CAST(? AS TIMESTAMP) GROUP BY pid",
        {cut_off(window_secs)});
    if (!res.ok()) return Err{res.error()};
    std::vector<BudgetUsageRow> out;
    while (res->next()) {
        auto pid = res->text(0);
        if (!pid.ok()) return Err{pid.error()};
        auto tokens = res->i64(1);
        if (!tokens.ok()) return Err{tokens.error()};
        auto count = res->i64(2);
        if (!count.ok()) return Err{count.error()};
        out.push_back({std::move(pid.value()), non_negative(tokens.value()), non_negative(count.value())});
    }
    // Without this check, a fetch that failed midway would pass for a complete list with some
    // processes absent.
    if (res->fetch_error()) return Err{*res->fetch_error()};
    return out;
}

}  // namespace corvane

// The trace tool's `feedback` operation: vote totals, then the votes grouped
// or listed, narrowed to the vote events the caller may see.
#include <charconv>
#include <limits>

#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane_tools/trace/trace_feedback.hpp"
#include "trace/text_params.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::trace_tool {

namespace {

// The COALESCE matters for the "cleared" count: in SQL, NULL NOT IN (...) is NULL, so a vote
// without a value would be counted in no column. As an empty text it counts as cleared.
constexpr const char* kValue = "COALESCE(json_extract_string(payload, '$.value'), '')";

// A JSON integer, or a text of one optional sign and decimal digits.
std::optional<std::int64_t> days_arg(const Json& args) {
    const Json* v = json_member(args, "days");
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        // A number that does not fit the signed type is treated as if no days were given.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    // is_number_integer also holds for unsigned numbers, but those have returned above, so just
    // signed ones get here.
    if (v->is_number_integer()) return v->get<std::int64_t>();
    auto text = string_arg(args, "days");
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    // from_chars reads a leading minus but not a plus, so the plus is taken off by hand. "+7"
    // gives 7, while "+-7" is refused below because from_chars would otherwise read the rest as
    // -7.
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text has to be used up, so "7d" gives nothing instead of 7.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Multiplies without signed overflow, which would be undefined behaviour: 7 days give 604800, and
// anything above 106751991167300 days gives the largest 64-bit value. Large negative counts are
// clamped the same way at the other end.
std::int64_t seconds_of_days(std::int64_t days) {
    constexpr std::int64_t kDay = 86400;
    if (days > std::numeric_limits<std::int64_t>::max() / kDay) return std::numeric_limits<std::int64_t>::max();
    if (days < std::numeric_limits<std::int64_t>::min() / kDay) return std::numeric_limits<std::int64_t>::min();
    return days * kDay;
}

// Reads the columns of the grouped query by position: the key, then likes, dislikes and cleared. A
// row with an unreadable column gives nothing and the caller leaves it out.
std::optional<std::string> feedback_group_line(const duckdb::QueryResult& row) {
    auto key = row.text(0);
    auto likes = row.i64(1);
    auto dislikes = row.i64(2);
    auto cleared = row.i64(3);
    if (!key || !likes || !dislikes || !cleared) return std::nullopt;
    return *key + ": like=" + std::to_string(*likes) + " dislike=" + std::to_string(*dislikes) +
           " cleared=" + std::to_string(*cleared);
}

// Columns follow the SELECT of the "list" mode. For the nullable ones the outer optional says
// whether the column could be read and the inner one whether it held a value, so a NULL prints as
// "?" while a failed read drops the line.
std::optional<std::string> feedback_event_line(const duckdb::QueryResult& row) {
    auto time = row.text(0);
    auto session = row.opt_text(1);
    auto user = row.opt_text(2);
    auto template_name = row.opt_text(3);
    auto value = row.text(4);
    auto message = row.opt_text(5);
    auto question = row.opt_text(6);
    if (!time || !session || !user || !template_name || !value || !message || !question) return std::nullopt;
    std::string line = "[" + *time + "] " + *value + " @ " + template_name->value_or("?") + " (user " +
                       user->value_or("?") + ", session " + session->value_or("?") + ") msg " + message->value_or("?");
    if (*question) line += " \u00b7 Q: " + truncate_chars(**question, 140);
    return line;
}

}  // namespace

// Collects one WHERE text and one list of values, and uses both for the totals and for the page of
// groups or events. Placeholders are filled by position, so each condition with a "?" must push
// its value at the same point in the order.
Result<std::string, std::string> feedback_stats(const TraceToolConfig& config, const Json& args,
                                                const VisibilityScope& scope) {
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    const auto group_by = string_arg(args, "group_by");
    const auto value = string_arg(args, "value");
    auto template_name = string_arg(args, "template");
    // "agent" is accepted as another name for the template filter and is looked at when "template"
    // is absent or blank.
    if (!template_name) template_name = string_arg(args, "agent");
    const auto user_id = string_arg(args, "user_id");
    const auto session_id = string_arg(args, "session_id");
    const auto days = days_arg(args);
    const std::uint64_t limit = count_arg(args, "limit", 50, 100);

    std::vector<std::string> conditions{"event_type = 'feedback'"};
    std::vector<std::string> params;
    if (value) {
        conditions.push_back(std::string(kValue) + " = ?");
        params.push_back(*value);
    }
    if (template_name) {
        conditions.emplace_back("json_extract_string(payload, '$.template') = ?");
        params.push_back(*template_name);
    }
    if (user_id) {
        conditions.emplace_back("user_id = ?");
        params.push_back(*user_id);
    }
    if (session_id) {
        conditions.emplace_back("session_id = ?");
        params.push_back(*session_id);
    }
    if (days) {
        // Values are bound as text, hence the cast back to a timestamp in the statement.
        conditions.emplace_back("timestamp > CAST(? AS TIMESTAMP)");
        params.push_back(util::format_sql_seconds(util::minus_seconds_clamped(platform::utc_now(), seconds_of_days(*days))));
    }
    // The scope is joined with AND to the caller's own filters, so those can narrow what is
    // visible but not widen it. It tests the template or user of the vote event itself, unlike
    // scope_clause, which goes by the session's creation event. The All scope adds no condition.
    if (const auto* t = std::get_if<VisibilityScope::Templates>(&scope.value)) {
        std::string marks;
        // One mark per name, so three names give "?, ?, ?". An empty list would give IN (), but
        // derive_scope does not produce one.
        for (std::size_t i = 0; i < t->names.size(); ++i) marks += i == 0 ? "?" : ", ?";
        conditions.push_back("json_extract_string(payload, '$.template') IN (" + marks + ")");
        params.insert(params.end(), t->names.begin(), t->names.end());
    } else if (const auto* u = std::get_if<VisibilityScope::User>(&scope.value)) {
        conditions.emplace_back("user_id = ?");
        params.push_back(u->id);
    }
    std::string where;
    for (const auto& c : conditions) where += (where.empty() ? "" : " AND ") + c;

    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<std::string, std::string> {
        auto totals = conn.query(
            "SELECT COUNT(CASE WHEN COALESCE(json_extract_string(payload,'$.value'),'')='like' THEN 1 END), "
            "COUNT(CASE WHEN COALESCE(json_extract_string(payload,'$.value'),'')='dislike' THEN 1 END), "
            "COUNT(CASE WHEN COALESCE(json_extract_string(payload,'$.value'),'') NOT IN ('like','dislike') THEN 1 END) "
            "FROM events WHERE " + where,
            text_params(params));
        if (!totals) return Err{std::move(totals.error())};
        std::int64_t counts[3] = {0, 0, 0};
        // An aggregate without GROUP BY returns one row even when no event matches, so the totals
        // are then plain zeros.
        if (totals->next()) {
            for (std::size_t c = 0; c < 3; ++c) {
                auto n = totals->i64(c);
                if (!n) return Err{std::move(n.error())};
                counts[c] = *n;
            }
        }
        std::string text = "Feedback totals: like=" + std::to_string(counts[0]) + " dislike=" +
                           std::to_string(counts[1]) + " cleared=" + std::to_string(counts[2]) + "\n";
        // The limit goes into a copy because the totals statement has no placeholder for it; it
        // comes last, as LIMIT does in both page statements.
        std::vector<std::string> page_params = params;
        page_params.push_back(std::to_string(limit));
        std::vector<std::string> lines;
        const std::string mode = group_by.value_or("template");
        if (mode == "list") {
            auto rows = conn.query(
                "SELECT CAST(timestamp AS VARCHAR), session_id, user_id, json_extract_string(payload, '$.template'), " +
                    std::string(kValue) +
                    ", json_extract_string(payload, '$.message_id'), json_extract_string(payload, '$.user_text') "
                    "FROM events WHERE " + where + " ORDER BY timestamp DESC, id DESC LIMIT ?",
                text_params(page_params));
            if (!rows) return Err{std::move(rows.error())};
            while (rows->next()) {
                // Rows that do not read are skipped here, so the number in the heading is that of
                // the lines shown.
                if (auto line = feedback_event_line(*rows)) lines.push_back(std::move(*line));
            }
            text += std::to_string(lines.size()) + " feedback event(s) (most recent first):\n";
        } else {
            // A column name cannot be bound as a value, so it is picked from these fixed texts and
            // the caller's text stays out of the SQL. A mode that matches none of the tests keeps
            // the template column.
            std::string column = "json_extract_string(payload, '$.template')";
            if (mode == "user") column = "user_id";
            if (mode == "session") column = "session_id";
            if (mode == "value") column = "json_extract_string(payload, '$.value')";
            // NULLIF and COALESCE put missing and empty keys into one "unknown" group. The numbers
            // in GROUP BY and ORDER BY are output columns: 1 is the key, 2 the likes and 3 the
            // dislikes that break ties.
            auto rows = conn.query(
                "SELECT COALESCE(NULLIF(" + column + ", ''), 'unknown') AS k, "
                "COUNT(CASE WHEN " + kValue + " = 'like' THEN 1 END), "
                "COUNT(CASE WHEN " + kValue + " = 'dislike' THEN 1 END), "
                "COUNT(CASE WHEN " + kValue + " NOT IN ('like', 'dislike') THEN 1 END) "
                "FROM events WHERE " + where + " GROUP BY 1 ORDER BY 2 DESC, 3 DESC LIMIT ?",
                text_params(page_params));
            if (!rows) return Err{std::move(rows.error())};
            while (rows->next()) {
                if (auto line = feedback_group_line(*rows)) lines.push_back(std::move(*line));
            }
            text += "By " + mode + " (" + std::to_string(lines.size()) + " group(s), most liked first):\n";
        }
        for (const auto& line : lines) text += "  " + line + "\n";
        if (lines.empty()) text += "  No feedback matched the filters.";
        return text;
    });
}

}  // namespace corvane::tools::trace_tool

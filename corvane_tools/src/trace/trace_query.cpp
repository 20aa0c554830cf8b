// The trace tool's calls: the caller's scope, the arguments, and the
// `sessions` and `events` operations over the event database.
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/trace/trace_feedback.hpp"
#include "corvane_tools/trace/trace_process.hpp"
#include "corvane_tools/trace/trace_transcript.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "trace/text_params.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::trace_tool {

namespace {

bool flag_arg(const Json& args, std::string_view name) {
    const Json* v = json_member(args, name);
    return v && v->is_boolean() && v->get<bool>();
}

// A missing, negative or non-integer offset means the first page. Unlike the counts, it has no
// ceiling.
std::uint64_t offset_arg(const Json& args) {
    const Json* v = json_member(args, "offset");
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return 0;
}

// An empty list gives an empty text, which would leave a bare WHERE. Callers must have at least
// one condition: sessions() starts with one, and events() insists on a session or a pid.
std::string joined(const std::vector<std::string>& conditions) {
    std::string out;
    for (const auto& c : conditions) {
        if (!out.empty()) out += " AND ";
        out += c;
    }
    return out;
}

// The column order is a contract with session_row_json, which reads by position: six texts, then
// ten integers. User, template and creation time come from the session_created event and are NULL
// without one. If a session has both end events, MAX picks session_expired, the later in the
// alphabet. TRY_CAST turns a malformed number into NULL instead of failing the query, and the
// outer casts bring the sums back to BIGINT, as DuckDB sums BIGINT into a wider type. The text
// ends in WHERE, so conditions must follow.
constexpr const char* kSessionColumns =
    "SELECT session_id, "
    "MIN(CASE WHEN event_type = 'session_created' THEN user_id END), "
    "MIN(CASE WHEN event_type = 'session_created' THEN json_extract_string(payload, '$.template') END), "
    "CAST(MIN(CASE WHEN event_type = 'session_created' THEN timestamp END) AS VARCHAR), "
    "CAST(MAX(timestamp) AS VARCHAR), "
    "MAX(CASE WHEN event_type IN ('session_closed', 'session_expired') THEN event_type END), "
    "COUNT(CASE WHEN event_type = 'turn_end' THEN 1 END), "
    "COUNT(CASE WHEN event_type = 'tool_call' THEN 1 END), "
    "COUNT(CASE WHEN event_type = 'error' THEN 1 END), "
    "COUNT(CASE WHEN event_type = 'tool_result' AND json_extract_string(payload, '$.warning') IS NOT NULL THEN 1 END), "
    "COUNT(CASE WHEN event_type = 'tool_result' AND json_extract_string(payload, '$.success') = 'false' THEN 1 END), "
    "CAST(COALESCE(SUM(CASE WHEN event_type = 'turn_end' THEN "
    "TRY_CAST(json_extract_string(payload, '$.prompt_tokens') AS BIGINT) END), 0) AS BIGINT), "
    "CAST(COALESCE(SUM(CASE WHEN event_type = 'turn_end' THEN "
    "TRY_CAST(json_extract_string(payload, '$.completion_tokens') AS BIGINT) END), 0) AS BIGINT), "
    "COALESCE(MAX(TRY_CAST(json_extract_string(payload, '$.spent_total') AS BIGINT)), 0), "
    "MAX(TRY_CAST(json_extract_string(payload, '$.max_total') AS BIGINT)), "
    "CAST(COALESCE(SUM(CASE WHEN event_type = 'cost' THEN "
    "TRY_CAST(json_extract_string(payload, '$.monetary_micros') AS BIGINT) END), 0) AS BIGINT) "
    "FROM events WHERE ";

// One row of the sessions page; nothing when a column does not read.
std::optional<Json> session_row_json(const duckdb::QueryResult& row) {
    static constexpr const char* kText[] = {"session_id", "user_id", "agent", "created_at", "last_event_at", "end_type"};
    // Parallel to kText. session_id and last_event_at have to be present; a NULL in one of them
    // drops the row.
    static constexpr bool kOptional[] = {false, true, true, true, false, true};
    static constexpr const char* kCounts[] = {"turns",         "tool_calls",        "errors",      "warnings",
                                              "tool_errors",   "prompt_tokens",     "completion_tokens",
                                              "spent_total",   "max_total",         "monetary_micros"};
    Json out = Json::object();
    for (std::size_t c = 0; c < 6; ++c) {
        auto v = row.opt_text(c);
        // The outer optional is empty when the column could not be read, the inner one when it was
        // NULL.
        if (!v || (!kOptional[c] && !*v)) return std::nullopt;
        out[kText[c]] = json_or_null(*v);
    }
    for (std::size_t c = 0; c < 10; ++c) {
        auto v = row.opt_i64(6 + c);
        // The one number that may be NULL, as it has no COALESCE in the statement; it then appears
        // as a JSON null.
        const bool optional = std::string_view(kCounts[c]) == "max_total";
        if (!v || (!optional && !*v)) return std::nullopt;
        out[kCounts[c]] = json_or_null(*v);
    }
    return sorted_json(out);
}

// "[time] #id type payload"; nothing when a column does not read.
std::optional<std::string> event_row_line(const duckdb::QueryResult& row) {
    auto id = row.i64(0);
    auto time = row.text(1);
    auto type = row.text(2);
    auto payload = row.opt_text(3);
    if (!id || !time || !type || !payload) return std::nullopt;
    return "[" + *time + "] #" + std::to_string(*id) + " " + *type + " " +
           truncate_chars(payload->value_or("null"), 400);
}

// Runs two statements with the same conditions, one for the total and one for the page, so that
// the result can say whether more sessions follow.
Result<Outcome, std::string> sessions(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    const std::uint64_t limit = count_arg(args, "limit", 20, 100);
    const std::uint64_t offset = offset_arg(args);
    std::vector<std::string> conditions{"session_id IS NOT NULL"};
    std::vector<std::string> params;
    if (auto agent = string_arg(args, "agent")) {
        // Chooses sessions through a subquery. A direct test on the event rows would leave just
        // the session_created events, and the counts of turns, calls and errors for the session
        // would come out as zero.
        conditions.emplace_back(
            "session_id IN (SELECT session_id FROM events WHERE event_type = 'session_created' AND "
            "json_extract_string(payload, '$.template') = ?)");
        params.push_back(*agent);
    }
    if (flag_arg(args, "only_errors")) {
        // A subquery for the same reason: all events of a session with an error are still counted,
        // not the errors alone.
        conditions.emplace_back("session_id IN (SELECT session_id FROM events WHERE event_type = 'error')");
    }
    if (auto clause = scope_clause(scope)) {
        conditions.push_back(clause->sql);
        params.insert(params.end(), clause->params.begin(), clause->params.end());
    }
    const std::string where = joined(conditions);
    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<Outcome, std::string> {
        auto counted = conn.query("SELECT COUNT(DISTINCT session_id) FROM events WHERE " + where, text_params(params));
        if (!counted) return Err{std::move(counted.error())};
        std::uint64_t total = 0;
        if (counted->next()) {
            // An unreadable count leaves the total at 0.
            if (auto n = counted->i64(0); n && *n > 0) total = static_cast<std::uint64_t>(*n);
        }
        // The counting statement has no placeholders for the page, so limit and offset go into a
        // copy, in the order of LIMIT ? OFFSET ?.
        std::vector<std::string> page_params = params;
        page_params.push_back(std::to_string(limit));
        page_params.push_back(std::to_string(offset));
        auto page = conn.query(std::string(kSessionColumns) + where +
                                   " GROUP BY session_id ORDER BY MAX(timestamp) DESC LIMIT ? OFFSET ?",
                               text_params(page_params));
        if (!page) return Err{std::move(page.error())};
        Json rows = Json::array();
        while (page->next()) {
            if (auto row = session_row_json(*page)) rows.push_back(std::move(*row));
        }
        const std::uint64_t n = rows.size();
        std::string text = std::to_string(n) + " session(s) (newest first):\n";
        for (const auto& row : rows) text += to_json_text(row) + "\n";
        if (n == 0) text += "No sessions matched the filters.";
        // With 45 sessions, offset 20 and 20 rows read, 40 < 45 and the text names offset 40 for
        // the next call. That call gets 5 rows, and 45 < 45 ends the paging.
        const bool has_more = offset + n < total;
        if (has_more) {
            text += "\nShowing " + std::to_string(n) + " of " + std::to_string(total) + " sessions (offset " +
                    std::to_string(offset) + "). Call again with offset=" + std::to_string(offset + n) +
                    " to get the next page.";
        }
        // The rows are moved away here, so the text and the count had to be made from them before.
        Json data = Json{{"has_more", has_more}, {"rows", std::move(rows)}, {"total", total}};
        return Outcome{std::move(text), std::move(data)};
    });
}

Result<Outcome, std::string> events(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    const auto session_id = string_arg(args, "session_id");
    const auto pid = string_arg(args, "pid");
    const auto event_type = string_arg(args, "event_type");
    const auto search = string_arg(args, "search");
    const std::uint64_t limit = count_arg(args, "limit", 50, 500);
    // At least one of the two is needed; this also guarantees a condition for the WHERE. When both
    // are given, an event has to match both.
    if (!session_id && !pid) return Err{std::string("session_id or pid is required")};
    std::vector<std::string> conditions;
    std::vector<std::string> params;
    if (session_id) {
        conditions.emplace_back("session_id = ?");
        params.push_back(*session_id);
    }
    if (pid) {
        conditions.emplace_back("pid = ?");
        params.push_back(*pid);
    }
    if (event_type) {
        conditions.emplace_back("event_type = ?");
        params.push_back(*event_type);
    }
    if (search) {
        // The payload is compared as JSON text, so the search also finds member names. ILIKE
        // ignores case.
        conditions.emplace_back("CAST(payload AS VARCHAR) ILIKE ?");
        params.push_back("%" + *search + "%");
    }
    if (auto clause = scope_clause(scope)) {
        conditions.push_back(clause->sql);
        params.insert(params.end(), clause->params.begin(), clause->params.end());
    }
    // Pushed after the scope's values because LIMIT holds the last placeholder of the statement.
    params.push_back(std::to_string(limit));
    // Ordering by ascending id means the limit keeps the earliest matching events and cuts off the
    // later ones.
    const std::string sql =
        "SELECT id, CAST(timestamp AS VARCHAR), event_type, CAST(payload AS VARCHAR) FROM events WHERE " +
        joined(conditions) + " ORDER BY id ASC LIMIT ?";
    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<Outcome, std::string> {
        auto result = conn.query(sql, text_params(params));
        if (!result) return Err{std::move(result.error())};
        std::vector<std::string> lines;
        while (result->next()) {
            if (auto line = event_row_line(*result)) lines.push_back(std::move(*line));
        }
        std::string text = std::to_string(lines.size()) + " event(s) (oldest first):\n";
        for (const auto& line : lines) text += line + "\n";
        if (lines.empty()) text += "No events matched the filters.";
        return Outcome{std::move(text), std::nullopt};
    });
}

// Turns an error into a failed tool result with an "Error: " prefix, and otherwise passes on both
// the text and the optional structured data.
ToolResult to_result(Result<Outcome, std::string> outcome) {
    if (!outcome) return ToolResult::failure("Error: " + outcome.error());
    ToolResult r = ToolResult::ok(std::move(outcome->text));
    r.data = std::move(outcome->data);
    return r;
}

}  // namespace

// Works out what a caller may see. The admin_templates variable comes first: "*" alone means
// everything, otherwise it is a comma-separated list, so " a, ,b " gives the templates "a" and
// "b". If it is missing or holds no names, the user id limits the caller to their own data. With
// neither there is no scope, and execute_in_context refuses the call.
std::optional<VisibilityScope> derive_scope(const std::optional<TemplateVars>& vars,
                                            const std::optional<std::string>& user_id) {
    if (vars) {
        if (auto it = vars->find("admin_templates"); it != vars->end()) {
            const std::string& value = it->second;
            // Just the whole value counts as the wildcard; in a list such as "*,a" the star is
            // taken as an ordinary template name.
            if (util::trim_unicode(value) == "*") return VisibilityScope{VisibilityScope::All{}};
            std::vector<std::string> names;
            std::size_t start = 0;
            for (;;) {
                const auto comma = value.find(',', start);
                const auto piece = util::trim_unicode(
                    std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!piece.empty()) names.emplace_back(piece);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (!names.empty()) return VisibilityScope{VisibilityScope::Templates{std::move(names)}};
        }
    }
    if (user_id) {
        const auto trimmed = util::trim_unicode(*user_id);
        if (!trimmed.empty()) return VisibilityScope{VisibilityScope::User{std::string(trimmed)}};
    }
    return std::nullopt;
}

// A text argument without surrounding white space. Blank texts and values of other types count as
// absent, so an empty string from the model does not become a filter.
std::optional<std::string> string_arg(const Json& args, std::string_view name) {
    const Json* v = json_member(args, name);
    if (!v || !v->is_string()) return std::nullopt;
    const auto trimmed = util::trim_unicode(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Reads a count and keeps it between 1 and max. With a fallback of 20 and a max of 100, 500 gives
// 100 and 0 gives 1, while -3, 2.5 or the text "5" give 20.
std::uint64_t count_arg(const Json& args, std::string_view name, std::uint64_t fallback, std::uint64_t max) {
    const Json* v = json_member(args, name);
    std::uint64_t n = fallback;
    if (v && v->is_number_unsigned()) {
        n = v->get<std::uint64_t>();
    } else if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
    if (n == 0) n = 1;
    return std::min(n, max);
}

// Counts UTF-8 code points, not bytes, after trimming, and adds an ellipsis when something was
// cut. A text of exactly count characters comes back whole.
std::string truncate_chars(std::string_view text, std::size_t count) {
    const std::string_view trimmed = util::trim_unicode(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        if (chars == count) return std::string(trimmed.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(trimmed);
}

// Limits events to sessions whose creation event has an allowed template or user. Going through
// that event covers the whole session, including events that carry neither value themselves. The
// All scope gives no clause. The values must be bound in the place where the caller adds the
// clause.
std::optional<Clause> scope_clause(const VisibilityScope& scope) {
    if (const auto* t = std::get_if<VisibilityScope::Templates>(&scope.value)) {
        std::string marks;
        for (std::size_t i = 0; i < t->names.size(); ++i) marks += i == 0 ? "?" : ", ?";
        return Clause{"session_id IN (SELECT session_id FROM events WHERE event_type = 'session_created' AND "
                      "json_extract_string(payload, '$.template') IN (" + marks + "))",
                      t->names};
    }
    if (const auto* u = std::get_if<VisibilityScope::User>(&scope.value)) {
        return Clause{"session_id IN (SELECT session_id FROM events WHERE event_type = 'session_created' AND "
                      "user_id = ?)",
                      {u->id}};
    }
    return std::nullopt;
}

Result<duckdb::SharedConnectionPtr, std::string> open_event_store(const TraceToolConfig& config) {
    // Tested before opening so that a server that has not logged yet gets its own message, apart
    // from a store that fails to open.
    if (!platform::path_exists(config.events_db)) {
        return Err{"no event store at " + config.events_db + " \u2014 the server has not written any traces yet"};
    }
    auto opened = duckdb::open_store_connection(config.events_db);
    if (!opened) return Err{"cannot open " + config.events_db + ": " + opened.error()};
    return std::move(*opened);
}

// Sends the call to the configured operation, with the scope passed to each. The operation comes
// from the tool's config and not from the arguments, so the model cannot switch it. An unset one
// means Sessions, matching the schema chosen in definition().
Result<Outcome, std::string> query(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    switch (config.operation.value_or(TraceOperation::Sessions)) {
        case TraceOperation::Sessions:
            return sessions(config, args, scope);
        case TraceOperation::Events:
            return events(config, args, scope);
        case TraceOperation::Transcript:
            return transcript(config, args, scope);
        case TraceOperation::Search:
            return search(config, args, scope);
        case TraceOperation::Process:
            return process(config, args, scope);
        // feedback_stats returns a bare text, so it is wrapped here into an outcome without
        // structured data.
        case TraceOperation::Feedback: {
            auto text = feedback_stats(config, args, scope);
            if (!text) return Err{std::move(text.error())};
            return Outcome{std::move(*text), std::nullopt};
        }
    }
    // Reached just when the value is none of the enumerators.
    return Err{std::string("unknown trace operation")};
}

boost::asio::awaitable<ToolResult> TraceTool::execute(Json args) {
    // The local copy lives in the coroutine frame for as long as the call runs. Nothing is
    // awaited, so the query runs to its end on the thread that resumes the coroutine.
    auto config = config_;
    co_return to_result(query(*config, args, VisibilityScope{}));
}

// The scope is taken from the call's context and not from the arguments, so what the model sends
// cannot change it. Without a scope the call fails before the database or the trace files are
// touched.
boost::asio::awaitable<ToolResult> TraceTool::execute_in_context(ToolContext ctx, Json args, ProgressSink /*progress*/) {
    auto config = config_;
    auto scope = derive_scope(ctx.template_vars, ctx.user_id);
    if (!scope) co_return ToolResult::failure("Error: access denied: no admin visibility scope for this caller");
    co_return to_result(query(*config, args, *scope));
}

}  // namespace corvane::tools::trace_tool

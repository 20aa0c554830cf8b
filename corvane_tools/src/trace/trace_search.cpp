// The trace tool's `search` operation: a ranked search across the
// transcripts of the sessions the caller may see.
#include <algorithm>
#include <cstdio>

#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane_tools/trace/trace_transcript.hpp"
#include "trace/score_text.hpp"

namespace corvane::tools::trace_tool {

namespace {

// Candidate sessions are taken newest first up to this number, so a match in an older session is
// not found. Together with the next constant it bounds the merge: 100 sessions asked for 5 hits
// each give up to 500 messages to sort.
constexpr std::size_t kCandidates = 100;
// Passed as the limit of each per-session search, so one long session cannot fill the whole result
// list.
constexpr std::size_t kHitsPerSession = 5;

// Pairs a message with the session it came from, because hits of different sessions end up in one
// sorted list and the output names the session on each line.
struct Hit {
    std::string session_id;
    StoredMessage message;
};

// The most recently active sessions of the scope, from the event database.
Result<std::vector<std::string>, std::string> event_candidates(const TraceToolConfig& config,
                                                               const VisibilityScope& scope) {
    auto db = open_event_store(config);
    if (!db) return Err{std::move(db.error())};
    // Without this condition GROUP BY would gather the rows lacking a session into a NULL group of
    // their own, which could use up one of the LIMIT places.
    std::string where = "session_id IS NOT NULL";
    duckdb::Params params;
    if (auto clause = scope_clause(scope)) {
        where += " AND " + clause->sql;
        // Placeholders bind by position, so the values of the scope clause have to come before the
        // LIMIT value, whose placeholder stands last in the statement.
        for (const auto& p : clause->params) params.emplace_back(p);
    }
    params.emplace_back(std::to_string(kCandidates));
    // The rows are drained into ids inside the callback, so the query result never outlives the
    // use of the connection.
    return duckdb::locked(**db, [&](duckdb::Connection& conn) -> Result<std::vector<std::string>, std::string> {
        auto result = conn.query("SELECT session_id, MAX(timestamp) AS last_ts FROM events WHERE " + where +
                                     " GROUP BY session_id ORDER BY last_ts DESC LIMIT ?",
                                 params);
        if (!result) return Err{std::move(result.error())};
        std::vector<std::string> ids;
        while (result->next()) {
            if (auto id = result->text(0)) ids.push_back(std::move(*id));
        }
        return ids;
    });
}

// The most recently written session scopes of the message database.
Result<std::vector<std::string>, std::string> message_candidates(const TraceToolConfig& config, MessageStore& store) {
    if (!platform::path_exists(config.messages_db)) {
        return Err{"no message store at " + config.messages_db + " and no event store \u2014 nothing to search"};
    }
    return duckdb::locked(*store.connection(), [&](duckdb::Connection& conn) -> Result<std::vector<std::string>, std::string> {
        // Recency here means the highest message id, not a timestamp. If session A has messages 3
        // and 9 and session B has message 7, A comes first.
        auto result = conn.query(
            "SELECT scope FROM messages WHERE scope LIKE 'session:%' GROUP BY scope ORDER BY MAX(id) DESC LIMIT ?",
            {duckdb::Param(std::to_string(kCandidates))});
        if (!result) return Err{std::move(result.error())};
        std::vector<std::string> ids;
        while (result->next()) {
            auto scope = result->text(0);
            if (!scope) continue;
            if (auto id = session_of_scope(*scope)) ids.push_back(std::move(*id));
        }
        return ids;
    });
}

}  // namespace

// Reverses the "session:" + id form used for message scopes: "session:abc" gives "abc", a scope
// without the prefix gives nullopt, and a bare "session:" gives an empty id rather than nullopt.
std::optional<std::string> session_of_scope(std::string_view scope) {
    constexpr std::string_view kPrefix = "session:";
    if (!scope.starts_with(kPrefix)) return std::nullopt;
    return std::string(scope.substr(kPrefix.size()));
}

// Collects candidate sessions, searches each one's messages separately, then merges, sorts and
// trims the hits into one text. Visibility is enforced only through the candidate list; the loop
// over it checks nothing further, so a new source of candidates must already be restricted to the
// scope.
Result<Outcome, std::string> search(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope) {
    const auto query_text = string_arg(args, "query");
    if (!query_text) return Err{std::string("query is required")};
    const std::uint64_t limit = count_arg(args, "limit", 10, 100);
    auto store = open_message_store(config);
    if (!store) return Err{std::move(store.error())};

    std::vector<std::string> candidates;
    // A failing event store is logged and leaves the list empty instead of ending the call, so the
    // fallback below still gets its chance.
    if (auto found = event_candidates(config, scope)) {
        candidates = std::move(*found);
    } else {
        log::warn(kLogTarget, "trace_tool: event store unavailable: " + found.error(), {{"message", found.error()}});
    }
    // The message database is asked without a user or template filter, so it may stand in only for
    // a caller who sees everything. A narrower scope with no candidates goes on with an empty list
    // and reports zero matches.
    if (candidates.empty() && std::holds_alternative<VisibilityScope::All>(scope.value)) {
        auto listed = message_candidates(config, **store);
        if (!listed) return Err{std::move(listed.error())};
        candidates = std::move(*listed);
    }

    std::vector<Hit> hits;
    for (const auto& id : candidates) {
        const std::string message_scope = "session:" + id;
        auto found = (*store)->search(message_scope, *query_text, kHitsPerSession);
        // One session that cannot be searched is logged and skipped, so the hits of the others are
        // still returned.
        if (!found) {
            log::warn(kLogTarget, "trace_tool: transcript search failed", {{"scope", message_scope}, {"error", found.error()}});
            continue;
        }
        for (auto& m : keep_positive_scores(std::move(*found))) hits.push_back({id, std::move(m)});
    }
    // Higher scores come first and equal scores put the later created_at first. When both are
    // equal the stable sort keeps the candidate order, so the more recently active session leads.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.message.score != b.message.score) return a.message.score > b.message.score;
        return a.message.created_at > b.message.created_at;
    });
    // Trimming has to follow the sort, otherwise good hits from later candidates would be lost.
    // The cast cannot narrow the value, since limit is smaller than hits.size() here.
    if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));

    // The count is taken after trimming: 37 hits with a limit of 10 are announced as 10.
    std::string text = std::to_string(hits.size()) + " transcript match(es) for \"" + *query_text + "\" (best first):\n";
    for (const auto& h : hits) {
        const StoredMessage& m = h.message;
        const std::string kind = m.kind.empty() || m.kind == "message" ? std::string() : " [" + m.kind + "]";
        text += "[" + m.created_at + "] session " + h.session_id + " " + m.role + kind + " (score " +
                score_text(m.score) + "): " + message_text(m, 300) + "\n";
    }
    if (hits.empty()) text += "No transcript messages matched the query.";
    return Outcome{std::move(text), std::nullopt};
}

}  // namespace corvane::tools::trace_tool

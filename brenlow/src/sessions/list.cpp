// The session list: a page of stored history, the live sessions, and the
// sessions per agent template, all filtered by the caller's templates.
#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/sessions/sessions.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/values/services.hpp"

namespace brenlow::sessions {

using corvane::SessionHistoryRow;

namespace {

// `total` is the database's count for the same filter, not the size of `rows`; `truncated` says
// that more rows follow this page.
struct HistoryPage {
    std::vector<SessionHistoryRow> rows;
    bool truncated = false;
    std::int64_t total = 0;
};

// Picks one of three queries: the named template, everything for a caller without a template list,
// or the caller's own templates. A named template the caller may not see gives an empty page with
// total 0, not an error.
HistoryPage read_history(const corvane::EventDb& db, const ListRequest& req) {
    HistoryPage page;
    const auto& wanted = req.template_name;
    const auto& allowed = req.principal.templates;
    if (wanted && !server::permits_template(req.principal, *wanted)) return page;

    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // One row more than asked for shows whether another page follows: with a limit of 50, 51 rows
    // are fetched, and if all 51 come back the last is dropped and `truncated` is set.
    const auto fetch = static_cast<std::int64_t>(req.limit + 1);  // the limit is at most 1000
    // The offset is unsigned and comes from the request; without the cap a value above the signed
    // maximum would turn negative in the cast.
    const auto offset = static_cast<std::int64_t>(std::min(req.offset, kMax));
    corvane::Result<std::vector<SessionHistoryRow>> rows = std::vector<SessionHistoryRow>{};
    if (wanted) {
        rows = db.list_sessions_for_template(*wanted, fetch, offset);
        page.total = db.count_sessions_for_template(*wanted);
    } else if (!allowed) {
        rows = db.list_sessions(fetch, offset);
        page.total = db.count_sessions();
    } else {
        rows = db.list_sessions_for_templates(*allowed, fetch, offset);
        page.total = db.count_sessions_for_templates(*allowed);
    }
    // A failed read leaves no rows and `truncated` false, but the total counted above is still
    // reported.
    if (!rows.ok()) return page;
    page.rows = std::move(rows.value());
    if (page.rows.size() > req.limit) {
        page.truncated = true;
        page.rows.resize(req.limit);
    }
    return page;
}

void sort_newest_first(std::vector<SessionSummary>& list) {
    // Entries with the same creation time keep the order in which they were added.
    std::stable_sort(list.begin(), list.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.created_at > b.created_at; });
}

// Live sessions per template over the kernel's template names, then the
// templates seen only on the history page, most sessions first.
std::vector<AgentSessionCount> agent_counts(const std::vector<std::string>& template_names,
                                            const std::vector<corvane::Session>& live,
                                            const std::vector<SessionHistoryRow>& rows,
                                            const server::Principal& principal) {
    std::unordered_map<std::string, std::uint64_t> live_counts, history_counts;
    std::vector<std::string> history_order;
    for (const auto& s : live) ++live_counts[s.template_name];
    for (const auto& r : rows) {
        if (r.template_name.empty()) continue;
        // The old count is 0 only at a name's first row, so each name enters `history_order` once,
        // in page order. That order later decides between equal totals.
        if (history_counts[r.template_name]++ == 0) history_order.push_back(r.template_name);
    }
    // Reads a count and removes it, so a template reported by the first loop below is not reported
    // again by the second.
    auto take = [](std::unordered_map<std::string, std::uint64_t>& counts, const std::string& name) {
        std::optional<std::uint64_t> n;
        if (auto it = counts.find(name); it != counts.end()) {
            n = it->second;
            counts.erase(it);
        }
        return n;
    };

    std::vector<AgentSessionCount> agents;
    for (const auto& name : template_names) {
        if (!server::permits_template(principal, name)) continue;
        const std::uint64_t sessions = take(live_counts, name).value_or(0);
        // The total is the number of rows on this page, not in the whole history. Without any such
        // row the live count stands in: 3 live sessions and no rows give 3 and 3.
        const std::uint64_t total = take(history_counts, name).value_or(sessions);
        agents.push_back({name, sessions, total});
    }
    std::vector<AgentSessionCount> history_only;
    for (const auto& name : history_order) {
        auto total = take(history_counts, name);
        // The count is gone when the first loop already listed this template.
        if (!total) continue;
        history_only.push_back({name, take(live_counts, name).value_or(0), *total});
    }
    std::stable_sort(history_only.begin(), history_only.end(),
                     [](const AgentSessionCount& a, const AgentSessionCount& b) { return a.total > b.total; });
    agents.insert(agents.end(), history_only.begin(), history_only.end());
    return agents;
}

}  // namespace

// The limit and offset page only the stored history; the live sessions that pass the filters are
// all returned. A session both live and on the page appears once, under `sessions`, and its row
// only adds counters there.
SessionList build_session_list(const sessions::Services& state, const ListRequest& req,
                               const std::vector<std::string>& template_names) {
    SessionList out;
    HistoryPage page;
    if (state.event_db) page = read_history(*state.event_db, req);
    out.history_truncated = page.truncated;
    out.history_total = page.total;

    std::vector<corvane::Session> live;
    for (auto& s : state.session_table->list()) {
        if (!server::permits_template(req.principal, s.template_name)) continue;
        if (req.template_name && s.template_name != *req.template_name) continue;
        live.push_back(std::move(s));
    }

    out.agents = agent_counts(template_names, live, page.rows, req.principal);

    // The keys and pointers refer into `page.rows`, as do those in `finished` below, so that
    // vector must not be changed or moved from until the summaries are built.
    std::unordered_map<std::string_view, const SessionHistoryRow*> rows_by_id;
    for (const auto& r : page.rows) rows_by_id.emplace(r.session_id, &r);
    // Built from the copy of the session table taken above, so a session that ends meanwhile still
    // counts as live in this answer and is not listed twice.
    std::unordered_set<std::string> live_ids;
    for (const auto& s : live) {
        live_ids.insert(s.session_id);
        auto row = rows_by_id.find(s.session_id);
        out.sessions.push_back(live_summary(*state.processes, s, row == rows_by_id.end() ? nullptr : row->second));
    }
    sort_newest_first(out.sessions);

    // The stored messages of every finished session of the page, in one reading.
    // They lie within the page's time: from its first creation to its last
    // event (an end open where a session's is unknown).
    std::vector<const SessionHistoryRow*> finished;
    std::vector<std::string> scopes;
    // An empty bound means open. The flags are needed because the loop alone loses an unknown
    // time: after an empty creation time, the next row finds `from` empty and fills it with its
    // own.
    corvane::TimeBounds span;
    bool creation_unknown = false, end_unknown = false;
    for (const auto& r : page.rows)
        if (!live_ids.count(r.session_id)) {
            finished.push_back(&r);
            scopes.push_back("session:" + r.session_id);
            creation_unknown |= r.created_at.empty();
            end_unknown |= r.last_event_at.empty();
            if (span.from.empty() || r.created_at < span.from) span.from = r.created_at;
            if (r.last_event_at > span.to) span.to = r.last_event_at;
        }
    // Cleared only after the loop, when no later row can set the bound again. One unknown time
    // opens that end for the whole page, since a narrower span could cut off that session's
    // messages.
    if (creation_unknown) span.from.clear();
    if (end_unknown) span.to.clear();
    // Digests are matched to `finished` by index. Default ones stay in place when there is no
    // store, the read fails or the number returned differs, so the history is still listed.
    std::vector<corvane::ScopeDigest> digests(finished.size());
    if (state.message_store && !scopes.empty())
        if (auto read = state.message_store->digests(scopes, kPreviewChars, span);
            read.ok() && read.value().size() == scopes.size())
            digests = std::move(read.value());
    for (std::size_t i = 0; i < finished.size(); ++i) out.history.push_back(history_summary(*finished[i], digests[i]));
    // Sorting comes last because the pairing by index above relies on the order of the page.
    sort_newest_first(out.history);
    return out;
}

}  // namespace brenlow::sessions

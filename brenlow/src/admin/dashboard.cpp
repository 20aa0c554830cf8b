/*
 * Gathers the figures of the admin dashboard and answers them as JSON. collect_dashboard reads the
 * live kernel state first, then passes the event database queries and the host reading to
 * run_blocking, and adds settings and notices last. The caller's template list steers it: without
 * a list everything counts, with one the processes, sessions, templates, budget groups, activity
 * series and config problems are narrowed to it. Host figures, uptime and store notices are the
 * same for both kinds of caller.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/admin/dashboard.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::admin {
namespace {

using boost::asio::awaitable;
using corvane::UsageBucket;

// An empty list matches no name, so a caller with an empty list is restricted to nothing, unlike a
// caller with no list at all.
bool in_list(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct StoredFigures {
    std::vector<UsageBucket> series;
    std::int64_t total_sessions = 0;
};

// The activity series and the recorded sessions, all of them or those of the
// listed templates. A failed usage query leaves the series empty.
StoredFigures stored_figures(const corvane::EventDb& db, const std::optional<std::vector<std::string>>& templates) {
    StoredFigures out;
    auto series = templates ? db.usage_timeline_for_templates(*templates, kBucketCount, kBucketSecs)
                            : db.usage_timeline(kBucketCount, kBucketSecs);
    if (series) out.series = std::move(*series);
    out.total_sessions = templates ? db.count_sessions_for_templates(*templates) : db.count_sessions();
    return out;
}

}  // namespace

DashboardSettings dashboard_settings(const admin::Services& state) {
    DashboardSettings s;
    s.version = std::string(kVersion);
    s.provider_model = state.provider.model;
    s.provider_base_url = state.provider.base_url;
    s.concurrency_limit = state.kernel_config.concurrency_limit;
    s.session_ttl_secs = state.kernel_config.session_ttl_secs;
    s.live_reload = state.kernel_config.live_reload;
    // Enabled follows from the token set being present, not from its size: a set that is present
    // but empty reports true with a count of 0.
    s.admin_auth_enabled = state.admin_tokens.has_value();
    s.admin_token_count = state.admin_tokens ? state.admin_tokens->size() : 0;
    s.web_login_enabled = !state.users.empty();
    s.web_user_count = state.users.size();
    return s;
}

awaitable<DashboardStats> collect_dashboard(const admin::Services& state, server::Principal principal,
                                                          DashboardHost& host) {
    const std::optional<std::vector<std::string>>& list = principal.templates;
    DashboardStats stats;

    for (const auto& pid : state.processes->keys()) {
        // The callback both counts the process and returns its spent tokens, so an empty result
        // adds to neither figure. A process the caller may not see returns 0 before the count is
        // raised. Both returns spell out std::uint64_t because a lambda's deduced return type must
        // be the same in each.
        auto seen = state.processes->with_shared(pid, [&](const corvane::Process& p) {
            if (!server::permits_template(principal, server::template_of_process(p.name))) return std::uint64_t{0};
            ++stats.active_processes;
            return std::uint64_t{p.budget.spent_total};
        });
        stats.live_spent_tokens += seen.value_or(0);
    }

    if (!list) {
        stats.active_sessions = state.sessions->size();
    } else {
        for (const auto& session : state.sessions->list())
            if (in_list(*list, session.template_name)) ++stats.active_sessions;
    }

    std::vector<std::string> names = co_await state.templates->names();
    for (const auto& name : names)
        if (!list || in_list(*list, name)) ++stats.agent_templates;

    // A restricted caller counts only the groups that its templates name.
    std::set<std::string> allowed;
    // Turns template names into budget group labels. A template that is not found or names no
    // group adds nothing, and the set keeps a label once when several templates share it.
    if (list) {
        for (const auto& name : *list) {
            std::optional<corvane::AgentConfig> tpl = co_await state.templates->get(name);
            if (tpl && tpl->budget_group) allowed.insert(*tpl->budget_group);
        }
    }
    // Stays empty when no group is visible, and budget_spent_since is then left unset. Otherwise
    // the earliest start wins: groups counting since March and since May, with 100 and 50 spent,
    // report 150 since March.
    std::optional<corvane::platform::UtcTime> oldest;
    for (const auto& group : state.budgets->list_groups()) {
        if (list && !allowed.contains(group->label())) continue;
        ++stats.budget_groups;
        stats.budget_spent_total += group->budget().spent_total;
        if (!oldest || group->since() < *oldest) oldest = group->since();
    }
    if (oldest) stats.budget_spent_since = corvane::util::format_rfc3339(*oldest);

    if (state.event_db) {
        auto db = state.event_db;
        // The query takes its own copies of the database pointer and the list, so it leans on
        // nothing in the coroutine's frame.
        auto query = [db, list] { return stored_figures(*db, list); };
        StoredFigures stored = co_await server::run_blocking(std::move(query));
        stats.series = std::move(stored.series);
        stats.total_sessions = stored.total_sessions;
    }

    // The host is captured by reference, which holds because the coroutine waits for the call to
    // end before it goes on.
    auto read_host = [&host] {
        // A dead-letter file the operator removed takes its notice along.
        corvane::duckdb::follow_dead_letter_files();
        return host.read();
    };
    const DashboardHost::Reading reading = co_await server::run_blocking(std::move(read_host));
    stats.system = reading.system;
    stats.settings = dashboard_settings(state);
    // Where the provider runs is shown to administrators only.
    if (list) stats.settings.provider_base_url.clear();
    stats.uptime_secs = reading.uptime_secs;
    stats.series_bucket_secs = kBucketSecs;
    // Must come after the host reading above, which lets the notices follow the dead-letter files;
    // read earlier, the notice of a removed file would still be listed.
    for (const auto& notice : corvane::duckdb::store_notices()) stats.store_problems.push_back(corvane::duckdb::describe(notice));
    // A restricted caller sees the files of its own agents.
    for (auto& problem : state.templates->load_record().problems) {
        // A problem that names no agents is shown to unrestricted callers only, since any_of over
        // an empty range is false.
        const bool own = !list || std::any_of(problem.agents.begin(), problem.agents.end(),
                                              [&](const std::string& a) { return in_list(*list, a); });
        if (own) stats.config_problems.push_back(std::move(problem));
    }
    co_return stats;
}

awaitable<listener::HttpResponse> dashboard(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    server::Principal principal = ctx.principal_or_anonymous();
    DashboardHost& host = process_host();
    // The services are passed on by reference; the shared pointer held by this coroutine keeps
    // them alive until the figures are in.
    DashboardStats stats = co_await collect_dashboard(*services, std::move(principal), host);
    co_return server::json_response(server::http::status::ok, stats);
}

}  // namespace brenlow::admin

/*
 * Builds the budgets answer: one row per visible process and one per visible budget group, with
 * spending and recent token rates. Group names and rates are awaited first; the rest runs without
 * suspending. Process rows come before group rows, because the groups take their process counts
 * and summed rates from them. Both lists are sorted by spending, but only the processes are cut to
 * the requested page.
 */
#include "brenlow/admin/budgets.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "brenlow/server/blocking.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/event_db/event_db.hpp"

namespace brenlow::admin {
namespace {

using boost::asio::awaitable;
using corvane::Budget;
using corvane::BudgetGroupId;
using corvane::Process;
using server::PageQuery;

std::string group_id_text(const BudgetGroupId& id) { return "bg-" + id.short_str(); }

// The values are given by position, so their order must follow the fields of BudgetTemplateInfo.
// No budget gives no info, which the JSON shows as null.
std::optional<BudgetTemplateInfo> template_info(const std::optional<Budget>& b) {
    if (!b) return std::nullopt;
    return BudgetTemplateInfo{b->bucket.refill_per_sec, b->bucket.capacity, b->max_total};
}

// The account fields that process and group rows share.
template <class Row>
void fill_account(Row& row, const Budget& b) {
    // Does not set `exhausted`, which only group and user rows carry; the group code sets it after
    // this call.
    row.max_per_turn = b.max_per_turn;
    row.bucket_tokens = b.bucket.available();
    row.bucket_capacity = b.bucket.capacity;
    row.refill_per_sec = b.bucket.refill_per_sec;
    row.spent_total = b.spent_total;
    row.max_total = b.max_total;
    row.prompt_tokens = b.prompt_tokens;
    row.completion_tokens = b.completion_tokens;
    row.cached_tokens = b.cached_tokens;
}

UserBucketInfo user_row(const std::string& key, const Budget& b) {
    UserBucketInfo row;
    row.user_key = key;
    row.bucket_tokens = b.bucket.available();
    row.bucket_capacity = b.bucket.capacity;
    row.refill_per_sec = b.bucket.refill_per_sec;
    row.spent_total = b.spent_total;
    row.max_total = b.max_total;
    row.exhausted = b.exhausted();
    return row;
}

// Highest `spent_total` first; equal rows keep their order.
template <class Row>
void sort_by_spent(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.spent_total > b.spent_total; });
}

// The budget groups that the templates of a restricted caller name.
awaitable<std::set<std::string>> allowed_group_names(corvane::TemplateShelf& templates, const server::Principal& principal) {
    std::set<std::string> allowed;
    // An unrestricted caller also gets an empty set, so the caller must test principal.templates
    // before taking empty to mean that nothing is allowed.
    if (!principal.templates) co_return allowed;
    for (const auto& name : *principal.templates) {
        std::optional<corvane::AgentConfig> tpl = co_await templates.get(name);
        // Names without a stored template, and templates without a budget group, add nothing.
        if (tpl && tpl->budget_group) allowed.insert(*tpl->budget_group);
    }
    co_return allowed;
}

// Tokens of each process's `budget_consumed` events in the window, by the
// display form of its pid; empty without an event database or when the
// query fails.
awaitable<std::map<std::string, std::uint64_t>> rate_map(const admin::Services& state) {
    std::map<std::string, std::uint64_t> rates;
    if (!state.event_db) co_return rates;
    auto db = state.event_db;
    auto query = [db] { return db->budget_usage_by_pid(static_cast<std::int64_t>(kWindowSecs)); };
    auto rows = co_await server::run_blocking(std::move(query));
    if (!rows) {
        // A failed query only costs the rates: the answer is still built, and its rows keep their
        // initial rate.
        corvane::log::warn(kBudgetsLogTarget, "budget rate query failed", {{"error", rows.error()}});
        co_return rates;
    }
    for (const auto& row : *rows) rates[row.pid] = row.tokens;
    co_return rates;
}

// What a process row needs, copied while the entry is read.
struct ProcessCopy {
    std::string name;
    std::string state;
    Budget budget;
    std::optional<BudgetGroupId> group;
    std::uint64_t cost_micros = 0;
    std::uint64_t tool_calls = 0;
};

ProcessCopy copy_of(const Process& p) {
    // Filled by position, so a change in the order of ProcessCopy's fields must be repeated here.
    return ProcessCopy{p.name,          p.state.to_string(), p.budget, p.budget_group, p.cost_tracker.monetary_micros,
                       p.cost_tracker.tool_call_count};
}

}  // namespace

awaitable<BudgetsResponse> collect_budgets(const admin::Services& state, server::Principal principal, PageQuery page) {
    const std::set<std::string> allowed = co_await allowed_group_names(*state.templates, principal);
    const std::map<std::string, std::uint64_t> rates = co_await rate_map(state);

    // Processes, with the number of visible processes per group name.
    std::vector<ProcessBudgetInfo> processes;
    // Counts only processes that pass the permission test below, so a restricted caller's group
    // counts leave out other processes.
    std::map<std::string, std::uint64_t> group_counts;
    for (const auto& pid : state.processes->keys()) {
        // The keys were listed earlier, so a process may be gone by now; it then yields no copy
        // and is skipped.
        auto copy = state.processes->with_shared(pid, copy_of);
        if (!copy || !server::permits_template(principal, server::template_of_process(copy->name))) continue;
        ProcessBudgetInfo row;
        row.pid = pid.hyphenated();
        row.name = copy->name;
        row.state = copy->state;
        if (copy->group) {
            // When the group can no longer be found, the row keeps no group and is counted under
            // none.
            if (auto group = state.budgets->group(*copy->group)) {
                row.group = group->label();
                ++group_counts[group->label()];
            }
        }
        fill_account(row, copy->budget);
        row.cost_micros = copy->cost_micros;
        row.tool_calls = copy->tool_calls;
        // The rates are keyed by the short form of the pid, while the row shows the hyphenated
        // one. Looking up row.pid here would miss them.
        if (auto it = rates.find(pid.short_str()); it != rates.end()) row.rate_tokens_per_window = it->second;
        processes.push_back(std::move(row));
    }

    // Groups: a restricted caller sees those its templates name and those its
    // processes use.
    std::vector<BudgetGroupInfo> groups;
    for (const auto& listed : state.budgets->list_groups()) {
        const std::string label = listed->label();
        const BudgetGroupId id = listed->id();
        // One copy serves both the account fields and `exhausted`, so they describe the same
        // moment.
        const Budget own = listed->budget();
        // For a restricted caller, a group passes if either a permitted template names it or a
        // visible process uses it. An unrestricted caller sees every listed group.
        if (principal.templates && !allowed.contains(label) && !group_counts.contains(label)) continue;
        BudgetGroupInfo row;
        row.id = group_id_text(id);
        row.label = label;
        fill_account(row, own);
        row.exhausted = own.exhausted();
        if (auto it = group_counts.find(label); it != group_counts.end()) row.processes = it->second;
        // Sums over all visible processes, not just the page, so this must run before the rows are
        // moved out below. A process without a group matches no label.
        for (const auto& p : processes)
            if (p.group == label) row.rate_tokens_per_window += p.rate_tokens_per_window;
        // The group is looked up again by id for its user accounts and templates. If it is gone by
        // now, those fields keep their initial values.
        if (auto group = state.budgets->group(id)) {
            for (const auto& [key, account] : group->user_budgets()) {
                row.user_spent_total = static_cast<std::uint32_t>(row.user_spent_total + account.spent_total);
                row.users.push_back(user_row(key, account));
            }
            row.user_buckets = row.users.size();
            sort_by_spent(row.users);
            row.per_user = template_info(group->per_user());
            row.per_session = template_info(group->per_session());
            row.since = corvane::util::format_rfc3339(group->since());
            row.spending_kept = state.budgets->spending_store() != nullptr;
        }
        groups.push_back(std::move(row));
    }

    BudgetsResponse out;
    // The number of visible processes before paging, so a client can tell how many pages there
    // are.
    out.processes_total = processes.size();
    sort_by_spent(processes);
    // Clamped so that no offset or limit leaves the list, and offset plus limit is never added
    // unchecked. With 10 rows, offset 8 and limit 5 give rows 8 to 10, end excluded; offset 50
    // gives 10 to 10, an empty page.
    const std::uint64_t begin = std::min<std::uint64_t>(page.offset, processes.size());
    const std::uint64_t end = begin + std::min<std::uint64_t>(page.limit, processes.size() - begin);
    out.processes.assign(std::make_move_iterator(processes.begin() + static_cast<std::ptrdiff_t>(begin)),
                         std::make_move_iterator(processes.begin() + static_cast<std::ptrdiff_t>(end)));
    sort_by_spent(groups);
    out.groups = std::move(groups);
    co_return out;
}

awaitable<listener::HttpResponse> list_budgets(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    // A query that cannot be read is answered with its own error response before any budget is
    // collected.
    if (!query) co_return query.error();
    const PageQuery page = server::read_page_query(*query, kDefaultLimit);
    server::Principal principal = ctx.principal_or_anonymous();
    BudgetsResponse body = co_await collect_budgets(*services, std::move(principal), page);
    co_return server::json_response(server::http::status::ok, body);
}

}  // namespace brenlow::admin

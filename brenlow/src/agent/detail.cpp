// GET /v1/agents/:pid: the detail of one agent template.
#include <algorithm>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/agent/agent.hpp"
#include "brenlow/bench/agent_dir.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "brenlow/config/source.hpp"
#include "corvane/async/rw_lock.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/event_db/event_db.hpp"

namespace brenlow::agent {

using boost::asio::awaitable;
using listener::HttpResponse;
using listener::http::status;

namespace {

bool of_template(std::string_view process_name, std::string_view template_name) {
    if (!process_name.starts_with(template_name)) return false;
    return process_name.size() == template_name.size() || process_name[template_name.size()] == '#';
}

AgentProcessRow process_row(const corvane::Process& p) {
    AgentProcessRow row;
    row.pid = p.pid.hyphenated();
    row.name = p.name;
    row.state = p.state.to_string();
    row.spent_total = p.budget.spent_total;
    row.max_per_turn = p.budget.max_per_turn;
    row.max_total = p.budget.max_total;
    row.monetary_micros = p.cost_tracker.monetary_micros;
    row.tool_call_count = p.cost_tracker.tool_call_count;
    row.tools = p.tools.size();
    row.context_tokens = p.context.estimated_tokens();
    if (p.parent) row.parent = p.parent->short_str();
    row.children = p.children.size();
    return row;
}

// What the detail reads from disk and from the event database.
struct StoredFacts {
    std::string config_dir;
    std::vector<BenchScenarioRow> bench;
    corvane::SessionTotals stats;
    std::vector<corvane::UsageBucket> series;
    FeedbackCounts feedback;
};

StoredFacts read_stored(const std::filesystem::path& agents_dir, const std::string& name,
                        const std::shared_ptr<corvane::EventDb>& db) {
    StoredFacts facts;
    facts.config_dir = bench::find_agent_dir(agents_dir, name).value_or("");
    facts.bench = list_bench_scenarios(agents_dir, facts.config_dir, name);
    if (!db) return facts;
    if (auto t = db->session_totals_for_template(name)) facts.stats = *t;
    if (auto series = db->usage_timeline_for_template(name, kSeriesBuckets, kSeriesBucketSecs))
        facts.series = std::move(*series);
    // Only this template's votes are counted.
    if (auto votes = db->feedback_by_template({name})) {
        for (const auto& row : *votes)
            if (row.key == name) {
                facts.feedback = {row.likes, row.dislikes};
                break;
            }
    }
    return facts;
}

std::optional<BudgetGroupRow> group_row(const corvane::BudgetBook& budgets, const std::string& label,
                                                      std::size_t process_count) {
    for (const auto& group : budgets.list_groups()) {
        if (!group || group->label() != label) continue;
        const corvane::Budget b = group->budget();
        BudgetGroupRow row;
        row.label = group->label();
        row.spent_total = b.spent_total;
        row.max_total = b.max_total;
        row.bucket_tokens = b.bucket.available();
        row.bucket_capacity = b.bucket.capacity;
        row.refill_per_sec = b.bucket.refill_per_sec;
        row.exhausted = b.exhausted();
        row.processes = process_count;
        return row;
    }
    return std::nullopt;
}

awaitable<std::vector<ToolRow>> tool_rows(corvane::ToolCatalog& tools,
                                                        const std::vector<std::string>& names) {
    std::vector<ToolRow> rows;
    {
        auto registry = co_await tools.read();
        for (const auto& name : names) {
            auto it = registry->find(name);
            if (it == registry->end()) continue;
            const auto& d = it->second.definition;
            rows.push_back({d.name, d.description, corvane::config::value_or_null(d.parameters)});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    co_return rows;
}

// The problem of the agent's own file first, else the first of the tool
// and hook files it lists.
std::optional<corvane::config::ConfigProblem> own_reload_problem(const corvane::config::ConfigLoadRecord& record,
                                                                 const std::string& name) {
    std::optional<corvane::config::ConfigProblem> found;
    for (const auto& p : record.problems) {
        if (std::find(p.agents.begin(), p.agents.end(), name) == p.agents.end()) continue;
        if (p.kind == corvane::config::ConfigFileKind::Agent) return p;
        if (!found) found = p;
    }
    return found;
}

// "agents/x/agent.yaml did not read (line 2: ...)".
std::string reload_problem_text(const corvane::config::ConfigProblem& p) {
    return p.file + " did not read (" + (p.line ? "line " + std::to_string(p.line) + ": " : std::string()) + p.error +
           ")";
}

}  // namespace

std::vector<AgentProcessRow> process_rows(const corvane::ProcessTable& processes,
                                                        const std::string& template_name) {
    std::vector<AgentProcessRow> rows;
    for (const auto& pid : processes.keys()) {
        auto row = processes.with_shared(pid, [&](const corvane::Process& p) -> std::optional<AgentProcessRow> {
            if (!of_template(p.name, template_name)) return std::nullopt;
            return process_row(p);
        });
        if (row && *row) rows.push_back(std::move(**row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.spent_total > b.spent_total; });
    return rows;
}

awaitable<HttpResponse> get_agent(std::shared_ptr<const agent::Services> services, server::RequestContext& ctx) {
    const std::string name = ctx.params["pid"];
    if (!server::permits_template(ctx.principal_or_anonymous(), name))
        co_return server::error_body(status::forbidden, "access denied for this template");
    std::optional<corvane::AgentConfig> config = co_await services->templates->get(name);
    if (!config) {
        // An agent whose file never read: the answer says why it is missing.
        if (auto unread = services->templates->unread_agent(name))
            co_return server::error_body(status::not_found, "template not found: " + reload_problem_text(*unread));
        co_return server::error_body(status::not_found, "template not found");
    }

    std::filesystem::path config_root = "config";
    if (services->config_source) {
        auto info = co_await services->config_source->read();
        config_root = info->root;
    }
    const std::filesystem::path agents_dir = config_root / "agents";

    AgentDetail detail;
    detail.name = name;
    detail.config = corvane::Json::parse(config->write_json());
    detail.processes = process_rows(*services->processes, name);

    auto db = services->event_db;
    auto read = [agents_dir, name, db] { return read_stored(agents_dir, name, db); };
    StoredFacts stored = co_await server::run_blocking(std::move(read));
    detail.config_dir = std::move(stored.config_dir);
    detail.stats = stored.stats;
    detail.series = std::move(stored.series);
    detail.series_bucket_secs = kSeriesBucketSecs;
    if (config->budget_group) detail.budget_group = group_row(*services->budgets, *config->budget_group, detail.processes.size());
    detail.tools = co_await tool_rows(*services->tools, config->tools);
    detail.hooks = config->hooks;
    detail.bench = std::move(stored.bench);
    detail.feedback = stored.feedback;
    detail.reload_problem = own_reload_problem(services->templates->load_record(), name);
    co_return server::json_response(status::ok, detail);
}

}  // namespace brenlow::agent

// The agents API: list, start and kill kernel processes directly.
#include <algorithm>
#include <set>
#include <vector>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/sessions/agents.hpp"
#include "corvane/api/request_bodies.hpp"
#include "brenlow/sessions/bodies.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::sessions {

using boost::asio::awaitable;
using listener::HttpResponse;
using listener::http::status;

namespace {

// Whether `principal` may see the process `pid` (one that is gone counts as
// of no template).
bool visible_to(const corvane::ProcessTable& processes, const server::Principal& principal, const corvane::Pid& pid) {
    // A principal without a template list is unrestricted, and sees even a pid that is gone, since
    // no lookup is made.
    if (!principal.templates) return true;
    return processes
        .with_shared(pid,
                     [&](const corvane::Process& p) {
                         return server::permits_template(principal, server::template_of_process(p.name));
                     })
        .value_or(false);
}

// Whether the tree under `root` holds a process that `principal` may not
// see: a tree that crosses templates is not a limited operator's to kill.
bool tree_crosses_templates(const corvane::ProcessTable& processes, const server::Principal& principal,
                            const corvane::Pid& root) {
    if (!principal.templates) return false;
    // Each pid is entered once, so the walk ends even if the child lists change or repeat a pid
    // meanwhile. The root is entered unchecked: its own template is the caller's to test.
    std::set<corvane::Pid> seen{root};
    std::vector<corvane::Pid> next{root};
    while (!next.empty()) {
        const corvane::Pid at = next.back();
        next.pop_back();
        // The child list is copied out so that the entry is released before visible_to looks up
        // other entries.
        const auto children = processes.with_shared(at, [](const corvane::Process& p) { return p.children.to_vector(); });
        if (!children) continue;
        for (const auto& child : *children) {
            if (!seen.insert(child).second) continue;
            // A child that is gone would count as hidden in visible_to and so block the kill; it
            // is skipped instead.
            if (!processes.contains(child)) continue;
            if (!visible_to(processes, principal, child)) return true;
            next.push_back(child);
        }
    }
    return false;
}

// Whether a row carries its welcome text: every row without a `model` key,
// else the process named `model` or `model` and "#".
bool shows_welcome(std::string_view name, const std::optional<std::string>& model) {
    if (!model) return true;
    if (!name.starts_with(*model)) return false;
    // The prefix alone is too wide: the model "coder" fits "coder" and "coder#2", but not
    // "coder2".
    return name.size() == model->size() || name[model->size()] == '#';
}

// Copies all it needs out of the process, so the row stays valid after the table entry is
// released. The process's own pid is written in full, its parent and children in the short form.
AgentInfo agent_info(const corvane::Process& p, bool with_welcome) {
    AgentInfo info;
    info.pid = p.pid.hyphenated();
    info.name = p.name;
    info.state = p.state.to_string();
    info.tools = p.tools;
    info.instructions = p.instructions;
    info.budget = {p.budget.max_per_turn, p.budget.spent_total, p.budget.max_total};
    if (p.budget_group) info.budget_group = "bg-" + p.budget_group->short_str();
    info.cost_tracker = {p.cost_tracker.monetary_micros, p.cost_tracker.token_surcharge,
                         p.cost_tracker.tool_call_count};
    if (p.parent) info.parent = p.parent->short_str();
    for (const auto& child : p.children) info.children.push_back(child.short_str());
    if (with_welcome) info.welcome = p.welcome;
    return info;
}

// An operator's new process may only use tools of the template its name selects.
awaitable<std::optional<std::string>> tool_outside_template(corvane::TemplateShelf& templates,
                                                            const server::Principal& principal,
                                                            const corvane::api::CreateAgentRequest& request) {
    // Nothing to check for an unrestricted principal or a request without tools.
    if (!principal.templates || request.tools.empty()) co_return std::nullopt;
    const std::string template_name(server::template_of_process(request.name));
    // An unknown template gives no config, and then the first requested tool is returned as not
    // allowed.
    const auto config = co_await templates.get(template_name);
    for (const auto& tool : request.tools) {
        const bool allowed =
            config && std::find(config->tools.begin(), config->tools.end(), tool) != config->tools.end();
        if (!allowed) co_return tool;
    }
    co_return std::nullopt;
}

}  // namespace

awaitable<HttpResponse> list_agents(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    // The error is already the 400 response built by read_query_map.
    if (!query) co_return query.error();
    const auto page = server::read_page_query(*query, kDefaultAgentLimit);
    std::optional<std::string> model;
    if (auto it = query->find("model"); it != query->end()) model = it->second;
    const server::Principal principal = ctx.principal_or_anonymous();

    // Every visible process is counted; rows are built for the page alone.
    const corvane::ProcessTable& processes = *services->processes;
    AgentList list;
    for (const auto& pid : processes.keys()) {
        std::optional<corvane::Pid> parent;
        std::vector<corvane::Pid> children;
        bool row = false;
        auto visible = processes.with_shared(pid, [&](const corvane::Process& p) {
            if (!server::permits_template(principal, server::template_of_process(p.name))) return false;
            // list.total still counts only the visible processes before this one, so it serves as
            // the row's index. With offset 2, limit 2 and five visible processes, rows are built
            // at 2 and 3, and the total ends at 5.
            if (list.total >= page.offset && list.agents.size() < page.limit) {
                list.agents.push_back(agent_info(p, shows_welcome(p.name, model)));
                // Kept as pids because the row holds only their short text, which the lookups
                // below cannot use.
                parent = p.parent;
                children = p.children.to_vector();
                row = true;
            }
            return true;
        });
        // Empty when the process ended before its lookup, false when it is hidden; neither is
        // counted, so the total matches what this principal may see.
        if (!visible.value_or(false)) continue;
        ++list.total;
        // A relative of another template is not named to a limited operator
        // (looked up once the entry above is released).
        if (row && principal.templates) {
            // The row just added by the callback; no other is pushed in between.
            AgentInfo& info = list.agents.back();
            if (parent && !visible_to(processes, principal, *parent)) info.parent.reset();
            // Rebuilt from the copied pids. A child that is gone also drops out here, as
            // visible_to reports it as not visible to a limited principal.
            info.children.clear();
            for (const auto& child : children)
                if (visible_to(processes, principal, child)) info.children.push_back(child.short_str());
        }
    }
    co_return server::json_response(status::ok, list);
}

awaitable<HttpResponse> create_agent(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    auto body = server::read_body<corvane::api::CreateAgentRequest>(ctx);
    if (!body) co_return body.error();
    corvane::api::CreateAgentRequest request = std::move(*body);
    const server::Principal principal = ctx.principal_or_anonymous();
    const corvane::ProcessTable& processes = *services->processes;

    // The template follows from the requested name, so the name is checked first and the tools are
    // then measured against that same template.
    if (!server::permits_template(principal, server::template_of_process(request.name)))
        co_return server::error_body(status::forbidden, "not allowed to create agents for this template");
    if (auto tool = co_await tool_outside_template(*services->templates, principal, request))
        co_return server::error_body(status::forbidden, "tool not permitted for this template: " + *tool);
    std::optional<corvane::Pid> parent;
    if (request.parent) {
        // Text that is no pid is refused here. A well-formed pid that is not in the table goes on
        // to spawn_process, which decides about it.
        parent = server::parse_pid(*request.parent);
        if (!parent) co_return server::error_body(status::bad_request, "invalid parent pid: " + *request.parent);
        // A child joins its parent's budget: never under another template's process.
        if (processes.contains(*parent) && !visible_to(processes, principal, *parent))
            co_return server::error_body(status::forbidden, "access denied for this template");
    }

    corvane::SpawnSpec spec;
    spec.name = request.name;
    spec.instructions = request.instructions ? *request.instructions
                                             : "You are " + request.name + ". Be helpful and concise.";
    // The tools can be moved because their check is done; the name is copied above since the
    // answer still needs it.
    spec.tools = std::move(request.tools);
    spec.max_context_tokens = request.max_context_tokens;
    spec.parent = parent;
    // Budget inheritance follows the parent: a process created without one does not ask for it.
    spec.inherit_budget = parent.has_value();
    auto spawned = co_await services->control->spawn_process(std::move(spec));
    if (!spawned) co_return server::error_body(status::internal_server_error, spawned.error().to_string());
    CreateAgentResponse created{spawned.value().hyphenated(), request.name};
    co_return server::json_response(status::ok, created);
}

awaitable<HttpResponse> kill_agent(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    // Filled by match from the ":pid" segment of the route's pattern.
    const std::string text = ctx.params["pid"];
    const auto pid = server::parse_pid(text);
    if (!pid) co_return server::error_body(status::bad_request, "invalid pid: " + text);
    const corvane::ProcessTable& processes = *services->processes;
    corvane::ProcessControl& control = *services->control;
    const server::Principal principal = ctx.principal_or_anonymous();
    // The entry is released before the kill, which changes it.
    const auto permitted = processes.with_shared(*pid, [&](const corvane::Process& p) {
        return server::permits_template(principal, server::template_of_process(p.name));
    });
    // A missing process leaves `permitted` empty and passes, so that the kill below reports it as
    // 404 and not as 403.
    if (permitted && !*permitted) co_return server::error_body(status::forbidden, "access denied for this template");
    // Comes after the check of the process itself, which this walk leaves out, and before the
    // kill, so a refusal leaves the whole tree running.
    if (tree_crosses_templates(processes, principal, *pid))
        co_return server::error_body(status::forbidden, "access denied: a process under it is of another template");

    auto killed = co_await control.kill_process_tree(*pid);
    // Leaving here on failure also skips the session cleanup below, which therefore runs only
    // after a successful kill.
    if (!killed) co_return server::error_body(status::not_found, killed.error().to_string());
    const std::size_t count = killed.value();
    corvane::log::info(kLogTarget, "agent tree killed via API", {{"pid", pid->hyphenated()}, {"count", count}});

    // A session rooted here is finished as the kernel's own close finishes it.
    if (auto session = services->session_table->session_of_pid(*pid)) {
        // The close is announced first, then the session's resources go, and the budget group is
        // dropped last and only if nothing else uses it.
        co_await control.emit_session_closed(session->session_id, session->pid);
        control.close_session_resources(session->session_id);
        services->budgets->remove_group_if_unused(session->budget_group);
    }
    co_return server::json_response(status::ok, KillAgentResponse{count});
}

}  // namespace brenlow::sessions

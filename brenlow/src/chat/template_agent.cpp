// The agent a chat request without session starts from its template.
#include "brenlow/chat/chat.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::chat {

using corvane::Pid;
namespace log = corvane::log;

// An empty result means either that no template has this name or that the spawn failed. Once the
// process exists its pid is returned, and a budget group that cannot be assigned is only logged.
// Both parameters are references, read after suspensions too, so the caller must keep them alive
// until the awaitable finishes.
boost::asio::awaitable<std::optional<Pid>> spawn_agent_from_template(const chat::Services& services,
                                                                              const std::string& model) {
    corvane::ProcessControl& control = *services.control;
    corvane::BudgetBook& budgets = *services.budgets;
    auto tpl = co_await services.templates->get(model);
    if (!tpl) co_return std::nullopt;
    std::optional<Pid> parent;
    // A parent that is named but not found leaves the optional empty, and the agent is spawned
    // without one.
    if (tpl->parent) parent = control.find_process_by_name(*tpl->parent);
    corvane::SpawnSpec spec;
    spec.name = tpl->name;
    spec.instructions = tpl->instructions;
    spec.tools = tpl->tools;
    spec.hooks = tpl->hooks;
    spec.welcome = tpl->welcome;
    if (tpl->budget) spec.budget = corvane::Budget::from_config(*tpl->budget);
    spec.max_context_tokens = tpl->max_context_tokens;
    spec.inherit_budget = tpl->inherit_budget;
    spec.parent = parent;
    auto spawned = co_await control.spawn_process(std::move(spec));
    if (!spawned) {
        log::warn(kLogTarget, "failed to spawn agent from template",
                  {{"model", model}, {"error", spawned.error().to_string()}});
        co_return std::nullopt;
    }
    const Pid pid = *spawned;
    // A blank model setting counts as none, so such an agent is not pinned.
    if (tpl->model && !corvane::util::is_blank(*tpl->model)) {
        control.pin_model_config(pid, *tpl->model);
        log::info(kLogTarget, "agent pinned to model config",
                  {{"pid", pid.short_str()}, {"model", model}, {"model_config", *tpl->model}});
    }
    if (tpl->budget_group) {
        const std::string& group_name = *tpl->budget_group;
        auto group = budgets.find_group_by_name(group_name);
        // The first agent to need a missing group sets its limits, from its own template's budget
        // or unlimited without one. A later agent naming the same group joins it as it stands,
        // even if its template has another budget.
        if (!group) {
            corvane::Budget limits = tpl->budget ? corvane::Budget::from_config(*tpl->budget) : corvane::Budget::unlimited();
            group = budgets.create_group(group_name, std::move(limits));
        }
        if (auto assigned = budgets.assign_group(pid, *group); !assigned) {
            log::warn(kLogTarget, "failed to assign budget group",
                      {{"pid", pid.short_str()}, {"group_name", group_name}, {"error", assigned.error().to_string()}});
        }
    }
    log::info(kLogTarget, "spawned agent from template (lazy, legacy mode)", {{"pid", pid.short_str()}, {"model", model}});
    co_return pid;
}

}  // namespace brenlow::chat

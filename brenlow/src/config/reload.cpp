/*
 * Reloads agents, tools, hooks and budgets from the configuration directory into the running
 * kernel. When at least one agent file reads, tools and hooks are loaded, budget limits applied,
 * the template shelf replaced and running sessions extended. Otherwise the budgets file is still
 * read, and the shelf is kept, filled with defaults or emptied, depending on what it held. The
 * load record carries what one reload learned to the next. A reload plan wraps this and then runs
 * follow-up steps with the resulting templates.
 */
#include "brenlow/config/reload.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "brenlow/chat/geoip.hpp"
#include "corvane/config/error.hpp"
#include "corvane/config/load.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane/values/budget.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "reload_parts.hpp"

namespace brenlow::config {

using corvane::AgentConfig;
namespace log = corvane::log;

namespace {

// Paths as text; unrepresentable characters become U+FFFD.
std::string path_text(const std::filesystem::path& p) { return corvane::util::to_utf8_lossy(p.native()); }

// A name in a template's `tools` that no tool file, plug-in or built-in tool
// provides is left out of every request without a word, so the agent simply
// lacks the tool: each such name is reported once per load.
boost::asio::awaitable<void> warn_unknown_tools(corvane::ToolCatalog& catalog, const std::vector<AgentConfig>& templates) {
    std::set<std::string> known;
    for (const auto& builtin : corvane::tools::builtin_tool_names()) known.insert(builtin.first);
    {
        auto registry = co_await catalog.read();
        for (const auto& entry : *registry) known.insert(entry.first);
    }
    std::set<std::pair<std::string, std::string>> reported;
    for (const auto& t : templates)
        for (const auto& name : t.tools) {
            // The pair is the key: a template that lists a missing tool twice gets one warning,
            // and two templates that lack the same tool get one each.
            if (known.count(name) || !reported.emplace(t.name, name).second) continue;
            log::warn(kReloadLogTarget,
                      "agent '" + t.name + "' names tool '" + name +
                          "', which no tool file, plug-in or built-in tool provides — the agent runs without it",
                      {{"template", t.name}, {"tool", name}});
        }
}

std::string debug_optional(const std::optional<std::uint32_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

// `seen` gives the budgets file priority: a group it defines is not redefined by a template, and
// of two definitions with one name the first counts. The templates are changed in place, so this
// must run before they go to the shelf.
void create_budget_groups(corvane::BudgetBook& budgets, std::vector<AgentConfig>& templates,
                          const corvane::config::ConfigDir& dir) {
    std::set<std::string> seen;
    if (auto file = corvane::config::load_budgets_file(path_text(dir.budgets_yaml()))) {
        // The overrides come before the loop over the templates below, which takes the limits of
        // undeclared groups from the budgets they leave behind.
        corvane::config::apply_budget_overrides(templates, *file);
        for (const auto& g : file->budget_groups) {
            if (!seen.insert(g.name).second) continue;
            auto fresh = corvane::BudgetGroup::from_config(g);
            // A group that exists takes the limits the file gives now and
            // keeps what it spent.
            if (budgets.take_group_limits(g.name, *fresh)) continue;
            budgets.register_group(std::move(fresh));
            log::info(kReloadLogTarget, "Created budget group '" + g.name + "' (refill " + std::to_string(g.refill_per_sec) +
                                      " tok/s, bucket " + std::to_string(g.max_bucket) + ", max_total " +
                                      debug_optional(g.max_total) +
                                      ", per_user: " + (g.per_user ? "true" : "false") +
                                      ", per_session: " + (g.per_session ? "true" : "false") + ")");
        }
    }
    for (const auto& t : templates) {
        if (!t.budget_group) continue;
        const std::string& group = *t.budget_group;
        // The first template that names a group the file lacks decides its limits. If two agents
        // share group g with different budgets, the order of the templates settles which one g
        // gets; a deciding template without a budget makes it unlimited.
        if (!seen.insert(group).second) continue;
        corvane::Budget bucket = t.budget ? corvane::Budget::from_config(*t.budget) : corvane::Budget::unlimited();
        if (budgets.take_group_limits(group, corvane::BudgetGroup(corvane::BudgetGroupId::new_random(), group, bucket)))
            continue;
        budgets.create_group(group, bucket);
        log::info(kReloadLogTarget, "Created budget group '" + group + "' (referenced by agent '" + t.name + "')");
    }
}

// Says, once per agent and load, which of the chat session's variables its
// instructions do not use: a new session fills in only those that occur.
void report_session_variables(const std::vector<AgentConfig>& templates) {
    for (const auto& t : templates) {
        std::string unused;
        for (std::string_view name : chat::kSessionVariables) {
            std::string placeholder = "__";
            // Upper-cases ASCII letters only, by their distance of 32: a name user_id would be
            // looked for as __USER_ID__.
            for (char c : name) placeholder += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            placeholder += "__";
            if (t.instructions.find(placeholder) != std::string::npos) continue;
            unused += (unused.empty() ? "" : ", ") + placeholder;
        }
        if (unused.empty()) continue;
        log::info(kReloadLogTarget, "Agent '" + t.name + "': its instructions use none of the session variables " + unused +
                                  " (a new session writes its value in place of each one that occurs)");
    }
}

}  // namespace

// Returns the templates alone, so an empty list does not tell kept agents from newly loaded
// defaults; a caller that needs kept_previous uses reload_config_outcome. `loaders` must live
// until the awaitable finishes.
boost::asio::awaitable<std::vector<AgentConfig>> reload_config(corvane::KernelParts kernel,
                                                               corvane::config::ConfigDir config_dir,
                                                               const corvane::ToolLoaders& loaders) {
    ReloadOutcome outcome = co_await reload_config_outcome(std::move(kernel), std::move(config_dir), loaders);
    co_return std::move(outcome.templates);
}

boost::asio::awaitable<ReloadOutcome> reload_config_outcome(corvane::KernelParts kernel,
                                                            corvane::config::ConfigDir config_dir,
                                                            const corvane::ToolLoaders& loaders) {
    corvane::TemplateShelf& shelf = *kernel.templates;
    corvane::BudgetBook& budgets = *kernel.budgets;
    corvane::ToolCatalog& catalog = *kernel.tools;
    const std::string agents_dir = path_text(config_dir.agents_dir());
    // A copy, not a reference: the shelf's record is replaced further down, and the old
    // agent_files are still consulted after that.
    const corvane::config::ConfigLoadRecord previous = shelf.load_record();
    corvane::config::ConfigLoadRecord record;
    reload_parts::AgentsRead agents = co_await reload_parts::read_agents(shelf, agents_dir, previous, record);

    if (agents.any_read) {
        std::vector<AgentConfig>& templates = agents.templates;
        // Tools are loaded before the check for unknown tools, which would otherwise warn about
        // names that this very reload provides.
        reload_parts::LoadedNames tools = co_await reload_parts::load_tools(catalog, templates, loaders, previous, record);
        reload_parts::LoadedNames hooks =
            co_await reload_parts::load_hooks(*kernel.hooks, templates, loaders, previous, record);
        co_await warn_unknown_tools(catalog, templates);
        create_budget_groups(budgets, templates, config_dir);
        report_session_variables(templates);
        // The shelf gets a copy because the templates are still needed to extend the sessions and
        // as the result.
        std::vector<AgentConfig> copy = templates;
        co_await shelf.replace(std::move(copy));
        // The sessions running already get what their agent's files give
        // now: a tool file repaired by this reload reaches them too.
        for (const auto& t : templates) {
            std::vector<std::string> tool_names, hook_names;
            // A path with no entry in `tools` contributes no name, and the same goes for `hooks`
            // below.
            for (const auto& path : t.tool_files)
                if (auto it = tools.find(path); it != tools.end()) tool_names.push_back(it->second);
            for (const auto& path : t.hook_files)
                if (auto it = hooks.find(path); it != hooks.end()) hook_names.push_back(it->second);
            kernel.control->extend_sessions_of(t.name, tool_names, hook_names);
        }
        shelf.set_load_record(std::move(record));
        ReloadOutcome done;
        done.templates = std::move(templates);
        co_return done;
    }

    // No agent file read: the tool and hook files stay as they were loaded;
    // budgets.yaml is read all the same.
    std::vector<AgentConfig> no_templates;
    create_budget_groups(budgets, no_templates, config_dir);
    // Inserting adds the earlier entries without replacing those the new record already has, so
    // the next reload still knows about agent files from before.
    record.agent_files.insert(previous.agent_files.begin(), previous.agent_files.end());
    record.tool_files = previous.tool_files;
    record.hook_files = previous.hook_files;
    shelf.set_load_record(std::move(record));
    ReloadOutcome none;
    std::vector<std::string> current = co_await shelf.names();
    // The defaults are installed only when the directory has no agent files and the shelf is
    // empty, as on a first start.
    if (agents.files == 0 && current.empty()) {
        log::warn(kReloadLogTarget, "No agent configs found in " + agents_dir + " — loading built-in defaults.");
        co_await shelf.load_defaults();
        co_return none;
    }
    // Agent files exist and none reads: the built-in agents would answer in
    // place of the operator's, so they are not installed (and go when they
    // stand in for agents that never read). Agents an earlier load read stay.
    std::vector<std::string> defaults;
    for (const auto& t : corvane::config::default_agent_templates()) defaults.push_back(t.name);
    // Any one of three signs keeps the shelf: no agent files now, a record of earlier ones, or
    // agents other than the defaults. With one unreadable file, an empty record and just the
    // defaults on the shelf, none of them holds, and the defaults are removed below. The names are
    // compared in order.
    if (agents.files == 0 || !previous.agent_files.empty() || (!current.empty() && current != defaults)) {
        log::warn(kReloadLogTarget, "Config reload parsed no agent templates — keeping the previous ones.");
        none.kept_previous = true;
        co_return none;
    }
    log::error(kReloadLogTarget, "No agent file in " + agents_dir + " could be read — no agent is served until one "
                                 "reads (the built-in defaults are not loaded while agent files exist)");
    if (!current.empty()) co_await shelf.replace({});  // the built-in ones
    co_return none;
}

namespace {

// Takes everything by value: the frame owns what it uses, whoever calls it.
boost::asio::awaitable<void> run_reload_sequence(corvane::KernelParts kernel,
                                                 corvane::config::ConfigDir config_dir,
                                                 std::shared_ptr<const corvane::ToolLoaders> loaders,
                                                 std::shared_ptr<const std::vector<PlanStep>> steps) {
    // The steps run one after another once the reload is done. When the previous agents were kept,
    // only steps marked `always` run, and they get an empty template list, since that outcome's
    // templates are never filled.
    ReloadOutcome outcome = co_await reload_config_outcome(kernel, config_dir, *loaders);
    for (const auto& step : *steps)
        if (step.always || !outcome.kept_previous) co_await step.run(outcome.templates);
}

}  // namespace

ReloadPlan make_reload_plan(corvane::KernelParts kernel, corvane::config::ConfigDir config_dir,
                            std::shared_ptr<const corvane::ToolLoaders> loaders, std::vector<PlanStep> steps) {
    // Shared and const, so repeated reloads use one list instead of copying the steps, and a
    // running sequence keeps it alive through its own pointer.
    auto shared_steps = std::make_shared<const std::vector<PlanStep>>(std::move(steps));
    ReloadPlan plan;
    // The lambda is not itself a coroutine: it passes copies of its captures to
    // run_reload_sequence, so a reload under way does not depend on the plan still existing.
    plan.reload = [kernel = std::move(kernel), config_dir = std::move(config_dir), loaders = std::move(loaders),
                   shared_steps]() { return run_reload_sequence(kernel, config_dir, loaders, shared_steps); };
    return plan;
}

}  // namespace brenlow::config

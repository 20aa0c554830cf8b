#include "brenlow/config/reload.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "brenlow/chat/geoip.hpp"
#include "corvane/kernel/budget.hpp"
#include "corvane/config/error.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {

using corvane::AgentConfig;
namespace log = corvane::log;

namespace {

// Paths as text; unrepresentable characters become U+FFFD.
std::string path_text(const std::filesystem::path& p) { return corvane::util::to_utf8_lossy(p.native()); }

// Each distinct path named by `member` of any template, in byte order.
template <class Member>
std::vector<std::string> distinct_paths(const std::vector<AgentConfig>& templates, Member member) {
    std::vector<std::string> paths;
    for (const auto& t : templates)
        for (const auto& p : t.*member) paths.push_back(p);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// Appends the name loaded from each named file to the template's list when
// the list does not hold it yet.
template <class Files, class Names>
void auto_add(std::vector<AgentConfig>& templates, const std::map<std::string, std::string>& loaded, Files files,
              Names names, std::string_view what, std::string_view from) {
    if (loaded.empty()) return;
    for (auto& t : templates) {
        for (const auto& path : t.*files) {
            auto it = loaded.find(path);
            if (it == loaded.end()) continue;
            auto& list = t.*names;
            if (std::find(list.begin(), list.end(), it->second) != list.end()) continue;
            list.push_back(it->second);
            log::info(kReloadLogTarget, "Auto-added " + std::string(what) + " '" + it->second + "' to agent '" + t.name +
                                      "' (from " + std::string(from) + ")");
        }
    }
}

boost::asio::awaitable<void> load_tools(corvane::Kernel& kernel, std::vector<AgentConfig>& templates,
                                        const corvane::ToolLoaders& loaders) {
    std::map<std::string, std::string> loaded;
    for (const auto& path : distinct_paths(templates, &AgentConfig::tool_files)) {
        bool registered = false;
        for (const auto& factory : loaders.tool_factories) {
            auto outcome = factory->create(path);
            if (!outcome) {
                log::warn(kReloadLogTarget, "Failed to load tool config " + path + ": " +
                                          std::string(corvane::config::without_file(outcome.error(), path)));
                break;
            }
            if (!outcome->has_value()) continue;
            corvane::LoadedTool tool = std::move(**outcome);
            std::string name = tool.definition.name;
            log::info(kReloadLogTarget, "Registered tool '" + name + "' from " + path);
            co_await kernel.register_tool(name, std::move(tool));
            loaded[path] = name;
            registered = true;
            break;
        }
        if (!registered)
            log::warn(kReloadLogTarget, "No tool engine recognized " + path +
                                      " — the tool will NOT be registered (bad YAML, missing script, or unknown 'kind')");
    }
    auto_add(templates, loaded, &AgentConfig::tool_files, &AgentConfig::tools, "tool", "tool_files");
}

boost::asio::awaitable<void> load_hooks(corvane::Kernel& kernel, std::vector<AgentConfig>& templates,
                                        const corvane::ToolLoaders& loaders) {
    std::vector<std::shared_ptr<const corvane::HookLoader>> chain = loaders.hook_loaders;
    if (loaders.dll_hook_loader) chain.push_back(loaders.dll_hook_loader);
    std::map<std::string, std::string> loaded;
    for (const auto& path : distinct_paths(templates, &AgentConfig::hook_files)) {
        bool answered = false;
        for (const auto& loader : chain) {
            auto outcome = loader->load(path);
            if (!outcome) {
                log::warn(kReloadLogTarget, "Failed to load hook config " + path + ": " +
                                          std::string(corvane::config::without_file(outcome.error(), path)));
                answered = true;
                break;
            }
            if (!outcome->has_value()) continue;
            corvane::NamedHook hook = std::move(**outcome);
            std::string name = hook.name;
            log::info(kReloadLogTarget, "Registered hook '" + name + "' from " + path);
            co_await kernel.replace_hook(std::move(hook));
            loaded[path] = name;
            answered = true;
            break;
        }
        if (!answered) log::debug(kReloadLogTarget, "Skipping " + path + " (unrecognized hook kind)");
    }
    auto_add(templates, loaded, &AgentConfig::hook_files, &AgentConfig::hooks, "hook", "hook_files");
}

// A name in a template's `tools` that no tool file, plug-in or built-in tool
// provides is left out of every request without a word, so the agent simply
// lacks the tool: each such name is reported once per load.
boost::asio::awaitable<void> warn_unknown_tools(corvane::Kernel& kernel, const std::vector<AgentConfig>& templates) {
    std::set<std::string> known;
    for (const auto& builtin : corvane::tools::builtin_tool_names()) known.insert(builtin.first);
    {
        auto registry = co_await kernel.tools().read();
        for (const auto& entry : *registry) known.insert(entry.first);
    }
    std::set<std::pair<std::string, std::string>> reported;
    for (const auto& t : templates)
        for (const auto& name : t.tools) {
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

void create_budget_groups(corvane::Kernel& kernel, std::vector<AgentConfig>& templates,
                          const corvane::config::ConfigDir& dir) {
    std::set<std::string> seen;
    if (auto file = corvane::config::load_budgets_file(path_text(dir.budgets_yaml()))) {
        corvane::config::apply_budget_overrides(templates, *file);
        for (const auto& g : file->budget_groups) {
            if (!seen.insert(g.name).second) continue;
            if (kernel.find_budget_group_by_name(g.name)) continue;
            kernel.budgets().register_group(corvane::BudgetGroup::from_config(g));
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
        if (!seen.insert(group).second) continue;
        if (kernel.find_budget_group_by_name(group)) continue;
        corvane::Budget bucket = t.budget ? corvane::Budget::from_config(*t.budget) : corvane::Budget::unlimited();
        kernel.create_budget_group(group, bucket);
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

boost::asio::awaitable<std::vector<AgentConfig>> reload_config(std::shared_ptr<corvane::Kernel> kernel,
                                                               corvane::config::ConfigDir config_dir,
                                                               const corvane::ToolLoaders& loaders) {
    ReloadOutcome outcome = co_await reload_config_outcome(std::move(kernel), std::move(config_dir), loaders);
    co_return std::move(outcome.templates);
}

boost::asio::awaitable<ReloadOutcome> reload_config_outcome(std::shared_ptr<corvane::Kernel> kernel,
                                                            corvane::config::ConfigDir config_dir,
                                                            const corvane::ToolLoaders& loaders) {
    const std::string agents_dir = path_text(config_dir.agents_dir());
    std::vector<AgentConfig> templates = corvane::config::load_agent_templates(agents_dir);

    co_await load_tools(*kernel, templates, loaders);
    co_await load_hooks(*kernel, templates, loaders);
    co_await warn_unknown_tools(*kernel, templates);
    create_budget_groups(*kernel, templates, config_dir);
    report_session_variables(templates);

    if (!templates.empty()) {
        std::vector<AgentConfig> copy = templates;
        co_await kernel->replace_templates(std::move(copy));
        ReloadOutcome done;
        done.templates = std::move(templates);
        co_return done;
    }
    ReloadOutcome none;
    std::vector<std::string> current = co_await kernel->list_templates();
    if (!current.empty()) {
        log::warn(kReloadLogTarget, "Config reload parsed no agent templates — keeping the previous ones.");
        none.kept_previous = true;
    } else {
        log::warn(kReloadLogTarget, "No agent configs found in " + agents_dir + " — loading built-in defaults.");
        co_await kernel->load_default_templates();
    }
    co_return none;
}

namespace {

// Takes everything by value: the frame owns what it uses, whoever calls it.
boost::asio::awaitable<void> run_reload_sequence(std::shared_ptr<corvane::Kernel> kernel,
                                                 corvane::config::ConfigDir config_dir,
                                                 std::shared_ptr<const corvane::ToolLoaders> loaders,
                                                 std::shared_ptr<const std::vector<PlanStep>> steps) {
    ReloadOutcome outcome = co_await reload_config_outcome(kernel, config_dir, *loaders);
    for (const auto& step : *steps)
        if (step.always || !outcome.kept_previous) co_await step.run(outcome.templates);
}

}  // namespace

ReloadPlan make_reload_plan(std::shared_ptr<corvane::Kernel> kernel, corvane::config::ConfigDir config_dir,
                            std::shared_ptr<const corvane::ToolLoaders> loaders, std::vector<PlanStep> steps) {
    auto shared_steps = std::make_shared<const std::vector<PlanStep>>(std::move(steps));
    ReloadPlan plan;
    plan.reload = [kernel = std::move(kernel), config_dir = std::move(config_dir), loaders = std::move(loaders),
                   shared_steps]() { return run_reload_sequence(kernel, config_dir, loaders, shared_steps); };
    return plan;
}

}  // namespace brenlow::config

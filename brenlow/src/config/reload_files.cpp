/*
 * Loads the tool and hook files that the agent templates name, and adds the resulting names to
 * those templates. Both loaders take the distinct paths, offer each to a chain of factories or
 * loaders until one takes it or fails, and register what comes back. A failed path goes through
 * file_problem and keep_previous, which can put the name from the previous load in its place. The
 * auto_add step comes last, since it needs the finished path-to-name map, kept names included.
 */
#include <algorithm>

#include "brenlow/config/watcher.hpp"
#include "corvane/config/error.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/log/log.hpp"
#include "reload_parts.hpp"

namespace brenlow::config::reload_parts {

using corvane::AgentConfig;
using corvane::config::ConfigFileKind;
using corvane::config::ConfigLoadRecord;
using corvane::config::ConfigProblem;
namespace log = corvane::log;

namespace {

// Each distinct path named by `member` of any template, in byte order.
template <class Member>
std::vector<std::string> distinct_paths(const std::vector<AgentConfig>& templates, Member member) {
    // A file listed by several templates is loaded once. Sorting has to come first because
    // std::unique drops only neighbours: b, a, a becomes a, a, b and then a, b. Paths are compared
    // as text, so "./a" and "a" count as two.
    std::vector<std::string> paths;
    for (const auto& t : templates)
        for (const auto& p : t.*member) paths.push_back(p);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// The templates whose `member` lists `path`.
template <class Member>
std::vector<std::string> listing(const std::vector<AgentConfig>& templates, Member member, const std::string& path) {
    std::vector<std::string> names;
    for (const auto& t : templates)
        if (std::find((t.*member).begin(), (t.*member).end(), path) != (t.*member).end()) names.push_back(t.name);
    return names;
}

// Appends the name loaded from each named file to the template's list when
// the list does not hold it yet.
template <class Files, class Names>
void auto_add(std::vector<AgentConfig>& templates, const LoadedNames& loaded, Files files, Names names,
              std::string_view what, std::string_view from) {
    // Without loaded names there is nothing to add, so the templates stay untouched.
    if (loaded.empty()) return;
    for (auto& t : templates) {
        for (const auto& path : t.*files) {
            auto it = loaded.find(path);
            if (it == loaded.end()) continue;
            auto& list = t.*names;
            // This check keeps a name the agent already lists from appearing twice, and also
            // covers two files that give the same name. New names go to the end, so the order
            // already in the list is kept.
            if (std::find(list.begin(), list.end(), it->second) != list.end()) continue;
            list.push_back(it->second);
            log::info(kReloadLogTarget, "Auto-added " + std::string(what) + " '" + it->second + "' to agent '" + t.name +
                                            "' (from " + std::string(from) + ")");
        }
    }
}

// The problem of a file of `kind` that did not read, with the agents that name it in `member`.
template <class Member>
ConfigProblem file_problem(ConfigFileKind kind, const std::string& path, std::string error,
                           const std::vector<AgentConfig>& templates, Member member) {
    ConfigProblem problem;
    problem.kind = kind;
    problem.file = path;
    problem.error = std::move(error);
    // The line is taken from problem.error because the error parameter was moved from just above.
    problem.line = corvane::config::line_in(problem.error);
    problem.agents = listing(templates, member, path);
    return problem;
}

// A file that did not read: the problem is recorded, and the name it gave
// at the previous load, if any, stays in force.
void keep_previous(ConfigProblem problem, std::string_view what, const std::map<std::string, std::string>& before,
                   std::map<std::string, std::string>& now, LoadedNames& loaded, ConfigLoadRecord& record) {
    // A file without an entry in the previous record has nothing to fall back on: its problem is
    // recorded, but no name reaches the loaded map, so auto_add passes it by. With an entry, the
    // name goes into both maps: into loaded for the templates of this load, and into now so that a
    // further failed reload can still find it.
    if (auto it = before.find(problem.file); it != before.end()) {
        loaded[problem.file] = it->second;
        now[problem.file] = it->second;
        problem.kept_previous = true;
        std::string head = std::string(what) + " file";
        // Turns "tool" into "Tool" for the start of the message. The arithmetic holds only for a
        // lower-case ASCII first letter, which both callers pass.
        head[0] = static_cast<char>(head[0] - 'a' + 'A');
        log::warn(kReloadLogTarget,
                  did_not_read(head, problem) + " — " + std::string(what) + " '" + it->second +
                      "' keeps its previous version until the file reads",
                  {{"file", problem.file}, {"line", problem.line}, {"error", problem.error}});
    }
    record.problems.push_back(std::move(problem));
}

}  // namespace

boost::asio::awaitable<LoadedNames> load_tools(corvane::ToolCatalog& catalog, std::vector<AgentConfig>& templates,
                                               const corvane::ToolLoaders& loaders, const ConfigLoadRecord& previous,
                                               ConfigLoadRecord& record) {
    LoadedNames loaded;
    for (const auto& path : distinct_paths(templates, &AgentConfig::tool_files)) {
        bool registered = false;
        std::optional<std::string> failure;
        for (const auto& factory : loaders.tool_factories) {
            // The outcome has three forms. An error means the factory failed on the file and ends
            // the search, an empty value passes the file to the next factory, and a tool ends the
            // search with success. The order of the factories therefore decides who gets a file
            // that several would take.
            auto outcome = factory->create(path);
            if (!outcome) {
                failure = std::string(corvane::config::without_file(outcome.error(), path));
                log::warn(kReloadLogTarget, "Failed to load tool config " + path + ": " + *failure);
                break;
            }
            if (!outcome->has_value()) continue;
            corvane::LoadedTool tool = std::move(**outcome);
            // The name is copied out before the tool is moved into the catalog, as the maps below
            // still need it.
            std::string name = tool.definition.name;
            log::info(kReloadLogTarget, "Registered tool '" + name + "' from " + path);
            co_await catalog.register_tool(name, std::move(tool));
            loaded[path] = name;
            record.tool_files[path] = name;
            registered = true;
            break;
        }
        if (registered) continue;
        log::warn(kReloadLogTarget, "No tool engine recognized " + path +
                                        " — the tool will NOT be registered (bad YAML, missing script, or unknown 'kind')");
        // The failure text is set only if a factory returned an error. If they all passed, the
        // general wording takes its place.
        auto problem = file_problem(
            ConfigFileKind::Tool, path,
            failure.value_or("no tool engine recognized it (bad YAML, missing script, or unknown 'kind')"), templates,
            &AgentConfig::tool_files);
        keep_previous(std::move(problem), "tool", previous.tool_files, record.tool_files, loaded, record);
    }
    // This runs after the loop so that a template also gets the tool kept for a file that failed
    // this time.
    auto_add(templates, loaded, &AgentConfig::tool_files, &AgentConfig::tools, "tool", "tool_files");
    co_return loaded;
}

boost::asio::awaitable<LoadedNames> load_hooks(corvane::HookRegistry& registry, std::vector<AgentConfig>& templates,
                                               const corvane::ToolLoaders& loaders, const ConfigLoadRecord& previous,
                                               ConfigLoadRecord& record) {
    // The chain is a copy, so adding the DLL loader leaves the caller's list alone. Being last,
    // that loader sees only files the others passed over.
    std::vector<std::shared_ptr<const corvane::HookLoader>> chain = loaders.hook_loaders;
    if (loaders.dll_hook_loader) chain.push_back(loaders.dll_hook_loader);
    LoadedNames loaded;
    for (const auto& path : distinct_paths(templates, &AgentConfig::hook_files)) {
        bool registered = false;
        std::optional<std::string> failure;
        for (const auto& loader : chain) {
            auto outcome = loader->load(path);
            if (!outcome) {
                failure = std::string(corvane::config::without_file(outcome.error(), path));
                log::warn(kReloadLogTarget, "Failed to load hook config " + path + ": " + *failure);
                break;
            }
            if (!outcome->has_value()) continue;
            corvane::NamedHook hook = std::move(**outcome);
            std::string name = hook.name;
            log::info(kReloadLogTarget, "Registered hook '" + name + "' from " + path);
            // The replacement is awaited before the maps are filled, so a path is noted as loaded
            // only once the registry has the hook.
            co_await registry.replace(std::move(hook));
            loaded[path] = name;
            record.hook_files[path] = name;
            registered = true;
            break;
        }
        if (registered) continue;
        if (!failure) log::debug(kReloadLogTarget, "Skipping " + path + " (unrecognized hook kind)");
        // A file no loader takes that never gave a hook is not taken for a
        // broken one: hook_files may name other files.
        if (!failure && !previous.hook_files.contains(path)) continue;
        // Two cases get here: a loader reported an error, or no loader took a file that did give a
        // hook at the previous load. In the second case, say after its kind was changed to an
        // unknown one, the earlier name stays in force.
        auto problem = file_problem(ConfigFileKind::Hook, path, failure.value_or("no hook loader recognized its kind"),
                                    templates, &AgentConfig::hook_files);
        keep_previous(std::move(problem), "hook", previous.hook_files, record.hook_files, loaded, record);
    }
    auto_add(templates, loaded, &AgentConfig::hook_files, &AgentConfig::hooks, "hook", "hook_files");
    co_return loaded;
}

}  // namespace brenlow::config::reload_parts

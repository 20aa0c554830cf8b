/*
 * Wraps one kernel so that tests can register tool files and call them in plain sequential code.
 * The constructor connects the store, the scratch root and the self handle and puts in one agent
 * template. After that `load` offers a written file to the factories, `session` or `bare` gives a
 * process, and `call` runs a registered tool for it. Sessions need the template the constructor
 * stored under the same name.
 */
#include "support/tool_kernel.hpp"

#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "support/test_support.hpp"

namespace corvane::tools::testkit {

ToolKernel::ToolKernel(std::string name, bool with_store) : template_name(std::move(name)) {
    if (with_store) {
        auto opened = StateStore::open(dir.file("state/state.duckdb"));
        if (!opened) throw std::runtime_error("state store: " + opened.error());
        store = *opened;
        kernel->set_state_store(store);
    }
    kernel->temp_dirs().set_root(dir.path() / "scratch");
    kernel->set_self_handle(kernel);
    AgentConfig agent;
    agent.name = template_name;
    agent.instructions = "Help.";
    corvane::testkit::run(kernel->templates().replace({agent}));
}

Result<std::string, std::string> ToolKernel::load(const std::string& file, const std::string& yaml) {
    const std::string path = dir.write("tools/" + file, yaml).string();
    for (const auto& factory : tool_factories()) {
        auto outcome = factory->create(path);
        if (!outcome) return Err{outcome.error()};
        // An empty optional means this factory does not take the file, so the next one is asked;
        // an error ends the search at once.
        if (!outcome->has_value()) continue;
        LoadedTool tool = std::move(**outcome);
        // Copied before `tool` is moved into the registration, because the name is also the
        // result.
        const std::string name = tool.definition.name;
        corvane::testkit::run(kernel->tools().register_tool(name, std::move(tool)));
        return name;
    }
    return Err{std::string("declined")};
}

Pid ToolKernel::session(const std::string& session_id, std::optional<std::string> user) {
    auto made = corvane::testkit::run(kernel->create_session(session_id, template_name, std::move(user), std::nullopt));
    if (!made) throw std::runtime_error("create_session failed");
    return made->first;
}

Pid ToolKernel::bare() {
    SpawnSpec spec;
    spec.name = "bare";
    return corvane::testkit::run(kernel->spawn_process(spec)).value();
}

ToolResult ToolKernel::call(const Pid& pid, const std::string& tool, Json args) {
    return corvane::testkit::run(kernel->call_tool(pid, tool, std::move(args)));
}

}  // namespace corvane::tools::testkit

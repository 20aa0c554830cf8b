// The kernel's own operations as tools and scripts see them: sub-agents,
// child processes, tool composition.
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

// Nothing means that the template is unknown; an empty list means that it exists but none of its
// tools are offered to the caller. Template order is kept.
boost::asio::awaitable<std::optional<std::vector<std::string>>> Kernel::template_tools_offered_to(
    const Pid& caller, const std::string& template_name) {
    auto tpl = co_await templates_->get(template_name);
    if (!tpl) co_return std::nullopt;
    std::vector<std::string> tools;
    for (const auto& tool : tpl->tools)
        if (tool_offered_to(caller, tool)) tools.push_back(tool);
    co_return tools;
}

// Spawns a child, gives it the task, runs one turn, collects the result and ends the child with
// its tree. `caller` is a reference held by a coroutine, so it must stay valid until the awaited
// call is done.
boost::asio::awaitable<Result<SubagentOutcome, std::string>> Kernel::run_subagent(const Pid& caller,
                                                                                  SubagentRequest request) {
    std::optional<Json> schema = request.output_schema.as_optional();
    SpawnSpec spec;
    if (request.template_name) {
        auto tpl = co_await templates_->get(*request.template_name);
        if (!tpl) co_return Err{"unknown agent template '" + *request.template_name + "'"};
        // The request's schema wins over the template's. The budget follows the same order, and
        // with neither set the spec keeps its default.
        if (!schema) schema = tpl->output_schema.as_optional();
        if (request.budget) spec.budget = *request.budget;
        else if (tpl->budget) spec.budget = Budget::from_config(*tpl->budget);
        spec.name = tpl->name + "::" + request.name;
        spec.instructions = tpl->instructions;
        // An empty tool list in the request means the template's tools here, while without a
        // template it means no tools.
        spec.tools = request.tools.empty() ? tpl->tools : request.tools;
        spec.hooks = tpl->hooks;
        spec.max_context_tokens = tpl->max_context_tokens;
    } else {
        // Without a template nothing else can supply instructions, so this fails before any
        // process exists.
        if (!request.instructions) co_return Err{std::string("subagent requires a template or instructions")};
        spec.name = request.name;
        spec.instructions = *request.instructions;
        spec.tools = request.tools;
        spec.budget = request.budget ? *request.budget : Budget::make(2000, 20000, 20000);
        spec.max_context_tokens = 32000;
    }
    spec.inherit_budget = true;
    spec.parent = caller;
    auto spawned = co_await spawn_process(std::move(spec));
    if (!spawned.ok()) co_return Err{spawned.error().to_string()};
    const Pid child = *spawned;
    // Set before the turn starts, so that the schema is in place while the child works.
    set_output_schema(child, schema);
    auto delivered = co_await send_message(child, Message::user(request.task));
    if (!delivered.ok()) co_return Err{delivered.error().to_string()};
    co_await turns_->run_turn_for(child);
    SubagentOutcome out;
    out.pid = child;
    // Answer and data are copied out before the child is killed, since a terminated process may
    // leave the table. The search runs from the newest message back and skips assistant messages
    // that carry tool calls: after a tool call, its result and a closing "done", the answer is
    // "done". With no such message the answer is an empty string, not an error.
    out.answer = processes_
                     .with_shared(child,
                                  [](const Process& p) {
                                      for (auto it = p.context.messages.rbegin(); it != p.context.messages.rend(); ++it)
                                          if (it->role == Role::Assistant && !it->tool_calls) return it->content;
                                      return std::string();
                                  })
                     .value_or(std::string());
    out.data = processes_.with_shared(child, [](const Process& p) { return p.output; }).value_or(std::nullopt);
    (void)co_await kill_process_tree(child);
    co_return out;
}

boost::asio::awaitable<ToolResult> Kernel::call_tool(const Pid& caller, const std::string& name, Json args) {
    co_return co_await execute_tool_call(caller, name, std::move(args), false);
}

boost::asio::awaitable<std::vector<ToolDefinition>> Kernel::list_tools(const Pid& pid) {
    // The names are copied out first, so the process entry is not held while the coroutine waits
    // for the definitions. An unknown pid yields an empty list.
    auto names = processes_.with_shared(pid, [](const Process& p) { return p.tools; });
    if (!names) co_return std::vector<ToolDefinition>{};
    co_return co_await tools_->definitions(*names);
}

// Children made this way get the same budget figures as a subagent without a template or a budget
// of its own, but a context of 8000 tokens instead of 32000. They have no tools or hooks set here.
SpawnSpec child_spec(const Pid& parent, std::string name, std::string instructions,
                     std::optional<std::string> model) {
    SpawnSpec spec;
    spec.name = std::move(name);
    spec.instructions = std::move(instructions);
    spec.budget = Budget::make(2000, 20000, 20000);
    spec.max_context_tokens = 8000;
    spec.inherit_budget = true;
    spec.parent = parent;
    spec.pinned_like_parent = true;
    // With no model given this stays empty, and pinned_like_parent is set either way.
    spec.model = std::move(model);
    return spec;
}

// The same path as spawn_with_model with no model named, so both build their child from
// child_spec.
boost::asio::awaitable<Result<Pid, std::string>> KernelHandle::spawn(const Pid& parent, std::string name,
                                                                     std::string instructions) {
    co_return co_await spawn_with_model(parent, std::move(name), std::move(instructions), std::nullopt);
}

boost::asio::awaitable<Result<Pid, std::string>> KernelHandle::spawn_with_model(const Pid& parent, std::string name,
                                                                                std::string instructions,
                                                                                std::optional<std::string> model) {
    auto child = co_await spawn_process(child_spec(parent, std::move(name), std::move(instructions), std::move(model)));
    // Kernel errors become plain text here, as the handle's callers get strings and not
    // KernelError.
    if (!child.ok()) co_return Err{child.error().to_string()};
    co_return *child;
}

// Unlike run_subagent, this leaves the process alive after the turn, so the caller can send to it
// again and must end it itself.
boost::asio::awaitable<Result<std::string, std::string>> Kernel::send_and_run(const Pid& pid, std::string message) {
    auto delivered = co_await send_message(pid, Message::user(std::move(message)));
    if (!delivered.ok()) co_return Err{delivered.error().to_string()};
    co_await turns_->run_turn_for(pid);
    // Two optionals deep: the outer one is empty when the process has gone from the table, the
    // inner one when it holds no assistant message free of tool calls. The two checks below turn
    // these into different errors, and the outer one must come first because the second looks
    // inside it.
    auto answer = processes_.with_shared(pid, [](const Process& p) -> std::optional<std::string> {
        for (auto it = p.context.messages.rbegin(); it != p.context.messages.rend(); ++it)
            if (it->role == Role::Assistant && !it->tool_calls) return it->content;
        return std::nullopt;
    });
    if (!answer) co_return Err{std::string("child process not found")};
    if (!*answer) co_return Err{std::string("child produced no answer")};
    co_return std::move(**answer);
}

// Ends the process together with its descendants. The result is dropped, so the caller does not
// learn whether there was anything to kill.
boost::asio::awaitable<void> Kernel::kill(const Pid& pid) { (void)co_await kill_process_tree(pid); }

}  // namespace corvane

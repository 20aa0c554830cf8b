/*
 * Runs subagent tools and job_done through a real kernel whose model provider is pointed at a fake
 * chat server. A test scripts the child's reply, calls the helper tool as a spawned caller, then
 * checks the tool result or the request the server recorded. Replies must be queued before the
 * call that uses them. The tests without the fixture check the parsed config and the request built
 * from it, with no kernel involved.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "corvane_tools/shell/shell_tool.hpp"
#include "corvane_tools/subagent/subagent_tool.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using nlohmann::json;

namespace {

// For YAML that is expected to parse as a subagent tool. The two dereferences unwrap the parse
// result and then the optional inside it; tests of refused files call parse_config themselves.
SubagentToolConfig subagent_config_of(const std::string& yaml) {
    auto parsed = subagent_tool::parse_config(yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

// A child's turn that ends with job_done called with `arguments`.
corvane::testkit::ScriptedResponse job_done_call(const std::string& arguments) {
    corvane::testkit::ScriptedResponse r;
    // The reply is streamed as two events: the first carries the whole tool call, the second the
    // finish reason. `arguments` is JSON written as text inside the JSON, as the chat completions
    // format has it.
    r.chunks = {corvane::testkit::sse_data(json{{"choices",
                                        {{{"delta",
                                           {{"tool_calls",
                                             {{{"index", 0},
                                               {"id", "j"},
                                               {"function", {{"name", "job_done"}, {"arguments", arguments}}}}}}}}}}}}
                                    .dump()),
                corvane::testkit::sse_data(
                    json{{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}}}.dump())};
    return r;
}

// Lists the tools the model was offered, in request order, which shows what the child really
// received. A request without a "tools" field gives an empty list.
std::vector<std::string> offered_tools(const corvane::testkit::RecordedRequest& request) {
    std::vector<std::string> names;
    auto body = json::parse(request.body);
    if (body.contains("tools"))
        for (const auto& t : body["tools"]) names.push_back(t["function"]["name"]);
    return names;
}

// `server` is declared before `kernel` because the constructor needs its address for the provider.
// Members are destroyed in reverse order, so the fixture lets go of the kernel before the server
// goes away.
struct KernelFixture : ::testing::Test {
    corvane::testkit::FakeChatServer server;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();

    KernelFixture() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("k", server.base_url(), "m"));
        kernel->set_self_handle(kernel);
        for (auto& [name, handler] : builtin_tool_names()) register_tool(*builtin_tool_by_name(name), handler);
        // The quotes around true matter: without them YAML reads a boolean, not a command text.
        auto shell = shell_tool::parse_config("kind: shell_tool\nname: sh_tool\ncommand: 'true'\n");
        register_tool(shell_tool::definition(**shell), std::make_shared<shell_tool::ShellTool>(**shell));
        // The two templates differ in sh_tool, and that difference is what the tests on widening a
        // caller's tools look for.
        AgentConfig plain;
        plain.name = "plain";
        plain.instructions = "Answer briefly.";
        plain.tools = {"job_done"};
        AgentConfig shelly;
        shelly.name = "shelly";
        shelly.instructions = "Run commands.";
        shelly.tools = {"sh_tool", "job_done"};
        corvane::testkit::run(kernel->templates().replace({plain, shelly}));
    }
    void register_tool(ToolDefinition definition, std::shared_ptr<ToolHandler> handler) {
        RegisteredTool tool;
        // The name is copied first because the definition is moved from on the next line.
        std::string name = definition.name;
        tool.definition = std::move(definition);
        tool.handler = std::move(handler);
        corvane::testkit::run(kernel->tools().register_tool(name, std::move(tool)));
    }
    void add_helper(const std::string& yaml) {
        auto config = subagent_config_of(yaml);
        register_tool(subagent_tool::definition(config), std::make_shared<subagent_tool::SubagentTool>(config));
    }
    // Starts a process holding the listed tools. The list matters beyond what the process may
    // call, since it can also limit what its children are offered.
    Pid spawn(std::vector<std::string> tools) {
        SpawnSpec spec;
        spec.name = "caller";
        spec.tools = std::move(tools);
        return corvane::testkit::run(kernel->spawn_process(spec)).value();
    }
    ToolResult call(const Pid& pid, const std::string& name, Json args) {
        return corvane::testkit::run(kernel->call_tool(pid, name, std::move(args)));
    }
};

}  // namespace

TEST(SubagentTool, DefinitionAndFileChecks) {
    auto def = subagent_tool::definition(subagent_config_of("kind: subagent_tool\nname: h\ntemplate: t\n"));
    EXPECT_EQ(def.parameters->dump(),
              R"j({"properties":{"instructions":{"description":"Optional: override the subagent's instructions","type":"string"},"task":{"description":"The task to delegate to the subagent (a natural-language instruction)","type":"string"},"template":{"description":"Optional: run the task on this agent template instead of the configured one","type":"string"}},"required":["task"],"type":"object"})j");
    // An empty `parameters` object still counts as given and replaces the generated schema.
    auto own = subagent_tool::definition(subagent_config_of("kind: subagent_tool\nname: h\ntemplate: t\nparameters: {}\n"));
    EXPECT_EQ(own.parameters, Json::object());
    // Unknown fields are ignored. Field names are case-sensitive, so `Instructions` below is just
    // another unknown field, and that file is refused exactly like the one with neither field.
    auto extra = subagent_tool::parse_config("kind: subagent_tool\nname: h\ninstructions: x\nsurprise: 1\n");
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->has_value());
    for (const char* text : {"kind: subagent_tool\nname: h\nInstructions: x\n", "kind: subagent_tool\nname: h\n"}) {
        auto refused = subagent_tool::parse_config(text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "subagent_tool 'h' requires 'template' or 'instructions'");
    }
}

TEST(SubagentTool, RequestPerArgumentRow) {
    auto with_template = subagent_config_of("kind: subagent_tool\nname: h\ntemplate: plain\ntools: [a]\n"
                                   "budget: {max_per_turn: 100, max_per_minute: 90, max_total: 500}\n");
    auto with_instructions = subagent_config_of("kind: subagent_tool\nname: h\ninstructions: Be brief.\n"
                                       "budget: {max_per_turn: 10, max_per_minute: 59}\n");
    // `limited` tells whether the child is held to the caller's tools. In these rows it is true
    // where the call names a template other than the configured one, and overriding the
    // instructions alone does not set it.
    struct Case {
        const SubagentToolConfig* config;
        Json args;
        std::optional<std::string> template_name;
        std::optional<std::string> instructions;
        bool limited;
    } cases[] = {
        {&with_template, {{"task", "  sum it  "}}, "plain", std::nullopt, false},
        {&with_template, {{"task", "x"}, {"template", 5}}, "plain", std::nullopt, false},
        {&with_template, {{"task", "x"}, {"template", ""}}, "", std::nullopt, false},
        {&with_instructions, {{"task", "x"}, {"template", "shelly"}}, "shelly", "Be brief.", true},
        {&with_instructions, {{"task", "x"}, {"instructions", "Other."}}, std::nullopt, "Other.", false},
    };
    // A template that is not text, such as 5, is ignored in favour of the configured "plain",
    // while an empty text is passed on as it is. A template named in the call joins the configured
    // instructions, so the fourth request carries both "shelly" and "Be brief."
    for (const auto& c : cases) {
        auto request = subagent_tool::build_request(*c.config, c.args);
        ASSERT_TRUE(request) << c.args.dump();
        EXPECT_EQ(request->name, "h");
        EXPECT_EQ(request->template_name, c.template_name) << c.args.dump();
        EXPECT_EQ(request->instructions, c.instructions) << c.args.dump();
        EXPECT_EQ(subagent_tool::limits_to_caller_tools(*c.config, c.args), c.limited) << c.args.dump();
    }
    auto first = subagent_tool::build_request(with_template, {{"task", "  sum it  "}});
    EXPECT_EQ(first->task, "sum it");
    EXPECT_EQ(first->tools, std::vector<std::string>{"a"});
    ASSERT_TRUE(first->budget);
    EXPECT_EQ(first->budget->max_per_turn, 100u);
    // The per-minute limit becomes the bucket's capacity, and its sixtieth, in whole units, the
    // refill per second: 90 / 60 gives 1. The 59 of the other config gives 0.
    EXPECT_EQ(first->budget->bucket.capacity, 90.0);
    EXPECT_EQ(first->budget->bucket.refill_per_sec, 1u);
    EXPECT_EQ(first->budget->max_total, 500u);
    auto slow = subagent_tool::build_request(with_instructions, {{"task", "x"}});
    EXPECT_EQ(slow->budget->bucket.refill_per_sec, 0u);
    // A total that is not configured stays unset instead of becoming zero, and a file without a
    // budget yields a request without one.
    EXPECT_FALSE(slow->budget->max_total);
    EXPECT_FALSE(subagent_tool::build_request(subagent_config_of("kind: subagent_tool\nname: h\ninstructions: x\n"),
                                              {{"task", "x"}})
                     ->budget);
}

TEST_F(KernelFixture, SubagentFailuresWithoutAChild) {
    add_helper("kind: subagent_tool\nname: helper\ntemplate: plain\n");
    Pid caller = spawn({"helper"});
    // The task is trimmed before it is checked, so spaces alone count as missing.
    EXPECT_EQ(call(caller, "helper", {{"task", "   "}}).content, "Error: task is required");
    EXPECT_EQ(call(caller, "helper", {{"task", "x"}, {"template", "ghost"}}).content,
              "Error: unknown agent template 'ghost'");
    // Called directly, outside the kernel. The template "t" is on no shelf here, but the missing
    // context is reported before that could matter.
    auto tool = std::make_shared<subagent_tool::SubagentTool>(subagent_config_of("kind: subagent_tool\nname: h\ntemplate: t\n"));
    EXPECT_EQ(corvane::testkit::run(tool->execute({{"task", "x"}})).content, "Error: subagent_tool requires kernel context");
    // An empty context gets past the first check and fails on the next one, the missing subagent
    // service.
    EXPECT_EQ(corvane::testkit::run(tool->execute_in_context(ToolContext{}, {{"task", "x"}}, {})).content,
              "Error: subagent service is not available on this kernel");
    // No request reached the model, so each refusal came before a child took a turn.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(KernelFixture, SubagentAnswersAndStructuredOutput) {
    add_helper("kind: subagent_tool\nname: helper\ntemplate: plain\n");
    add_helper("kind: subagent_tool\nname: strict\ninstructions: Fill the form.\n"
               "output_schema: {type: object, required: [plan]}\n");
    Pid caller = spawn({"helper", "strict"});

    server.enqueue_text({"Four."});
    // A plain text answer becomes the content, and `data` stays unset.
    auto plain = call(caller, "helper", {{"task", "2+2?"}});
    EXPECT_TRUE(plain.success) << plain.content;
    EXPECT_EQ(plain.content, "Four.");
    EXPECT_FALSE(plain.data);

    // With an output schema, text alone is a failure, however the child words it; the answer has
    // to arrive through job_done.
    server.enqueue_text({"I will not fill it."});
    auto refused = call(caller, "strict", {{"task", "plan"}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.content, "Error: subagent did not produce structured output (no job_done call)");

    // The structured answer is the complete argument object, so `reason` stays in the data
    // although the schema requires only `plan`. The content is then empty.
    server.enqueue(job_done_call(R"({"plan":"go","reason":"done"})"));
    auto structured = call(caller, "strict", {{"task", "plan"}});
    EXPECT_TRUE(structured.success) << structured.content;
    EXPECT_EQ(structured.content, "");
    EXPECT_EQ(structured.data, (Json{{"plan", "go"}, {"reason", "done"}}));

    // Without a schema a structured answer is still passed on.
    server.enqueue(job_done_call(R"({"extra":1})"));
    auto free_form = call(caller, "helper", {{"task", "anything"}});
    EXPECT_TRUE(free_form.success);
    EXPECT_EQ(free_form.data, (Json{{"extra", 1}}));
}

TEST_F(KernelFixture, ChosenTemplateCannotWidenTheCallersTools) {
    add_helper("kind: subagent_tool\nname: helper\ntemplate: plain\n");
    add_helper("kind: subagent_tool\nname: runner\ntemplate: shelly\n");
    // This caller has no sh_tool, while the shelly template does.
    Pid restricted = spawn({"helper", "runner", "job_done"});

    // The call picks the shell-enabled template: the child gets only what the caller has.
    server.enqueue_text({"ok"});
    ASSERT_TRUE(call(restricted, "helper", {{"task", "run ls"}, {"template", "shelly"}}).success);
    // The child is offered what the template and the caller have in common: {sh_tool, job_done}
    // against {helper, runner, job_done} leaves job_done.
    EXPECT_EQ(offered_tools(server.requests().back()), std::vector<std::string>{"job_done"});
    Pid bare = spawn({"helper"});
    server.enqueue_text({"ok"});
    ASSERT_TRUE(call(bare, "helper", {{"task", "run ls"}, {"template", "shelly"}}).success);
    // Here the two lists share nothing, yet the child is still offered job_done.
    EXPECT_EQ(offered_tools(server.requests().back()), std::vector<std::string>{"job_done"});
    Pid shell_user = spawn({"helper", "sh_tool"});
    server.enqueue_text({"ok"});
    ASSERT_TRUE(call(shell_user, "helper", {{"task", "run ls"}, {"template", "shelly"}}).success);
    // One shared tool is enough for the list to stand as it is: sh_tool is offered and job_done is
    // not added, as this caller does not hold it.
    EXPECT_EQ(offered_tools(server.requests().back()), std::vector<std::string>{"sh_tool"});

    // The configured template keeps its own tools.
    server.enqueue_text({"ok"});
    ASSERT_TRUE(call(restricted, "runner", {{"task", "run ls"}}).success);
    // The template comes from the tool's file and not from the call's arguments, so the caller's
    // list does not apply. Even a caller without sh_tool gets a child that has it.
    EXPECT_EQ(offered_tools(server.requests().back()), (std::vector<std::string>{"sh_tool", "job_done"}));
}

TEST_F(KernelFixture, JobDoneEndsTheProcess) {
    Pid free_form = spawn({"job_done"});
    auto done = call(free_form, "job_done", {{"reason", "filed"}});
    EXPECT_EQ(done, ToolResult::ok("Job marked as done: filed"));
    EXPECT_EQ(*kernel->process_state(free_form), ProcessState::terminated(0));

    Pid strict = spawn({"job_done"});
    // From here on, job_done's arguments are checked against this schema.
    kernel->set_output_schema(strict, Json::parse(R"({"type":"object","required":["answer"]})"));
    auto bad = call(strict, "job_done", {{"reason", "x"}});
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.content.starts_with("job_done arguments do not match the required schema: ")) << bad.content;
    // A mismatch leaves the process running, so the same process can call job_done again with
    // arguments that fit.
    EXPECT_NE(*kernel->process_state(strict), ProcessState::terminated(0));
    auto good = call(strict, "job_done", {{"answer", 42}});
    // The stock text stands in for the reason, which this call leaves out.
    EXPECT_EQ(good.content, "Job marked as done: task completed");
    EXPECT_EQ(*kernel->process_state(strict), ProcessState::terminated(0));
    // The accepted arguments are kept as the process's output and can still be read after it has
    // ended. The lambda returns a copy, so no reference into the process outlives the access.
    EXPECT_EQ(*kernel->processes().with_shared(strict, [](const Process& p) { return p.output; }), (Json{{"answer", 42}}));
}

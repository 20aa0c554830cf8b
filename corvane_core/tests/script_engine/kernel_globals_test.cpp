/*
 * Checks what the kernel functions available to JavaScript (model calls, tool calls, tool results,
 * caller data, subagents) return or throw, using a real Kernel whose provider talks to a fake chat
 * server. The fixture spawns one process with a session and tools, and ctx() binds script snippets
 * to that process. A test queues the server's replies first, then runs a snippet, then compares
 * its value and the request bodies the server recorded. Replies are used up in request order, so
 * each queue has to match the calls that follow it. Tests of failures pass a reduced or altered
 * context instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/script.hpp"
#include "script_engine/echo_tool.hpp"
#include "script_engine/js_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::FakeChatServer;
using testkit::js_eval;
using testkit::js_throws;
using nlohmann::json;

namespace {

// A tool that runs the function "run" of a JavaScript file, as the script tool does.
class JsTool : public ToolHandler {
public:
    explicit JsTool(Script script) : script_(std::move(script)) {}
    // The script needs the caller's context for its kernel functions, so the form without one can
    // only report failure.
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::failure("needs a context"); }
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink) override {
        // The arguments object becomes the single parameter of run. The call is not awaited: this
        // coroutine occupies its thread until the script has ended, including any model or tool
        // call the script makes.
        auto r = script_.call("run", {std::move(args)}, ScriptCallContext::from_tool_context(ctx, std::nullopt));
        // The script's value travels as JSON text in the tool's content, so a calling script has
        // to parse it to get an object back.
        co_return r.ok() ? ToolResult::ok(to_json_text(*r)) : ToolResult::failure(r.error());
    }

private:
    Script script_;
};

// Builds the streamed reply of a model that asks for one tool: the first event carries the whole
// call, the second an empty delta with the finish reason and the token usage. `args` is JSON text,
// not an object, and dump() escapes it as a string, so {"q":1} is sent as "{\"q\":1}".
std::string tool_call_chunks(const std::string& name, const std::string& args) {
    json f = {{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}};
    json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}}}};
    return testkit::sse_data(f.dump()) + testkit::sse_data(end.dump());
}

// Members are destroyed in reverse order, so the fixture lets go of its kernel before the
// temporary directory and the server go away. Each test gets a fresh fixture, hence an empty reply
// queue, request list and tool log.
struct KernelGlobals : ::testing::Test {
    FakeChatServer server;
    testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    Pid pid;

    KernelGlobals() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", server.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(5));
        kernel->set_self_handle(kernel);
        add_tool("echo", std::make_shared<testkit::EchoTool>());
        add_tool("denied", std::make_shared<testkit::EchoTool>());
        SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Be helpful.";
        // "gone" is never registered and "denied" gets a deny rule below, so the list covers a
        // usable, a missing and a forbidden tool.
        spec.tools = {"echo", "gone", "denied"};
        pid = testkit::run(kernel->spawn_process(spec)).value();
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
        // This has to follow the spawn, because the deny rule names the process by its pid. The
        // values go in as parameters, not captures: a coroutine keeps its parameters in its own
        // frame, while captures would stay in the lambda object.
        testkit::run([](std::shared_ptr<Kernel> k, std::string caller) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)["denied"].access.rule = ToolAccessPolicy::DenyList{{caller}};
        }(kernel, pid.short_str()));
    }

    // Registers the handler under `name` with an empty-object schema; a tool already registered
    // under that name is overwritten. The write handle lasts until the coroutine ends.
    void add_tool(const std::string& name, std::shared_ptr<ToolHandler> handler) {
        testkit::run([](std::shared_ptr<Kernel> k, std::string n, std::shared_ptr<ToolHandler> h) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)[n] = RegisteredTool{{n, "tool " + n, Json{{"type", "object"}}, {}}, {}, std::move(h), {}};
        }(kernel, name, std::move(handler)));
    }
    // A failed ASSERT_TRUE leaves only this helper, not the test, so a script that does not
    // compile leaves its tool unregistered and later calls fail as well. The 0 means no operation
    // limit.
    void add_js_tool(const std::string& name, const std::string& source) {
        auto script = Script::compile(dir.write(name + ".js", source), 0);
        ASSERT_TRUE(script.ok()) << script.error();
        add_tool(name, std::make_shared<JsTool>(std::move(*script)));
    }

    // The context a script tool of the process would get.
    ScriptCallContext ctx() const {
        // Returned by value, so a test can reset or change one field without affecting other
        // calls. The session id is that of the session inserted by the constructor.
        ScriptCallContext c;
        c.model = ModelService{pid, kernel};
        c.tool_composer = ToolComposerService{pid, kernel};
        c.subagent_runner = kernel;
        c.tool_results = kernel->tool_call_log();
        c.session_id = "s1";
        c.user_id = "u1";
        c.template_ = "tpl";
        return c;
    }
    // EXPECT is used because ASSERT cannot return from a function with a value. On an error the
    // caller gets null, so its own comparison fails instead of reading a missing result.
    Json eval(const std::string& expression) {
        auto r = js_eval(expression, ctx());
        EXPECT_TRUE(r.ok()) << expression << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json();
    }
    // At least one request must have reached the server, since back() on an empty list is
    // undefined.
    json last_request() const { return json::parse(server.requests().back().body); }
};

}  // namespace

TEST_F(KernelGlobals, LlmFormsAndWhatTheModelReceives) {
    struct Case {
        std::string expression;
        json messages;
        int max_tokens;
    };
    // Wrong optional values do not throw. A blank or non-string system prompt is left out, and a
    // non-numeric max_tokens falls back to 1024. Numbers are brought into the range 0 to 4096 and
    // cut to an integer: -3 gives 0, 50000 gives 4096, 100.9 gives 100.
    for (const Case& c : std::vector<Case>{
             {"llm('hi')", json::array({{{"role", "user"}, {"content", "hi"}}}), 1024},
             {"llm('   ', 'q')", json::array({{{"role", "user"}, {"content", "q"}}}), 1024},
             {"llm('sys', 'q')", json::array({{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "q"}}}), 1024},
             {"llm({user: 'u', system: 5})", json::array({{{"role", "user"}, {"content", "u"}}}), 1024},
             {"llm({user: 'u', max_tokens: 'x'})", json::array({{{"role", "user"}, {"content", "u"}}}), 1024},
             {"llm({user: 'u', max_tokens: -3})", json::array({{{"role", "user"}, {"content", "u"}}}), 0},
             {"llm({user: 'u', max_tokens: 50000})", json::array({{{"role", "user"}, {"content", "u"}}}), 4096},
             {"llm({user: 'u', max_tokens: 100.9, temperature: 0.5})", json::array({{{"role", "user"}, {"content", "u"}}}), 100},
         }) {
        // The answer is split over two pieces to show that the script receives the joined text.
        server.enqueue_text({"the ", "answer"});
        EXPECT_EQ(eval(c.expression), Json("the answer")) << c.expression;
        const json body = last_request();
        json messages = json::array();
        // Only role and content are kept, so other fields of a message cannot break the
        // comparison.
        for (const auto& m : body["messages"]) messages.push_back({{"role", m["role"]}, {"content", m["content"]}});
        EXPECT_EQ(messages, c.messages) << c.expression;
        EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.expression;
    }
    // Reads the request of the last case above, so the case with a temperature must stay at the
    // end of the list.
    EXPECT_EQ(last_request()["temperature"], 0.5);

    server.enqueue_text({"[1, 2, 3]"});
    EXPECT_EQ(eval("llm_json({user: 'numbers', output_schema: {type: 'array'}})"), Json::parse("[1,2,3]"));
    // A fenced reply is not unwrapped: the fence makes the text invalid JSON. Only the prefix is
    // compared because the parser's own message follows it.
    server.enqueue_text({"```json\n{}\n```"});
    EXPECT_TRUE(js_throws("llm_json({user: 'fenced'})", ctx()).starts_with("llm_json: response is not valid JSON: "));
}

TEST_F(KernelGlobals, LlmErrors) {
    struct Case {
        std::string statement;
        std::string message;
    };
    const std::string usage = "llm: expected llm(prompt), llm(system, prompt) or llm({...}), got ";
    for (const Case& c : std::vector<Case>{
             {"llm()", usage + "0 args"},
             {"llm('a', 'b', 'c')", usage + "3 args"},
             {"llm(5)", "llm: expected a string or an object { user, system?, max_tokens?, temperature? }"},
             {"llm(null)", "llm: expected a string or an object { user, system?, max_tokens?, temperature? }"},
             {"llm({user: 5})", "llm: 'user' prompt is required"},
             {"llm(1, 'q')", "llm: system prompt must be a string"},
             {"llm('s', 2)", "llm: prompt must be a string"},
             {"llm_json('text')", "llm_json: options must be an object"},
             {"llm_json({})", "llm_json: 'user' prompt is required"},
         }) {
        EXPECT_EQ(js_throws(c.statement, ctx()), c.message) << c.statement;
        // The same message without any service shows that arguments are checked before the service
        // is looked up.
        EXPECT_EQ(js_throws(c.statement), c.message) << c.statement;  // argument errors come first
    }
    EXPECT_EQ(js_throws("llm('q')"), "llm: no LLM service attached to this script call");
    // llm_json reports a missing service under the name "llm", unlike its argument errors.
    EXPECT_EQ(js_throws("llm_json({user: 'q'})"), "llm: no LLM service attached to this script call");
    ScriptCallContext stranger = ctx();
    // A random pid belongs to no process of this kernel, so the service is present but its caller
    // is not found.
    stranger.model->pid = Pid::new_random();
    EXPECT_EQ(js_throws("llm('q')", stranger), "caller process not found");
    // One reply for each attempt; none of them is JSON, so none can satisfy the schema.
    server.enqueue_text({"nope"});
    server.enqueue_text({"nope"});
    server.enqueue_text({"nope"});
    EXPECT_TRUE(js_throws("llm_json({user: 'q', output_schema: {type: 'object'}})", ctx())
                    .starts_with("llm: structured output did not validate after 3 attempts: "));
    // The count covers the whole test, so it also proves that none of the failing calls above sent
    // a request.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(KernelGlobals, ToolsAndToolResults) {
    EXPECT_EQ(eval("call_tool('echo', {a: 1})"),
              Json::parse(R"({"content":"echo:{\"a\":1}","data":{"got":{"a":1}},"success":true,"visual":null})"));
    // This second echo call matters further down: it becomes the newest entry in the tool's
    // history, ahead of {a: 1}.
    EXPECT_EQ(eval("call_tool('echo', null).content"), Json("echo:null"));
    EXPECT_EQ(eval("call_tool('missing', {})"),
              Json::parse(R"({"content":"unknown tool: missing","data":null,"success":false,"visual":null})"));
    EXPECT_EQ(eval("call_tool('denied', {})"),
              Json::parse(R"({"content":"access denied to tool: denied","data":null,"success":false,"visual":null})"));
    // The unregistered "gone" is dropped, but "denied" is still listed: the deny rule acts on the
    // call, not on the listing.
    EXPECT_EQ(eval("list_tools().map(function (t) { return t.name; })"), Json::parse(R"(["echo","denied"])"));
    EXPECT_EQ(eval("list_tools()[0]"),
              Json::parse(R"({"description":"tool echo","name":"echo","parameters":{"type":"object"}})"));

    // Index 0 is the newest result and 1 the one before it. The calls to other tools in between do
    // not shift the count.
    EXPECT_EQ(eval("get_tool_result('echo').content"), Json("echo:null"));
    EXPECT_EQ(eval("get_tool_result('echo', 1).content"), Json("echo:{\"a\":1}"));
    EXPECT_EQ(eval("get_tool_result('echo', -4).content"), Json("echo:null"));
    // A fraction is not cut to 1, which would give {"a":1}; like a negative index, it yields the
    // newest result.
    EXPECT_EQ(eval("get_tool_result('echo', 1.5).content"), Json("echo:null"));
    // Echo ran twice, so 1 is the last valid index.
    EXPECT_EQ(js_throws("get_tool_result('echo', 2)", ctx()), "get_tool_result: no result for tool 'echo' at index 2");

    const Json me = eval("caller()");
    EXPECT_EQ(me["pid"], pid.short_str());
    EXPECT_EQ(me["session_id"], "s1");
    EXPECT_EQ(me["template"], "tpl");
    EXPECT_EQ(me["user_id"], "u1");
    EXPECT_EQ(me["temp_dir"], nullptr);
    // With an empty context the keys are all still there, each holding null.
    EXPECT_EQ(*js_eval("caller()"), Json::parse(
        R"({"pid":null,"session_id":null,"temp_dir":null,"template":null,"user_id":null})"));
}

TEST_F(KernelGlobals, MissingServices) {
    ScriptCallContext no_session = ctx();
    no_session.session_id.reset();
    struct Case {
        std::string statement;
        std::string message;
        ScriptCallContext context;
    };
    // The last case has one argument too few, and that is reported even though the context has no
    // tool service either.
    for (const Case& c : std::vector<Case>{
             {"call_tool('echo', {})", "call_tool: no tool-call service attached to this script call", {}},
             {"list_tools()", "list_tools: no tool-call service attached to this script call", {}},
             {"get_tool_result('echo')", "get_tool_result: no tool-result history attached to this script call", {}},
             {"get_tool_result('echo')", "get_tool_result: no session id in this call context", no_session},
             {"run_subagent('x')", "run_subagent: no subagent service attached to this script call", {}},
             {"call_tool('echo')", "Error calling function with 1 argument(s) while 2 where expected", {}},
         })
        EXPECT_EQ(js_throws(c.statement, c.context), c.message) << c.statement;
    // With only the runner set, the call gets past the service check and stops at the missing pid.
    ScriptCallContext runner_only;
    runner_only.subagent_runner = kernel;
    EXPECT_EQ(js_throws("run_subagent({task: 't'})", runner_only), "run_subagent: no caller pid in this call context");
}

TEST_F(KernelGlobals, Subagents) {
    struct Case {
        std::string statement;
        std::string message;
    };
    // Each case satisfies the check that stopped the one before it, which fixes the order: object,
    // task, template or instructions, known template.
    for (const Case& c : std::vector<Case>{
             {"run_subagent('task')", "run_subagent: args must be an object"},
             {"run_subagent({template: 'tpl'})", "run_subagent: 'task' is required"},
             {"run_subagent({task: 't'})", "run_subagent: subagent requires a template or instructions"},
             {"run_subagent({task: 't', template: 'ghost'})", "run_subagent: unknown agent template 'ghost'"},
         })
        EXPECT_EQ(js_throws(c.statement, ctx()), c.message) << c.statement;

    server.enqueue_text({"<ANSWER>\nfour"});
    // The 5 in the tool list is not a string and is skipped without an error, so the model is
    // offered just the other two.
    const Json out = eval("run_subagent({task: '2+2?', instructions: 'Add.', tools: ['echo', 5, 'denied'], name: 'm'})");
    // The marker line of the reply is not part of the answer.
    EXPECT_EQ(out["answer"], "four");
    EXPECT_EQ(out["data"], nullptr);
    EXPECT_EQ(out["pid"].get<std::string>().size(), 8u);
    std::vector<std::string> offered;
    const json body = last_request();
    for (const auto& t : body["tools"]) offered.push_back(t["function"]["name"]);
    EXPECT_EQ(offered, (std::vector<std::string>{"echo", "denied"}));
}

TEST_F(KernelGlobals, NestedBridgesThreeLevelsDeep) {
    // A script calls a script tool, which runs a sub-agent, whose turn calls a
    // script tool that asks the model: three run_io levels inside each other.
    add_js_tool("ask", "function run(args) { return llm('inner ' + args.q); }");
    add_js_tool("delegate", "function run(args) { return run_subagent({task: 'go', instructions: 'Use ask.', tools: ['ask']}); }");
    testkit::ScriptedResponse ask;
    // The arguments are the text that the model would stream; the ask script reads them as args.q.
    ask.chunks = {tool_call_chunks("ask", "{\"q\":\"question\"}")};
    server.enqueue(ask);                        // the sub-agent's first round
    server.enqueue_text({"inner answer"});      // the model call of the innermost script
    server.enqueue_text({"<ANSWER>\nsub done"});  // the sub-agent's answer
    // The content is the JSON text that JsTool made of the subagent's result, hence the parse.
    const Json out = eval("JSON.parse(call_tool('delegate', {}).content)");
    EXPECT_EQ(out["answer"], "sub done");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Request 0 is the subagent's first round, 1 the innermost model call, 2 the subagent's second
    // round. The prompt here is 'inner ' joined with the streamed argument "question".
    const json inner = json::parse(requests[1].body);
    EXPECT_EQ(inner["messages"].back()["content"], "inner question");
    const json last = json::parse(requests[2].body);
    // The whole body is searched, so the test only requires that the innermost answer got back to
    // the subagent's model, not in which message.
    EXPECT_NE(last.dump().find("inner answer"), std::string::npos);
}

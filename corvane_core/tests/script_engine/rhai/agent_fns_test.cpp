/*
 * Drives the Rhai functions for model calls, tools, caller data and subagents against a real
 * Kernel whose provider talks to a fake chat server. A test queues the server's replies before the
 * call that uses them, then reads back the request that arrived. rhai_try turns a script error
 * into a text with "ERR:" in front, so results and failures are compared the same way. Contexts
 * are built anew for the calls but point at one kernel per test, so its tool log grows from call
 * to call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/script_engine/host.hpp"
#include "script_engine/echo_tool.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using nlohmann::json;
using testkit::FakeChatServer;
using testkit::rhai_try;

namespace {

// The kernel with one process (tools echo, gone, denied) in session s1.
struct RhaiKernel : ::testing::Test {
    // Declared before the kernel, so it is destroyed after the fixture's own kernel handle is
    // released.
    FakeChatServer server;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    Pid pid;

    // The deny rule names the process by its short pid, which exists only after the spawn, so it
    // is set last. The tool gone is granted to the process but not registered.
    RhaiKernel() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", server.base_url(), "model"));
        // A pause of 5 ms keeps retried model calls from slowing the tests.
        kernel->turns().set_retry_pause(std::chrono::milliseconds(5));
        kernel->set_self_handle(kernel);
        add_tool("echo");
        add_tool("denied");
        SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Be helpful.";
        spec.tools = {"echo", "gone", "denied"};
        pid = testkit::run(kernel->spawn_process(spec)).value();
        // The session is put into the table by hand and tied to the spawned pid, so the id s1 used
        // in ctx() belongs to a process whose tools the test has chosen.
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
        // What the coroutine needs comes in as parameters, which are copied into its frame.
        // Captures would stay in the temporary lambda object and dangle if the coroutine outlived
        // it.
        testkit::run([](std::shared_ptr<Kernel> k, std::string caller) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)["denied"].access.rule = ToolAccessPolicy::DenyList{{caller}};
        }(kernel, pid.short_str()));
    }
    void add_tool(const std::string& name) {
        testkit::run([](std::shared_ptr<Kernel> k, std::string n) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)[n] = RegisteredTool{{n, "tool " + n, Json{{"type", "object"}}, {}}, {}, std::make_shared<testkit::EchoTool>(), {}};
        }(kernel, name));
    }
    // A full context: each service the functions look for is present. Tests for a missing service
    // start from an empty context or reset one field of this one.
    ScriptCallContext ctx() const {
        ScriptCallContext c;
        c.model = ModelService{pid, kernel};
        c.tool_composer = ToolComposerService{pid, kernel};
        c.subagent_runner = kernel;
        c.tool_results = kernel->tool_call_log();
        c.session_id = "s1";
        c.user_id = "u1";
        c.template_ = "tpl";
        c.temp_dir = "/tmp/scratch";
        return c;
    }
    // Needs at least one request on the server, as back() on an empty list is undefined.
    json last_request() const { return json::parse(server.requests().back().body); }
};

}  // namespace

TEST_F(RhaiKernel, LlmFormsAndOptions) {
    const json user_u = json::array({{{"role", "user"}, {"content", "u"}}});
    struct Case {
        std::string expression;
        json messages;
        int max_tokens;
        std::optional<double> temperature;
    };
    // A blank system prompt sends no system message, and a system entry that is not text is
    // ignored. Option names are case-sensitive, so Max_Tokens leaves the default of 1024, as does
    // the fractional 0.5. Whole numbers are clamped: -5 becomes 0 and 100000 becomes 4096. A
    // temperature counts only as a float: 1 is dropped, 1.0 is sent.
    for (const Case& c : std::vector<Case>{
             {"llm(\"\")", json::array({{{"role", "user"}, {"content", ""}}}), 1024, std::nullopt},
             {"llm(\"   \", \"Hello\")", json::array({{{"role", "user"}, {"content", "Hello"}}}), 1024, std::nullopt},
             {"llm(\"sys\", \"q\")",
              json::array({{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "q"}}}), 1024,
              std::nullopt},
             {"llm(#{user: \"u\", system: 7})", user_u, 1024, std::nullopt},
             {"llm(#{user: \"u\", Max_Tokens: 5})", user_u, 1024, std::nullopt},
             {"llm(#{user: \"u\", max_tokens: 0.5})", user_u, 1024, std::nullopt},
             {"llm(#{user: \"u\", max_tokens: -5})", user_u, 0, std::nullopt},
             {"llm(#{user: \"u\", max_tokens: 100000})", user_u, 4096, std::nullopt},
             {"llm(#{user: \"u\", temperature: 1})", user_u, 1024, std::nullopt},
             {"llm(#{user: \"u\", temperature: 1.0})", user_u, 1024, 1.0},
         }) {
        // The reply is queued in two pieces, so the expected text also shows that they are joined.
        server.enqueue_text({"the ", "answer"});
        EXPECT_EQ(rhai_try(c.expression, ctx()), R"("the answer")") << c.expression;
        const json body = last_request();
        json messages = json::array();
        // Only role and content are compared, so other fields of a message do not matter here.
        for (const auto& m : body["messages"]) messages.push_back({{"role", m["role"]}, {"content", m["content"]}});
        EXPECT_EQ(messages, c.messages) << c.expression;
        EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.expression;
        if (c.temperature) EXPECT_EQ(body["temperature"], *c.temperature) << c.expression;
        else EXPECT_FALSE(body.contains("temperature")) << c.expression;
    }
}

TEST_F(RhaiKernel, LlmOptionsCapturedByAClosure) {
    // Capturing o in the closure makes it a shared value in Rhai. The options must still be read
    // through it: the request carries 7, not the default 1024.
    server.enqueue_text({"ok"});
    auto r = testkit::rhai_call("fn run() { let o = #{user: \"u\", max_tokens: 7}; let f = || o; llm(o) }", "run", {},
                                ctx());
    EXPECT_EQ(testkit::outcome(r), R"("ok")");
    EXPECT_EQ(last_request()["max_tokens"], 7);
}

TEST_F(RhaiKernel, LlmJsonAndFailures) {
    // White space around the JSON is accepted, and a reply of null becomes Rhai's unit value.
    server.enqueue_text({" {\"a\": 1} \n"});
    EXPECT_EQ(rhai_try("llm_json(#{user: \"q\"})", ctx()), R"({"a":1})");
    server.enqueue_text({"null"});
    EXPECT_EQ(rhai_try("type_of(llm_json(#{user: \"q\"}))", ctx()), "\"()\"");
    // The parser's position is part of the text: in "{} word" the first stray character is the
    // fourth, hence column 4. A fenced block is not unwrapped and fails at its first backtick.
    for (const auto& [reply, error] : std::vector<std::pair<std::string, std::string>>{
             {"{} word", "trailing characters at line 1 column 4"},
             {"", "EOF while parsing a value at line 1 column 0"},
             {"```json\n{}\n```", "expected value at line 1 column 1"},
             {"[1,\n2", "EOF while parsing a value at line 2 column 1"},
         }) {
        server.enqueue_text({reply});
        EXPECT_EQ(rhai_try("llm_json(#{user: \"q\"})", ctx()),
                  Json("ERR:llm_json: response is not valid JSON: " + error).dump())
            << reply;
    }

    const std::string options = "ERR:llm: options must be a map #{ user, system?, max_tokens?, temperature?, output_schema? }";
    struct Case {
        const char* expression;
        std::string message;
    };
    // A user entry of the wrong type counts as missing, so 5 gives the same message as an empty
    // map.
    for (const Case& c : std::vector<Case>{
             {"llm(#{})", "ERR:llm: 'user' prompt is required"},
             {"llm(#{user: 5})", "ERR:llm: 'user' prompt is required"},
             {"llm_json(#{})", "ERR:llm: 'user' prompt is required"},
             {"llm(42)", options},
             {"llm([1])", options},
             {"llm_json(\"s\")", options},
         }) {
        EXPECT_EQ(rhai_try(c.expression, ctx()), Json(c.message).dump()) << c.expression;
        EXPECT_EQ(rhai_try(c.expression, {}), Json(c.message).dump()) << c.expression;  // options are read first
    }
    for (const char* call : {"llm(\"q\")", "llm(\"s\", \"q\")", "llm(#{user: \"q\"})", "llm_json(#{user: \"q\"})"})
        EXPECT_EQ(rhai_try(call, {}), R"("ERR:llm: no LLM service attached to this script call")") << call;
    // The service is attached but the pid is a random one that the kernel does not know, so the
    // call gets past the service check and fails on the caller.
    ScriptCallContext stranger = ctx();
    stranger.model->pid = Pid::new_random();
    EXPECT_EQ(rhai_try("llm(\"q\")", stranger), R"("ERR:caller process not found")");

    // Earlier calls in this test have already reached the server, so requests are counted from
    // here. Three unusable replies are queued, one for each attempt.
    const std::size_t before = server.request_count();
    for (int i = 0; i < 3; ++i) server.enqueue_text({"not json"});
    EXPECT_TRUE(rhai_try("llm(#{user: \"q\", output_schema: #{type: \"object\"}})", ctx())
                    .starts_with(R"("ERR:llm: structured output did not validate after 3 attempts: )"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 3);
    // The second attempt sends one message more than the first, so the conversation grows on a
    // retry instead of being repeated unchanged.
    EXPECT_EQ(json::parse(requests[before + 1].body)["messages"].size(),
              json::parse(requests[before].body)["messages"].size() + 1);
}

TEST_F(RhaiKernel, ToolsResultsAndCaller) {
    EXPECT_EQ(rhai_try("call_tool(\"echo\", #{a: 1})", ctx()),
              R"({"content":"echo:{\"a\":1}","data":{"got":{"a":1}},"success":true,"visual":null})");
    // Unit is accepted as arguments and reaches the tool as null, although the error text below
    // speaks of a map.
    EXPECT_EQ(rhai_try("call_tool(\"echo\", ()).content", ctx()), R"("echo:null")");
    // as the kernel answers an unknown tool: a failed result, not a script error
    EXPECT_EQ(rhai_try("call_tool(\"missing\", #{})", ctx()),
              R"({"content":"unknown tool: missing","data":null,"success":false,"visual":null})");
    EXPECT_EQ(rhai_try("call_tool(\"echo\", [blob(1)])", ctx()),
              R"("ERR:call_tool: args must be a map: unsupported type 'blob'")");
    // The context is empty, yet the conversion error is reported: arguments are converted before
    // the service is looked up.
    EXPECT_EQ(rhai_try("call_tool(\"echo\", blob(1))", {}),
              R"("ERR:call_tool: args must be a map: unsupported type 'blob'")");
    // gone is absent because it is not registered; denied is listed despite its deny rule.
    EXPECT_EQ(rhai_try("list_tools().map(|t| t.name)", ctx()), R"(["echo","denied"])");
    EXPECT_EQ(rhai_try("list_tools()[0]", ctx()),
              R"({"description":"tool echo","name":"echo","parameters":{"type":"object"}})");

    // Index 0 is the newest result and a negative index counts as 0. Echo ran twice above, first
    // with a = 1 and then with null, so index 1 gives the older result and index 2 is past the
    // end. The blob calls failed before the tool ran and left no entry. Adding an echo call above
    // shifts these indexes.
    EXPECT_EQ(rhai_try("get_tool_result(\"echo\").content", ctx()), R"("echo:null")");
    EXPECT_EQ(rhai_try("get_tool_result(\"echo\", 1).content", ctx()), R"("echo:{\"a\":1}")");
    EXPECT_EQ(rhai_try("get_tool_result(\"echo\", -4).content", ctx()), R"("echo:null")");
    EXPECT_EQ(rhai_try("get_tool_result(\"echo\", 2)", ctx()), R"("ERR:get_tool_result: no result for tool 'echo' at index 2")");

    const Json me{{"pid", pid.short_str()}, {"session_id", "s1"}, {"temp_dir", "/tmp/scratch"}, {"template", "tpl"},
                  {"user_id", "u1"}};
    EXPECT_EQ(rhai_try("caller()", ctx()), me.dump());
    // Fields the context lacks are still present in the result, as null.
    ScriptCallContext ids_only;
    ids_only.session_id = "s9";
    EXPECT_EQ(rhai_try("caller()", ids_only),
              R"({"pid":null,"session_id":"s9","temp_dir":null,"template":null,"user_id":null})");
}

TEST_F(RhaiKernel, MissingServicesAndSubagents) {
    ScriptCallContext no_session = ctx();
    no_session.session_id.reset();
    ScriptCallContext runner_only;
    runner_only.subagent_runner = kernel;
    struct Case {
        const char* expression;
        const char* expected;
        ScriptCallContext context;
    };
    // The contexts show the order of the checks. With nothing attached, a blob argument fails on
    // conversion, not on the missing service. The history is checked before the session id. With
    // only the runner set, a valid task gets as far as the missing pid. A plain string converts,
    // but is then refused because it is not an object.
    for (const Case& c : std::vector<Case>{
             {"call_tool(\"echo\", #{})", R"("ERR:call_tool: no tool-call service attached to this script call")", {}},
             {"list_tools()", R"("ERR:list_tools: no tool-call service attached to this script call")", {}},
             {"get_tool_result(\"echo\")", R"("ERR:get_tool_result: no tool-result history attached to this script call")", {}},
             {"get_tool_result(\"echo\")", R"("ERR:get_tool_result: no session id in this call context")", no_session},
             {"run_subagent(\"x\")", R"("ERR:run_subagent: no subagent service attached to this script call")", {}},
             {"run_subagent(blob(1))", R"("ERR:run_subagent: args must be a map: unsupported type 'blob'")", {}},
             {"run_subagent(#{task: \"t\"})", R"("ERR:run_subagent: no caller pid in this call context")", runner_only},
             {"run_subagent(\"task\")", R"("ERR:run_subagent: args must be an object")", ctx()},
             {"run_subagent(#{template: \"tpl\"})", R"("ERR:run_subagent: 'task' is required")", ctx()},
             {"run_subagent(#{task: 5})", R"("ERR:run_subagent: 'task' is required")", ctx()},
         })
        EXPECT_EQ(rhai_try(c.expression, c.context), c.expected) << c.expression;

    // The marker line is not part of the answer: only "four" comes back.
    server.enqueue_text({"<ANSWER>\nfour"});
    auto out = testkit::rhai_call(
        "fn run() { run_subagent(#{task: \"2+2?\", instructions: \"Add.\", tools: [\"echo\", 5, \"denied\"], name: \"m\"}) }",
        "run", {}, ctx());
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ((*out)["answer"], "four");
    EXPECT_EQ((*out)["data"], nullptr);
    EXPECT_EQ((*out)["pid"].get<std::string>().size(), 8u);
    std::vector<std::string> offered;
    // The body is kept in a variable because looping over a member of the returned temporary would
    // leave the loop with a dangling reference.
    const json body = last_request();
    for (const auto& t : body["tools"]) offered.push_back(t["function"]["name"]);
    // The entry 5 in the tools list is not a name and is skipped without an error.
    EXPECT_EQ(offered, (std::vector<std::string>{"echo", "denied"}));
}

// How a turn takes the answers real services send: usage reported after the
// finish reason (or not at all), an answer cut at the length limit or
// stopped by a content filter, a refusal, tool calls whose later fragments
// carry empty texts or that name no tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"
#include "support/turn_kernel.hpp"

using namespace corvane;
using nlohmann::json;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

class EchoTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override { co_return ToolResult::ok("echo:" + args.dump()); }
};

// One chunk of a streamed answer; with `usage` given (null too) it carries that member.
std::string chunk(json delta, json finish = nullptr, json usage = json(json::value_t::discarded)) {
    json c = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"},
              {"choices", {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}}}};
    if (!usage.is_discarded()) c["usage"] = std::move(usage);
    return testkit::sse_data(c.dump());
}

// An answer as a service that reports usage only when asked sends it: every
// chunk with "usage": null, the finish chunk, then a last chunk with empty
// choices that carries the usage, then "[DONE]".
ScriptedResponse usage_last(const std::vector<std::string>& pieces, std::uint32_t prompt, std::uint32_t completion,
                            std::uint32_t cached = 0) {
    ScriptedResponse r;
    for (const auto& p : pieces) r.chunks.push_back(chunk({{"content", p}}, nullptr, nullptr));
    r.chunks.push_back(chunk(json::object(), "stop", nullptr));
    json usage = {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion},
                  {"prompt_tokens_details", {{"cached_tokens", cached}}}};
    r.chunks.push_back(testkit::sse_data(json{{"choices", json::array()}, {"usage", usage}}.dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    return r;
}

// An answer that ends with `finish` and reports no usage.
ScriptedResponse ended_by(const std::vector<std::string>& pieces, const std::string& finish) {
    ScriptedResponse r;
    for (const auto& p : pieces) r.chunks.push_back(chunk({{"content", p}}));
    r.chunks.push_back(chunk(json::object(), finish));
    r.chunks.push_back("data: [DONE]\n\n");
    return r;
}

struct AnswerEnds : testkit::TurnKernel {
    AnswerEnds() {
        testkit::run([](std::shared_ptr<Kernel> k) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)["echo"] = RegisteredTool{{"echo", "echoes", Json{{"type", "object"}}, {}}, {}, std::make_shared<EchoTool>(), {}};
        }(kernel));
    }

    Pid spawn(std::optional<Budget> budget = std::nullopt) {
        SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Be helpful.";
        spec.tools = {"echo"};
        spec.budget = std::move(budget);
        Pid pid = testkit::run(kernel->spawn_process(spec)).value();
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
        return pid;
    }
    TurnOutcome turn(const Pid& pid, const std::string& text) {
        EXPECT_TRUE(testkit::run(kernel->send_message(pid, Message::user(text))).ok());
        return testkit::run(turn::run_and_collect(kernel, pid, std::nullopt));
    }
    Budget budget_of(const Pid& pid) { return *kernel->processes().with_shared(pid, [](const Process& p) { return p.budget; }); }
    std::vector<Message> context_of(const Pid& pid) {
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    }
    template <class E>
    std::vector<E> recorded() const {
        std::vector<E> out;
        for (const auto& e : listener->events())
            if (const auto* x = e.template as<E>()) out.push_back(*x);
        return out;
    }
};

}  // namespace

// Usage that comes after the finish reason is what the turn is charged, and
// a total cap stops the session at its limit.
TEST_F(AnswerEnds, UsageSentAfterTheFinishIsChargedAndTheTotalCapStopsTheSession) {
    const Pid pid = spawn(Budget::make(kU32Max, 1000000, 100));
    for (int i = 0; i < 5; ++i) server.enqueue(usage_last({"<ANSWER>\n", "Hello", "!"}, 40, 4, 8));
    std::vector<std::string> statuses;
    for (int i = 0; i < 5; ++i) {
        const auto out = turn(pid, "hi");
        statuses.push_back(std::string(status_text(out.ended.status())) + ":" + std::to_string(out.prompt_tokens) + "/" +
                           std::to_string(out.completion_tokens) + "/" + std::to_string(out.cached_tokens));
    }
    // The third turn crosses 100 tokens; the fourth and fifth are refused.
    EXPECT_EQ(statuses, (std::vector<std::string>{"success:40/4/8", "success:40/4/8", "budget_exhausted:40/4/8",
                                                  "budget_exhausted:0/0/0", "budget_exhausted:0/0/0"}));
    EXPECT_EQ(server.request_count(), 3u);
    const Budget b = budget_of(pid);
    EXPECT_EQ(b.spent_total, 132u);
    EXPECT_EQ(b.prompt_tokens, 120u);
    EXPECT_EQ(b.completion_tokens, 12u);
    EXPECT_EQ(b.cached_tokens, 24u);
    const auto consumed = recorded<events::BudgetConsumed>();
    ASSERT_EQ(consumed.size(), 3u);
    EXPECT_EQ(consumed[2].spent_total, 132u);
    EXPECT_FALSE(consumed[2].estimated);
    EXPECT_FALSE(recorded<events::BudgetExhausted>().empty());
}

// An answer without any usage is charged its estimate, said to be one.
TEST_F(AnswerEnds, AnAnswerWithoutUsageIsChargedItsEstimate) {
    const Pid pid = spawn(Budget::make(kU32Max, 1000000, 100000));
    server.enqueue(ended_by({"<ANSWER>\n", "Hello there, friend."}, "stop"));
    const auto out = turn(pid, "hi");
    EXPECT_EQ(out.ended.status(), TurnStatus::Success);
    EXPECT_EQ(out.text, "Hello there, friend.");
    const std::size_t request = server.requests().at(0).body.size();
    const AnswerUsage estimate = openai::estimated_usage(request, std::string("<ANSWER>\nHello there, friend.").size());
    EXPECT_EQ(out.prompt_tokens, estimate.prompt_tokens);
    EXPECT_EQ(out.completion_tokens, estimate.completion_tokens);
    EXPECT_GT(out.cost_micros, 0u);
    EXPECT_EQ(budget_of(pid).spent_total, estimate.total_tokens);
    const auto consumed = recorded<events::BudgetConsumed>();
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_TRUE(consumed[0].estimated);
    const auto ends = recorded<events::TurnEnd>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].stats.estimated);
}

// An answer cut at the length limit or stopped by the content filter is
// kept as far as it came, marked as partial, and the turn fails with why.
TEST_F(AnswerEnds, ACutOrFilteredAnswerIsKeptButNotWhole) {
    struct Case {
        const char* finish;
        const char* error;
    } cases[] = {
        {"length", "the answer was cut at the model's length limit"},
        {"content_filter", "the provider's content filter stopped the answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finish);
        store->rows.clear();
        const Pid pid = spawn();
        server.enqueue(ended_by({"<ANSWER>\n", "{\""}, c.finish));
        const std::size_t events_before = listener->events().size();
        const auto out = turn(pid, "give me JSON");
        EXPECT_EQ(out.ended.status(), TurnStatus::Error);
        EXPECT_TRUE(out.ended.answer_failed());
        EXPECT_EQ(out.ended.error(), std::string(c.error));
        EXPECT_EQ(out.text, "{\"");
        EXPECT_EQ(context_of(pid).back().content, "{\"");
        ASSERT_EQ(store->rows.size(), 2u);
        EXPECT_EQ(store->rows[1].content, "{\"");
        EXPECT_EQ(store->rows[1].meta,
                  "{\"finish_reason\":\"" + std::string(c.finish) + "\",\"partial\":true,\"round\":0}");
        const auto ends = recorded<events::TurnEnd>();
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back().reason, std::string(c.finish));
        const auto errors = recorded<events::Error>();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().message, c.error);
        EXPECT_GT(listener->events().size(), events_before);
        EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    }
}

// The calls of a cut answer do not run: the cut may have cut them too.
TEST_F(AnswerEnds, TheToolCallsOfACutAnswerDoNotRun) {
    const Pid pid = spawn();
    ScriptedResponse r;
    r.chunks = {chunk({{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", "echo"}, {"arguments", "{\"q\":"}}}}}}}),
                chunk(json::object(), "length"), "data: [DONE]\n\n"};
    server.enqueue(r);
    const auto out = turn(pid, "hi");
    EXPECT_EQ(out.ended.status(), TurnStatus::Error);
    EXPECT_TRUE(recorded<events::ToolResult>().empty());
    EXPECT_EQ(server.request_count(), 1u);
}

// A refusal is the answer's text, streamed and stored as a refusal.
TEST_F(AnswerEnds, ARefusalIsTheAnswer) {
    const Pid pid = spawn();
    ScriptedResponse r;
    r.chunks = {chunk({{"role", "assistant"}, {"content", nullptr}, {"refusal", ""}}), chunk({{"refusal", "I'm sorry, "}}),
                chunk({{"refusal", "I can't assist with that request."}}), chunk(json::object(), "stop"),
                "data: [DONE]\n\n"};
    server.enqueue(r);
    const auto out = turn(pid, "something bad");
    EXPECT_EQ(out.ended.status(), TurnStatus::Success);
    EXPECT_EQ(out.text, "I'm sorry, I can't assist with that request.");
    EXPECT_EQ(context_of(pid).back().content, "I'm sorry, I can't assist with that request.");
    ASSERT_EQ(store->rows.size(), 2u);
    EXPECT_EQ(store->rows[1].meta, "{\"refusal\":true,\"round\":0}");
    const auto ends = recorded<events::TurnEnd>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].refusal);
    // Shown as it came, before the stream's end.
    std::vector<std::string> pieces;
    for (const auto& t : recorded<events::Token>()) pieces.push_back(t.text);
    EXPECT_EQ(pieces, (std::vector<std::string>{"I'm sorry, ", "I can't assist with that request."}));
}

// Later fragments with empty texts (Qwen, GLM) keep the call whole, and a
// call that names no tool is answered to the model, not dropped.
TEST_F(AnswerEnds, ToolCallFragmentsWithEmptyTextsAndCallsWithoutAName) {
    const Pid pid = spawn();
    ScriptedResponse calls;
    calls.chunks = {
        chunk({{"tool_calls", {{{"index", 0}, {"id", "call_9"}, {"type", "function"}, {"function", {{"name", "echo"}, {"arguments", ""}}}}}}}),
        chunk({{"tool_calls", {{{"index", 0}, {"id", ""}, {"type", ""}, {"function", {{"name", ""}, {"arguments", "{\"q\":"}}}}}}}),
        chunk({{"tool_calls", {{{"index", 0}, {"id", ""}, {"function", {{"arguments", "1}"}}}}}}}),
        chunk({{"tool_calls", {{{"index", 1}, {"id", "call_10"}, {"function", {{"arguments", "{}"}}}}}}}),
        // Some servers end a tool-calling answer with "stop".
        chunk(json::object(), "stop"), "data: [DONE]\n\n"};
    server.enqueue(calls);
    server.enqueue(ended_by({"<ANSWER>\n", "Done."}, "stop"));
    const auto out = turn(pid, "echo one");
    EXPECT_EQ(out.ended.status(), TurnStatus::Success);
    EXPECT_EQ(out.text, "Done.");
    const auto results = recorded<events::ToolResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].name, "echo");
    EXPECT_EQ(results[0].content, "echo:{\"q\":1}");
    // The second request carries both calls and both answers, each with its id.
    ASSERT_EQ(server.request_count(), 2u);
    const auto messages = json::parse(server.requests()[1].body)["messages"];
    ASSERT_GE(messages.size(), 3u);
    const auto& call = messages[messages.size() - 3];
    ASSERT_EQ(call["tool_calls"].size(), 2u);
    EXPECT_EQ(call["tool_calls"][0]["id"], "call_9");
    EXPECT_EQ(call["tool_calls"][0]["function"]["name"], "echo");
    EXPECT_EQ(call["tool_calls"][1]["function"]["name"], "");
    EXPECT_EQ(messages[messages.size() - 2]["tool_call_id"], "call_9");
    EXPECT_EQ(messages.back()["tool_call_id"], "call_10");
    EXPECT_EQ(messages.back()["content"], "error: tool not found: the tool call names no tool");
}

// A group's account counts prompt, completion and cached tokens too.
TEST_F(AnswerEnds, AGroupCountsTheTokensByKind) {
    const Pid pid = spawn();
    const BudgetGroupId id = kernel->budgets().create_group("shop", Budget::make(kU32Max, 1000000, std::nullopt));
    ASSERT_TRUE(kernel->budgets().assign_group(pid, id).ok());
    const auto group = kernel->budgets().group(id);
    ASSERT_TRUE(group);
    server.enqueue(usage_last({"<ANSWER>\n", "Hi"}, 30, 6, 10));
    EXPECT_EQ(turn(pid, "hi").ended.status(), TurnStatus::Success);
    const Budget b = group->budget();
    EXPECT_EQ(b.spent_total, 36u);
    EXPECT_EQ(b.prompt_tokens, 30u);
    EXPECT_EQ(b.completion_tokens, 6u);
    EXPECT_EQ(b.cached_tokens, 10u);
}

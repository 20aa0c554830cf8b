/*
 * Runs whole turns of the kernel against a scripted chat server and checks what each one leaves
 * behind: calls on the front end's sink, events, stored rows, context, process state and the
 * requests sent. The fixture registers a few tools, spawns a process, and sends a message before
 * streaming its turn. Replies are queued before a turn starts, since each model request uses one
 * up. Different sinks stand for quick, slow and cramped front ends. Tests that stop a turn midway
 * put the turn and the stopper on one io_context, so the stopper has to wait on timers or events
 * instead of blocking.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/kernel/turn.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "support/turn_kernel.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;
using nlohmann::json;

namespace {

// Returns its arguments as compact JSON, so a test can see exactly what reached the tool. The 5
// micros it charges appear in the turn's cost on top of the model's tokens.
class EchoTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override {
        ToolResult r = ToolResult::ok("echo:" + args.dump());
        r.cost.monetary_micros = 5;
        co_return r;
    }
};

// 1000 characters are more than the error note in the store holds, so the cut to 300 can be
// checked.
class FailingTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::failure(std::string(1000, 'e')); }
};

class ThrowingTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json) override {
        throw std::runtime_error("kaboom");
        // This line is never reached, but its co_return makes the function a coroutine. The
        // exception is therefore raised when the result is awaited, not when execute is called.
        co_return ToolResult::ok("never");
    }
};

// Writes every event as one line of text into a single list, whether it came through take or
// try_take, so the list also shows the order in which the two paths delivered.
class RecordingSink : public TurnSink {
public:
    std::vector<std::string> calls;
    boost::asio::awaitable<void> take(TurnEvent event) override {
        calls.push_back(line(event));
        co_return;
    }
    bool try_take(TurnEvent& event) override {
        // A progress notice is shown at once; the rest is awaited.
        if (!std::holds_alternative<turn_event::ToolProgress>(event)) return false;
        calls.push_back(line(event));
        return true;
    }

private:
    static std::string line(const TurnEvent& event) {
        if (const auto* e = std::get_if<turn_event::Piece>(&event)) return "token:" + e->text;
        if (const auto* e = std::get_if<turn_event::ToolCall>(&event)) return "tool_call:" + e->name + ":" + e->arguments;
        if (const auto* e = std::get_if<turn_event::ToolResult>(&event))
            return "tool_result:" + e->name + ":" + (e->success ? "ok" : "failed");
        if (const auto* e = std::get_if<turn_event::ToolProgress>(&event)) return "progress:" + e->name + ":" + e->message;
        if (const auto* e = std::get_if<turn_event::Usage>(&event)) return "usage:" + std::to_string(e->tokens);
        if (std::holds_alternative<turn_event::BudgetExhausted>(event)) return "budget_exhausted";
        if (std::holds_alternative<turn_event::RateLimited>(event)) return "rate_limited";
        // Whatever was not matched above has to be a Failure; for any other alternative std::get
        // would throw and the test would fail loudly.
        return "error:" + std::get<turn_event::Failure>(event).message;
    }
};

// One model reply that asks for a single tool: the first chunk carries the whole call, the second
// the finish reason and the usage. Its 100 and 20 tokens reach the sink as "usage:120".
std::string tool_call_chunks(const std::string& id, const std::string& name, const std::string& args) {
    json f = {{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}};
    json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}}}};
    return testkit::sse_data(f.dump()) + testkit::sse_data(end.dump());
}

struct TurnFixture : testkit::TurnKernel {
    // The kernel is a parameter of the lambda, not a capture, so the coroutine frame holds its own
    // shared pointer and does not depend on the lambda object staying alive.
    TurnFixture() {
        testkit::run([](std::shared_ptr<Kernel> k) -> boost::asio::awaitable<void> {
            auto reg = co_await k->tools().write();
            (*reg)["echo"] = RegisteredTool{{"echo", "echoes", Json{{"type", "object"}}, {}}, {}, std::make_shared<EchoTool>(),
                                            {WarningRule{false, std::string("ECHO"), false, "looks like an echo"}}};
            (*reg)["broken"] = RegisteredTool{{"broken", "fails", Json::object(), {}}, {}, std::make_shared<FailingTool>(), {}};
            (*reg)["bomb"] = RegisteredTool{{"bomb", "throws", Json::object(), {}}, {}, std::make_shared<ThrowingTool>(), {}};
            (*reg)["hidden"] = RegisteredTool{{"hidden", "not offered", Json::object(), {}}, {}, std::make_shared<EchoTool>(), {}};
        }(kernel));
    }

    // "hidden" is registered but missing from the default list, so a model that calls it meets a
    // refusal different from that for an unknown tool.
    Pid spawn(std::vector<std::string> tools = {"echo", "broken", "bomb"}, std::optional<Budget> budget = std::nullopt) {
        SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Be helpful.";
        spec.tools = std::move(tools);
        spec.budget = std::move(budget);
        Pid pid = testkit::run(kernel->spawn_process(spec)).value();
        // The session links the process to the template "tpl", the agent name that the log warning
        // about a missing marker carries.
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
        return pid;
    }
    // The message must be accepted before the turn runs, because the turn answers what is already
    // in the context. Both steps run to their end here, so a test that has to act during a turn
    // cannot use this helper.
    TurnOutcome stream(const Pid& pid, const std::string& text, std::shared_ptr<RecordingSink> sink, bool quiet = false) {
        EXPECT_TRUE(testkit::run(kernel->send_message(pid, Message::user(text))).ok());
        return testkit::run(turn::run_and_stream(kernel, pid, sink, quiet));
    }
    // `from` is a count of events taken earlier from the same listener, which leaves out the
    // events of spawning and setup.
    std::vector<std::string> types_since(std::size_t from) {
        auto all = listener->types();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    // The reason of each turn_end recorded ("" for a round that ran to its end).
    std::vector<std::string> turn_end_reasons() const {
        std::vector<std::string> out;
        for (const auto& e : listener->events())
            if (const auto* end = e.as<events::TurnEnd>()) out.push_back(end->reason.value_or(""));
        return out;
    }
    // Rounds whose turn_start has no turn_end.
    std::ptrdiff_t open_rounds() const {
        // Zero means each started round was closed. The listener keeps events for the whole test,
        // so earlier turns count too.
        auto types = listener->types();
        return std::count(types.begin(), types.end(), "turn_start") - std::count(types.begin(), types.end(), "turn_end");
    }
};

}  // namespace

TEST_F(TurnFixture, AnswerStreamsThroughTheSink) {
    Pid pid = spawn();
    server.enqueue_text({"Thinking...\n<ANSWER>\n", "Hi there, fr", "iend!"}, 1000, 500);
    auto sink = std::make_shared<RecordingSink>();
    auto before = listener->events().size();
    auto out = stream(pid, "hello", sink);
    // The marker line itself is not shown, but the text before it is. The pieces after it pass
    // through as the model cut them, even in the middle of a word, and the usage line is 1000 +
    // 500.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"token:Thinking...\n", "token:Hi there, fr", "token:iend!",
                                                     "usage:1500"}));
    EXPECT_EQ(status_text(out.ended.status()), "success");
    EXPECT_EQ(out.text, "Thinking...\nHi there, friend!");
    EXPECT_EQ(out.prompt_tokens, 1000u);
    EXPECT_EQ(out.completion_tokens, 500u);
    EXPECT_EQ(out.cost_micros, 280u);  // 1000 x 0.14 + 500 x 0.28 per million
    // The three token events match the three pieces handed to the sink, and the cost comes last,
    // after the process has changed state again.
    EXPECT_EQ(types_since(before),
              (std::vector<std::string>{"state_change", "turn_start", "token", "token", "token", "budget_consumed",
                                        "turn_end", "state_change", "cost"}));
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    EXPECT_EQ(ctx.back().role, Role::Assistant);
    // The context keeps only what follows the marker, although out.text above also holds
    // "Thinking...". The next request thus does not repeat the model's preliminary words.
    EXPECT_EQ(ctx.back().content, "Hi there, friend!");
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    ASSERT_EQ(store->rows.size(), 2u);
    EXPECT_EQ(store->rows[1].kind, "message");
    EXPECT_EQ(store->rows[1].meta, "{\"round\":0}");
    // The request carried the system message with the marker and offered the tools.
    auto body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // Three tools are offered, those given to spawn; "hidden" must not be among them.
    EXPECT_EQ(body["tools"].size(), 3u);
    EXPECT_EQ(body["max_tokens"], 4096);
}

// The request carries the summary of what was folded out of the context,
// then the context's messages as they stand.
TEST_F(TurnFixture, TheRequestCarriesTheSummaryThenTheConversation) {
    Pid pid = spawn();
    // The summary is set by hand, so the test needs no long conversation to fold.
    ASSERT_TRUE(kernel->with_process_mut(pid, [](Process& p) { p.context.summary = ContextSummary{"earlier words\n", 3}; }));
    server.enqueue_text({"<ANSWER>\n", "ok"}, 10, 1);
    auto out = stream(pid, "next question", std::make_shared<RecordingSink>());
    EXPECT_EQ(status_text(out.ended.status()), "success");
    auto sent = json::parse(server.requests().back().body)["messages"];
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    ASSERT_EQ(ctx.back().content, "ok");  // the answer, pushed after the request
    // The sizes agree because two differences cancel out: the request has the summary in front,
    // and the context has gained the answer since.
    ASSERT_EQ(sent.size(), ctx.size());
    EXPECT_EQ(sent[0]["role"], "system");
    EXPECT_EQ(sent[0]["content"], "[Earlier conversation, summarized]\nearlier words\n");
    // The summary takes index 0 of the request, so message i there is message i - 1 of the
    // context.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["role"], std::string(role_name(ctx[i - 1].role)));
        EXPECT_EQ(sent[i]["content"], ctx[i - 1].content);
    }
    EXPECT_EQ(sent.back()["content"], "next question");
}

// A model that leaves out the marker gets its answer shown only at the end of
// the stream; the log says so once per agent (the session's template), not
// for answers with the marker, nor for text before a tool call.
TEST_F(TurnFixture, AnswersWithoutTheMarkerAreReportedOncePerAgent) {
    const std::string said = "without the <ANSWER> line before its answer";
    // Copies the matching records, so that the result does not depend on the sink, which goes on
    // collecting.
    auto containing = [](const corvane::log::CaptureSink& sink, const std::string& part) {
        std::vector<corvane::log::Record> out;
        for (auto& r : sink.records())
            if (r.message.find(part) != std::string::npos) out.push_back(r);
        return out;
    };
    Pid pid = spawn();
    corvane::log::ScopedCapture logs;
    server.enqueue_text({"<ANSWER>\n", "Marked answer."});
    stream(pid, "one", std::make_shared<RecordingSink>());
    ScriptedResponse call;
    // This reply has no marker either, but it ends in a tool call and so is no final answer; the
    // check below expects no warning for it.
    call.chunks = {tool_call_chunks("c1", "echo", "{}")};
    server.enqueue(call);
    server.enqueue_text({"<ANSWER>\n", "After the tool."});
    stream(pid, "two", std::make_shared<RecordingSink>());
    EXPECT_EQ(containing(*logs, said).size(), 0u);

    for (const char* text : {"Plain answer one.", "Plain answer two."}) {
        server.enqueue_text({"Plain ", text});
        auto sink = std::make_shared<RecordingSink>();
        stream(pid, "three", sink);
        // The whole answer came as one token at the end.
        EXPECT_EQ(sink->calls.front(), "token:Plain " + std::string(text));
    }
    auto said_records = containing(*logs, said);
    // Two answers came without the marker, yet there is one record, as the second is from the same
    // agent.
    ASSERT_EQ(said_records.size(), 1u);
    EXPECT_EQ(said_records[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(said_records[0].field("agent"), "tpl");
    EXPECT_NE(said_records[0].message.find("agent 'tpl'"), std::string::npos) << said_records[0].message;

    // Another agent is told about once of its own.
    SpawnSpec spec;
    // This process gets no session, so there is no template to name and the record falls back on
    // the process's own name, "other".
    spec.name = "other";
    spec.instructions = "Be brief.";
    Pid other = testkit::run(kernel->spawn_process(spec)).value();
    server.enqueue_text({"Plain answer."});
    stream(other, "four", std::make_shared<RecordingSink>());
    said_records = containing(*logs, said);
    ASSERT_EQ(said_records.size(), 2u);
    EXPECT_EQ(said_records[1].field("agent"), "other");
}

// Notes, at each token it is handed, what the kernel's listeners have seen by then.
class WatchingSink : public RecordingSink {
public:
    explicit WatchingSink(std::shared_ptr<testkit::RecordingListener> listener) : listener_(std::move(listener)) {}
    std::vector<std::vector<std::string>> seen_at_token;
    // The snapshot is taken before the event is recorded or anything is awaited, so it shows the
    // moment of handing over.
    boost::asio::awaitable<void> take(TurnEvent event) override {
        if (std::holds_alternative<turn_event::Piece>(event)) seen_at_token.push_back(listener_->types());
        co_await RecordingSink::take(std::move(event));
    }

private:
    std::shared_ptr<testkit::RecordingListener> listener_;
};

TEST_F(TurnFixture, TheTurnRunsAheadOfItsFrontEndByAtMostItsQueue) {
    // The whole answer arrives in one piece of the response: the turn could
    // run to its end without waiting. Its events wait for the front end in a
    // queue of kFrontEndQueue, so when a token is handed over the turn has
    // emitted at most that many events after it; every token is handed over
    // before the turn is reported.
    Pid pid = spawn();
    std::vector<std::string> pieces = {"<ANSWER>\n"};
    // Three times the queue's length guarantees that the queue fills up; with fewer pieces the
    // turn could finish without ever waiting.
    for (int i = 0; i < 3 * static_cast<int>(turn::kFrontEndQueue); ++i) pieces.push_back("piece " + std::to_string(i) + ". ");
    server.enqueue_text(pieces);
    auto sink = std::make_shared<WatchingSink>(listener);
    auto before = listener->events().size();
    auto out = stream(pid, "hello", sink);
    EXPECT_EQ(status_text(out.ended.status()), "success");
    ASSERT_EQ(sink->seen_at_token.size(), pieces.size() - 1);  // one for each piece after the marker
    for (std::size_t i = 0; i < sink->seen_at_token.size(); ++i) {
        const auto& seen = sink->seen_at_token[i];
        // Drops the events recorded before this turn from the snapshot.
        std::vector<std::string> since(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        // The listeners see each event after the front end's queue took it,
        // and each token after the one before it.
        const auto tokens = static_cast<std::size_t>(std::count(since.begin(), since.end(), std::string("token")));
        // Before token i (counted from 0) come i others; adding the token itself and a full queue
        // gives the upper bound. The lower bound is i, since the token in hand need not have
        // reached the listeners yet. For the first token that allows 0 up to the queue's length
        // plus 1.
        EXPECT_LE(tokens, i + 1 + turn::kFrontEndQueue) << "token " << i;
        EXPECT_GE(tokens, i) << "token " << i;
    }
}

// Takes each piece at once, as a client's stream does, and hands it to a
// writer that runs as a handler of its own on the turn's executor: how many
// tokens the kernel's listeners had seen when the writer of each piece ran.
class WritingSink : public TurnSink {
public:
    WritingSink(boost::asio::any_io_executor ex, std::shared_ptr<testkit::RecordingListener> listener)
        : ex_(std::move(ex)), listener_(std::move(listener)) {}
    std::vector<std::ptrdiff_t> tokens_seen_when_written;
    boost::asio::awaitable<void> take(TurnEvent) override { co_return; }
    // Returning true for each event means the turn does not have to wait on this sink, so any
    // pause seen in the test is one the turn makes itself.
    bool try_take(TurnEvent& event) override {
        if (std::holds_alternative<turn_event::Piece>(event))
            boost::asio::post(ex_, [this] {
                // The count is read when the posted handler runs, not when the piece was taken;
                // that moment is what the test is about.
                const auto types = listener_->types();
                tokens_seen_when_written.push_back(std::count(types.begin(), types.end(), std::string("token")));
            });
        return true;
    }

private:
    boost::asio::any_io_executor ex_;
    std::shared_ptr<testkit::RecordingListener> listener_;
};

TEST_F(TurnFixture, TheFirstPieceOfAnAnswerGoesOutBeforeTheTurnGoesOn) {
    // However the answer arrives (here it may come whole), the writer woken
    // by its first piece runs before the turn does anything more: before
    // the piece's own records, the rest of the answer and the turn's end.
    Pid pid = spawn();
    server.enqueue_text({"<ANSWER>\n", "One. ", "Two. ", "Three."});
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hello"))).ok());
    boost::asio::io_context io;
    // Turn and writers share one strand, so a writer can run only once the turn gives up the
    // executor. It also keeps the sink's vector from being touched by two handlers at once.
    auto strand = boost::asio::make_strand(io.get_executor());
    auto sink = std::make_shared<WritingSink>(strand, listener);
    std::optional<TurnOutcome> out;
    boost::asio::co_spawn(strand, turn::run_and_stream(kernel, pid, sink, false),
                          [&](std::exception_ptr, TurnOutcome o) { out = std::move(o); });
    io.run();
    ASSERT_TRUE(out);
    EXPECT_EQ(status_text(out->ended.status()), "success");
    EXPECT_EQ(out->text, "One. Two. Three.");
    ASSERT_FALSE(sink->tokens_seen_when_written.empty());
    // Zero tokens seen means the first writer ran before even the first piece was published to the
    // listeners, so the turn did yield after handing it over.
    EXPECT_EQ(sink->tokens_seen_when_written.front(), 0);
}

TEST_F(TurnFixture, ToolRoundsRecordCallsResultsWarningsAndErrors) {
    Pid pid = spawn();
    ScriptedResponse round0;
    // One reply asks for five tools, each ending in its own way: success with a warning, a
    // failure, an unknown name, a tool not offered, and an exception. The arguments "not json"
    // still reach "broken", whose own error text comes back.
    json frags = {{"choices", {{{"delta", {{"content", "Checking."}, {"tool_calls", {
        {{"index", 0}, {"id", "c1"}, {"function", {{"name", "echo"}, {"arguments", "{\"x\":\"ECHO\"}"}}}},
        {{"index", 1}, {"id", "c2"}, {"function", {{"name", "broken"}, {"arguments", "not json"}}}},
        {{"index", 2}, {"id", "c3"}, {"function", {{"name", "missing"}, {"arguments", "{}"}}}},
        {{"index", 3}, {"id", "c4"}, {"function", {{"name", "hidden"}, {"arguments", "{}"}}}},
        {{"index", 4}, {"id", "c5"}, {"function", {{"name", "bomb"}, {"arguments", "{}"}}}}}}}}}}}};
    json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 0}}}};
    round0.chunks = {testkit::sse_data(frags.dump()), testkit::sse_data(end.dump())};
    server.enqueue(round0);
    server.enqueue_text({"<ANSWER>\nDone."}, 0, 0);
    auto sink = std::make_shared<RecordingSink>();
    log::ScopedCapture logs;
    auto out = stream(pid, "go", sink);
    EXPECT_EQ(out.text, "Done.");
    EXPECT_EQ(out.cost_micros, 145u);  // 1000 prompt tokens = 140, plus the echo tool's 5

    std::vector<std::string> results;
    // Results are expected in the order of the calls, whatever became of each.
    for (const auto& c : sink->calls)
        if (c.starts_with("tool_result:")) results.push_back(c);
    EXPECT_EQ(results, (std::vector<std::string>{"tool_result:echo:ok", "tool_result:broken:failed",
                                                 "tool_result:missing:failed", "tool_result:hidden:failed",
                                                 "tool_result:bomb:failed"}));
    ASSERT_GE(store->rows.size(), 2u);
    EXPECT_EQ(store->rows[1].kind, "tool_call");
    EXPECT_EQ(store->rows[1].content, "Checking.");
    EXPECT_EQ(json::parse(*store->rows[1].meta)["tool_calls"][0]["id"], "c1");
    std::vector<std::string> records;
    // Content is cut to 40 characters to keep the table readable: "broken: " takes 8 of them,
    // which leaves 32 of the tool's letters.
    for (const auto& r : store->rows)
        if (r.role == "tool") records.push_back(r.kind + "|" + r.content.substr(0, 40));
    // Each answer as the model read it follows the call's notes.
    EXPECT_EQ(records, (std::vector<std::string>{
                           "warning|echo: looks like an echo",
                           R"(tool_result|echo:{"x":"ECHO"})",
                           "error|broken: " + std::string(32, 'e'),
                           "tool_result|" + std::string(40, 'e'),
                           "error|missing: unknown tool: missing",
                           "tool_result|unknown tool: missing",
                           "error|hidden: access denied to tool: hidden",
                           "tool_result|access denied to tool: hidden",
                           "error|bomb: Tool 'bomb' panicked: kaboom. The ",
                           "tool_result|Tool 'bomb' panicked: kaboom. The error "}));
    for (const auto& r : store->rows) {
        if (r.kind == "tool_result") {
            EXPECT_TRUE(json::parse(*r.meta).contains("tool_call_id")) << r.content;
        }
    }
    for (const auto& r : store->rows)
        if (r.kind == "error" && r.content.starts_with("broken")) {
            // The note holds the 8 characters of "broken: " and the first 300 of the tool's 1000.
            EXPECT_EQ(r.content.size(), 8u + 300u);
        }
    EXPECT_EQ(logs->count("tool handler panicked — recovered gracefully"), 1u);
    auto tools_logged = logs->find("tools executed, looping");
    ASSERT_EQ(tools_logged.size(), 1u);
    EXPECT_EQ(tools_logged[0].field("tool_count"), "5");

    // Context: user, assistant with calls, five tool replies in order, final answer.
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    // The system message makes up the ninth entry, which puts the calls at index 2 and their
    // replies at 3 to 7.
    ASSERT_EQ(ctx.size(), 9u);
    EXPECT_EQ(ctx[2].tool_calls->size(), 5u);
    EXPECT_EQ(ctx[3].content, "echo:{\"x\":\"ECHO\"}");
    EXPECT_EQ(ctx[4].tool_call_id, "c2");
    EXPECT_EQ(ctx[8].content, "Done.");
    // echo, broken and bomb were run, even if two of them failed. The unknown and the refused tool
    // never started and are not counted.
    EXPECT_EQ(*kernel->processes().with_shared(pid, [](const Process& p) { return p.cost_tracker.tool_call_count; }), 3u);
}

// Arguments nested deeper than any outside JSON may be reach no tool: that
// call fails with why, the model is told and answers, and the process
// serves its next turn.
TEST_F(TurnFixture, ToolArgumentsNestedTooDeeplyFailTheirCallAndTheTurnGoesOn) {
    Pid pid = spawn();
    // The brackets are balanced, so this is well-formed JSON and its depth is the one thing that
    // can be refused.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string refused = "invalid tool call arguments: JSON nested more than 512 levels deep";
    ScriptedResponse round0;
    round0.chunks = {tool_call_chunks("c1", "echo", deep)};
    server.enqueue(round0);
    server.enqueue_text({"<ANSWER>\nCould not."}, 0, 0);
    auto sink = std::make_shared<RecordingSink>();
    auto out = stream(pid, "go", sink);
    EXPECT_EQ(status_text(out.ended.status()), "success");
    EXPECT_EQ(out.text, "Could not.");
    std::vector<std::string> results;
    for (const auto& c : sink->calls)
        if (c.starts_with("tool_result:")) results.push_back(c);
    EXPECT_EQ(results, std::vector<std::string>{"tool_result:echo:failed"});
    // The call was turned down before the tool ran, so it does not count as a tool call.
    EXPECT_EQ(*kernel->processes().with_shared(pid, [](const Process& p) { return p.cost_tracker.tool_call_count; }), 0u);
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    ASSERT_EQ(ctx.size(), 5u);  // instructions, question, the call, its refusal, the answer
    // The context keeps the arguments as the model wrote them, and the reply with the same id
    // answers that call, so the pair stays complete for the next request.
    EXPECT_EQ(ctx[2].tool_calls->at(0).arguments, deep);
    EXPECT_EQ(ctx[3].tool_call_id, "c1");
    EXPECT_EQ(ctx[3].content, refused);
    std::vector<std::string> records;
    for (const auto& r : store->rows)
        if (r.role == "tool") records.push_back(r.kind + "|" + r.content);
    EXPECT_EQ(records, (std::vector<std::string>{"error|echo: " + refused, "tool_result|" + refused}));
    // The model read why in its next request.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find(refused), std::string::npos);

    server.enqueue_text({"<ANSWER>\nNext."}, 0, 0);
    auto next = stream(pid, "again", std::make_shared<RecordingSink>());
    EXPECT_EQ(status_text(next.ended.status()), "success");
    EXPECT_EQ(next.text, "Next.");
}

TEST_F(TurnFixture, RetriesThenBlocksWithTheFailureText) {
    Pid pid = spawn();
    kernel->turns().set_retry_pause(std::chrono::milliseconds(500));
    // Three replies for three attempts. There are two pauses between them, the second twice the
    // first: 500 ms, then 1000 ms.
    for (int i = 0; i < 3; ++i) {
        ScriptedResponse r;
        r.status = 500;
        r.content_type = "text/plain";
        r.chunks = {"down"};
        server.enqueue(r);
    }
    log::ScopedCapture logs;
    auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
    const std::string reason = "inference error: provider error: HTTP 500 Internal Server Error: down";
    EXPECT_EQ(*kernel->process_state(pid), ProcessState::blocked(reason));
    EXPECT_EQ(status_text(out.ended.status()), "error");
    // The same text serves as the reason of the blocked state and as the turn's error, so what a
    // client hears matches what the process shows.
    EXPECT_EQ(out.ended.error(), reason);
    auto warns = logs->find("inference failed, retrying");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0].field("delay_ms"), "500");
    EXPECT_EQ(warns[1].field("delay_ms"), "1000");
    EXPECT_EQ(server.request_count(), 3u);

    // A blocked process refuses the next turn without any event; a new message unblocks it.
    auto before = listener->events().size();
    // Runs the turn without a new message, because sending one would unblock the process.
    testkit::run(kernel->turns().run_turn_for(pid));
    EXPECT_EQ(listener->events().size(), before);
}

TEST_F(TurnFixture, AuthFailureBlocksAtOnce) {
    Pid pid = spawn();
    ScriptedResponse r;
    r.status = 401;
    server.enqueue(r);
    log::ScopedCapture logs;
    stream(pid, "hello", std::make_shared<RecordingSink>());
    EXPECT_EQ(*kernel->process_state(pid), ProcessState::blocked("inference error: authentication failed"));
    EXPECT_EQ(logs->count("inference failed, retrying"), 0u);
    // One reply is queued and one request expected: a rejected key would be rejected again, so no
    // pause or further attempt is made.
    EXPECT_EQ(server.request_count(), 1u);
}

// A turn's end waits for the lines of its own process in the JSONL log, and
// only for those: another process's pending line stays where it is.
TEST_F(TurnFixture, ATurnsEndWaitsForTheLinesOfItsOwnProcess) {
    Pid pid = spawn();
    testkit::TempDir dir;
    JsonlLogger::Options options;
    // With an hour to linger, no line gets written on its own during the test. Whatever is in the
    // file right after the turn must have been put there by the turn's end.
    options.linger = std::chrono::hours(1);
    auto jsonl = std::make_shared<JsonlLogger>(dir.path(), options);
    testkit::run(kernel->add_listener(jsonl));
    // Picks an id whose short form differs from that of the spawned process, whose id is random,
    // so the two cannot be taken for each other.
    const Pid other = *Pid::parse(pid.short_str() == "0f0f0f0f" ? "1e1e1e1e-0000-4000-8000-000000000000"
                                                                 : "0f0f0f0f-0000-4000-8000-000000000000");
    // Sent before the count below is taken, so this line is already pending when the turn runs.
    testkit::run(kernel->emit_event(events::Error{other, {}, {}, "elsewhere", platform::utc_now()}));
    server.enqueue_text({"<ANSWER>\n", "Hi"});
    const auto before = listener->events().size();
    auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
    EXPECT_EQ(out.text, "Hi");
    std::string lines;
    const auto seen = listener->events();
    // Rebuilds the expected file from the events the listener saw, using the logger's own
    // formatting, and leaves out events of other processes. The comparison then proves that every
    // line of the turn is there, in order and without extras.
    for (auto it = seen.begin() + static_cast<std::ptrdiff_t>(before); it != seen.end(); ++it)
        if (it->pid() == pid) lines += JsonlLogger::line_text(*it);
    EXPECT_NE(lines.find(R"("type":"turn_end")"), std::string::npos);
    std::ifstream in(jsonl->file_for(pid), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), lines);
    EXPECT_FALSE(std::filesystem::exists(jsonl->file_for(other)));
    // An explicit sync writes the pending line, which shows that it had been held back and not
    // lost.
    testkit::run(jsonl->sync());
    EXPECT_TRUE(std::filesystem::exists(jsonl->file_for(other)));
}

TEST_F(TurnFixture, RetriedAttemptReplacesTheFailedText) {
    Pid pid = spawn();
    ScriptedResponse broken;
    broken.chunks = {testkit::sse_text_chunk("<ANSWER>\nFirst attempt text")};
    // The connection breaks after part of the answer has been streamed, so the second attempt
    // starts when text of the first is already collected. That text must be dropped, or the
    // outcome would begin with "First attempt text".
    broken.drop_mid_body = true;
    server.enqueue(broken);
    server.enqueue_text({"<ANSWER>\nSecond"});
    auto sink = std::make_shared<RecordingSink>();
    auto out = stream(pid, "hello", sink);
    EXPECT_EQ(out.text, "Second");
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages.back().content; }), "Second");
}

namespace {

// A provider whose streams fail after `idle` of silence, and whose calls end
// within `call_limit` in all.
std::shared_ptr<OpenAiProvider> provider_with(const FakeChatServer& server, std::chrono::milliseconds idle,
                                              std::chrono::milliseconds call_limit = std::chrono::seconds(120)) {
    // Two separate clocks: the idle limit restarts with the data that arrives, while the timeout
    // covers the call with its retries. The generous default lets a short idle limit be the one
    // that fires.
    http::ClientOptions options;
    options.idle_timeout = idle;
    options.timeout = call_limit;
    return std::make_shared<OpenAiProvider>("key", server.base_url(), "model", options);
}

// With hold_open the server keeps the connection after the last chunk, which the client sees as
// silence; without it the connection closes and the client sees an early end.
ScriptedResponse answer_of(std::vector<std::string> chunks, bool hold_open, std::string content_type = "text/event-stream") {
    ScriptedResponse r;
    r.content_type = std::move(content_type);
    r.chunks = std::move(chunks);
    r.hold_open = hold_open;
    return r;
}

// Retry-After is passed as text, in whole seconds in these tests.
ScriptedResponse status_with_retry_after(int status, std::string retry_after) {
    ScriptedResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.chunks = {"slow down"};
    r.headers = {{"Retry-After", std::move(retry_after)}};
    return r;
}

}  // namespace

// A provider that stops talking, or stops early, or sends no event stream:
// each attempt fails, the turn ends with the provider error instead of a
// short answer, the text that came is stored marked as partial, and the
// next turn of the session runs normally.
TEST_F(TurnFixture, AProviderThatStopsTalkingEndsTheTurnWithItsError) {
    kernel->with_provider(provider_with(server, std::chrono::milliseconds(200)));
    // The 200 ms in the message are the idle limit set just above; the two have to change
    // together.
    const std::string silent = "stream error: provider error: stream error: the server sent nothing for 200 ms";
    ScriptedResponse endless = answer_of({testkit::sse_text_chunk("<ANSWER>\nPartial answer then "), "data: "}, false);
    // The chunk "data: " opens a line and no newline follows, so the line keeps growing. 64 blocks
    // of 16384 bytes make the 1048576 that the provider accepts.
    endless.endless = std::string(16384, 'x');
    struct Case {
        const char* name;
        ScriptedResponse response;  // given to each of the three attempts
        std::string reason;
        // What the store must hold of the broken answer, without the marker line. It is empty
        // where no answer text arrived, and then no row may be stored.
        std::optional<std::string> partial;
    } cases[] = {
        {"head then silence", answer_of({}, true), silent, std::nullopt},
        {"a first piece then silence", answer_of({testkit::sse_text_chunk("<ANSWER>\nPartial answer then ")}, true),
         silent, "Partial answer then "},
        {"closed before the finish reason", answer_of({testkit::sse_text_chunk("Partial answer then ")}, false),
         "stream error: provider error: the stream ended before the answer's finish reason", "Partial answer then "},
        {"a 200 of garbage", answer_of({"<html>\n", "<body>oops</body></html>\n"}, false, "text/html"),
         "stream error: provider error: the answer is not an event stream", std::nullopt},
        {"a line that never ends", endless,
         "stream error: provider error: the model provider sent a stream line longer than 1048576 bytes",
         "Partial answer then "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pid pid = spawn();
        // Server and store are shared by the cases, so each one measures from the counts it finds.
        const auto requests = server.request_count();
        const auto rows = store->rows.size();
        for (int i = 0; i < 3; ++i) server.enqueue(c.response);
        auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
        EXPECT_EQ(status_text(out.ended.status()), "error");
        EXPECT_EQ(out.ended.error(), c.reason);
        EXPECT_EQ(*kernel->process_state(pid), ProcessState::blocked(c.reason));
        EXPECT_EQ(server.request_count(), requests + 3);
        std::vector<std::string> stored;  // what the turn stored after the question
        // Starts one past the old end to skip the question, which is stored first. Three attempts
        // produced text, but a single partial row is expected.
        for (auto i = rows + 1; i < store->rows.size(); ++i)
            stored.push_back(store->rows[i].role + "|" + store->rows[i].kind + "|" + store->rows[i].content + "|" +
                             store->rows[i].meta.value_or("-"));
        if (c.partial)
            EXPECT_EQ(stored, std::vector<std::string>{"assistant|message|" + *c.partial + R"(|{"partial":true,"round":0})"});
        else
            EXPECT_EQ(stored, std::vector<std::string>{});
        // The partial text never joins the context as an answer.
        EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages.back().content; }), "hello");

        // The process is blocked at this point; the new message must lift that, and the failed
        // turn must leave nothing that upsets the next one.
        server.enqueue_text({"<ANSWER>\n", "Fine"});
        auto next = stream(pid, "again", std::make_shared<RecordingSink>());
        EXPECT_EQ(status_text(next.ended.status()), "success");
        EXPECT_EQ(next.text, "Fine");
        EXPECT_EQ(*kernel->process_state(pid), ProcessState::ready());
    }
}

// A 429 whose Retry-After fits in what is left of the call is tried again
// after that wait, and the turn goes on.
TEST_F(TurnFixture, ARetryWaitsAsLongAsRetryAfterAsks) {
    Pid pid = spawn();
    server.enqueue(status_with_retry_after(429, "1"));
    server.enqueue_text({"<ANSWER>\n", "Later"});
    log::ScopedCapture logs;
    auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
    EXPECT_EQ(status_text(out.ended.status()), "success");
    EXPECT_EQ(out.text, "Later");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Measured from the arrival of the two requests at the server, so the wait is checked as the
    // provider would see it and not just as the log claims.
    EXPECT_GE(requests[1].received_at - requests[0].received_at, std::chrono::seconds(1));
    auto warns = logs->find("inference failed, retrying");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].field("delay_ms"), "1000");
    EXPECT_EQ(warns[0].field("error"), "inference error: rate limited");
}

// A wait that would pass the call's limit is not made: the turn ends with
// the error at once.
TEST_F(TurnFixture, ARetryAfterBeyondTheCallsLimitEndsTheTurnAtOnce) {
    // The call may take 10 s in all and the server asks for 30 s, so waiting could not lead to
    // another attempt. The idle limit of 5 s plays no part, since the server replies at once.
    kernel->with_provider(provider_with(server, std::chrono::seconds(5), std::chrono::seconds(10)));
    struct Case {
        int status;
        std::string reason;
    } cases[] = {
        {429, "inference error: rate limited"},
        {503, "inference error: provider error: HTTP 503 Service Unavailable: slow down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Pid pid = spawn();
        const auto requests = server.request_count();
        server.enqueue(status_with_retry_after(c.status, "30"));
        log::ScopedCapture logs;
        auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
        EXPECT_EQ(status_text(out.ended.status()), "error");
        EXPECT_EQ(out.ended.error(), c.reason);
        // No second request may go out, not even an early one that ignores the requested wait.
        EXPECT_EQ(server.request_count(), requests + 1);
        EXPECT_EQ(logs->count("inference failed, retrying"), 0u);
        auto given_up = logs->find("inference not retried: its pause would pass the call's limit");
        ASSERT_EQ(given_up.size(), 1u);
        EXPECT_EQ(given_up[0].field("delay_ms"), "30000");
    }
}

// The attempts of a round, with their pauses, end within the call's limit:
// a provider that stays silent gets fewer attempts than three, not three
// idle limits.
TEST_F(TurnFixture, TheAttemptsOfARoundEndWithinTheCallsLimit) {
    // The first attempt uses 400 of the 600 ms in silence, so at most 200 ms remain for a pause
    // and a second attempt, and nothing for a third.
    kernel->with_provider(provider_with(server, std::chrono::milliseconds(400), std::chrono::milliseconds(600)));
    Pid pid = spawn();
    for (int i = 0; i < 3; ++i) server.enqueue(answer_of({}, true));
    auto out = stream(pid, "hello", std::make_shared<RecordingSink>());
    EXPECT_EQ(status_text(out.ended.status()), "error");
    ASSERT_TRUE(out.ended.error().has_value());
    // Timing decides which limit ends the last attempt, so either prefix is accepted and the exact
    // wording is left open.
    EXPECT_TRUE(out.ended.error()->starts_with("stream error: ") || out.ended.error()->starts_with("inference error: ")) << *out.ended.error();
    EXPECT_GE(server.request_count(), 1u);
    EXPECT_LE(server.request_count(), 2u);
    EXPECT_TRUE(kernel->process_state(pid)->is_blocked());
}

TEST_F(TurnFixture, RoundLimitBlocksWithItsMessage) {
    Pid pid = spawn();
    // One reply for each permitted round, every one asking for a tool again, so the turn can end
    // through the limit alone.
    for (int i = 0; i < 100; ++i) {
        ScriptedResponse r;
        r.chunks = {tool_call_chunks("c" + std::to_string(i), "echo", "{}")};
        server.enqueue(r);
    }
    auto out = testkit::run([&]() -> boost::asio::awaitable<TurnOutcome> {
        co_await kernel->send_message(pid, Message::user("loop"));
        co_return co_await turn::run_and_collect(kernel, pid, std::nullopt);
    }());
    const std::string limit = "Достигнут лимит в 100 циклов поиска. Пожалуйста, начните новый диалог.";
    // size() counts bytes: 55 Cyrillic letters at two bytes each and 15 ASCII characters make 125
    // in UTF-8.
    EXPECT_EQ(limit.size(), 125u);
    EXPECT_EQ(server.request_count(), 100u);
    // The state carries a short code, while the outcome, the context and the store carry the
    // sentence meant for the user.
    EXPECT_EQ(kernel->process_state(pid)->to_string(), "blocked(max_tool_rounds)");
    EXPECT_EQ(status_text(out.ended.status()), "error");
    EXPECT_EQ(out.ended.error(), limit);
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages.back().content; }), limit);
    EXPECT_EQ(store->rows.back().content, limit);
    // Rounds count from 0, so the last one that ran was 99 and the closing message is filed under
    // 100.
    EXPECT_EQ(store->rows.back().meta, "{\"round\":100}");
    auto types = listener->types();
    EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
              (std::vector<std::string>{"state_change", "cost", "error"}));
}

TEST_F(TurnFixture, CancellationMidStreamRollsBack) {
    // A run that no driver binds opens its own turn; a stop of it, or the
    // server's stop of all turns, is seen by the turn's own check at the
    // model's next piece. The server's stop comes last: it stays.
    struct Case {
        const char* name;
        // Returns how many turns were stopped, which the test expects to be 1. The second case
        // returns a fixed 1, because interrupt_turns acts on all turns at once.
        std::function<std::size_t(TurnEngine&, const Pid&)> stop;
        const char* reason;
    };
    const Case cases[] = {
        {"its turn stopped", [](TurnEngine& t, const Pid& p) { return std::size_t{t.turn_of(p)->stop(TurnReason::Cancelled)}; },
         "cancelled"},
        {"the server stops", [](TurnEngine& t, const Pid&) { t.interrupt_turns(); return std::size_t{1}; },
         "interrupted"},
    };
    log::ScopedCapture logs;
    std::vector<std::string> reasons;
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        Pid pid = spawn();
        ScriptedResponse slow;
        slow.chunks = {testkit::sse_text_chunk("<ANSWER>\nsome text that streams slowly"), testkit::sse_text_chunk(" more"),
                       testkit::sse_text_chunk(" and more", "stop")};
        // The gaps leave time for the stop to land between two pieces, after the first token and
        // before the finish reason.
        slow.delay_between_chunks = std::chrono::milliseconds(300);
        server.enqueue(slow);
        ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hello"))).ok());
        // Taken after the message was sent, so the rollback has to remove what the turn wrote and
        // still keep the user's question.
        auto len_before = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages.size(); });

        boost::asio::io_context io;
        bool over = false;
        boost::asio::co_spawn(io, kernel->turns().run_turn_for(pid), [&](std::exception_ptr) { over = true; });
        // Stop it as soon as the first token has been published.
        auto rx = kernel->subscribe_events(pid);
        // The subscription is made before io.run() starts either coroutine, so the first token
        // cannot slip past. Other events are read and skipped until it arrives.
        boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
            for (;;) {
                auto r = co_await rx.value().recv();
                if (r.has_value() && r.value().is<events::Token>()) break;
            }
            EXPECT_EQ(c.stop(kernel->turns(), pid), 1u);
        }, [](std::exception_ptr) {});
        io.run();
        ASSERT_TRUE(over);
        EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);  // the run ended its own turn
        // Logs and listener gather over both cases, so the expected numbers grow with n instead of
        // starting again.
        EXPECT_EQ(logs->count("turn cancelled during inference stream"), n);
        EXPECT_EQ(logs->count("cancelled turn rolled back its context writes"), n);
        EXPECT_TRUE(kernel->process_state(pid)->is_ready());
        EXPECT_EQ(*kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages.size(); }), len_before);
        reasons.push_back(c.reason);
        EXPECT_EQ(turn_end_reasons(), reasons);
    }
}

TEST_F(TurnFixture, CollectStopAbandonsTheTurnAndRollsBack) {
    Pid pid = spawn();
    // The model sends a first piece, and the rest only much later; by then
    // the abandoned turn has long been over.
    struct Seen {
        // The flags are atomic because the fake model sets some of them on its own thread while
        // the test's thread sets or reads the others.
        std::atomic<bool> over_before_the_rest{false};
        std::atomic<bool> outcome_ready{false};
        std::atomic<bool> rest_due{false};
    };
    auto seen = std::make_shared<Seen>();  // the model's thread may outlive a failed test
    ScriptedResponse slow;
    slow.chunks = {testkit::sse_text_chunk("Partial"), testkit::sse_text_chunk(" rest", "stop")};
    slow.delay_between_chunks = std::chrono::milliseconds(3000);
    // Runs just before chunk i is sent; chunk 1 is the rest of the answer. It notes first whether
    // the turn was already over and raises rest_due afterwards, so the loop that waits for
    // rest_due reads a settled value.
    slow.before_chunk = [seen](std::size_t i) {
        if (i != 1) return;
        seen->over_before_the_rest = seen->outcome_ready.load();
        seen->rest_due = true;
    };
    server.enqueue(slow);
    // The turn is opened by the test and handed to run_and_collect, which gives the stopper the
    // very turn to stop.
    auto stop = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    boost::asio::io_context io;
    std::optional<TurnOutcome> out;
    auto collect = [&]() -> boost::asio::awaitable<TurnOutcome> {
        co_await kernel->send_message(pid, Message::user("hello"));
        co_return co_await turn::run_and_collect(kernel, stop, std::nullopt);
    };
    boost::asio::co_spawn(io, collect, [&](std::exception_ptr, TurnOutcome o) {
        out = std::move(o);
        seen->outcome_ready = true;
    });
    // Stop once the model has the request.
    auto stopper = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer tick(io);
        // Polls with a short timer because the collecting coroutine shares this io_context; a
        // blocking wait would keep the request from ever being sent.
        while (server.request_count() == 0) {
            tick.expires_after(std::chrono::milliseconds(5));
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
        EXPECT_TRUE(stop->stop(TurnReason::Cancelled));
        EXPECT_FALSE(stop->stop(TurnReason::ClientGone));  // a second request changes nothing
    };
    boost::asio::co_spawn(io, stopper, [](std::exception_ptr) {});
    io.run();
    ASSERT_TRUE(out);
    // The dropped model call ends the transfer at once, so the client is
    // done before the model gets to the rest: wait for that moment.
    while (!seen->rest_due) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen->over_before_the_rest);
    EXPECT_EQ(status_text(out->ended.status()), "cancelled");
    EXPECT_EQ(out->ended.reason(), TurnReason::Cancelled);
    EXPECT_TRUE(stop->over());
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    // The partial answer is gone and the question is the last message again, ready to be answered
    // by a later turn.
    EXPECT_EQ(ctx.back().content, "hello");
    // The round stopped where it waited still has its end recorded.
    EXPECT_EQ(turn_end_reasons(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(open_rounds(), 0);
    EXPECT_EQ(out->text.find("rest"), std::string::npos);
}

TEST_F(TurnFixture, CollectStopRequestedBeforeTheTurnStarts) {
    Pid pid = spawn();
    ScriptedResponse slow;
    slow.delay_before_head = std::chrono::milliseconds(2000);
    slow.chunks = {testkit::sse_text_chunk("late", "stop")};
    // Replies are tied to the message text here, not queued: the one for "hello" must stay unused
    // and must not be handed to the later request for "again".
    server.respond_to("hello", {slow});
    ScriptedResponse fine;
    fine.chunks = {testkit::sse_text_chunk("Fine", "stop")};
    server.respond_to("again", {fine});
    auto stop = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    // The stop is recorded on the open turn before anything runs, and the run has to notice it
    // before its first model request.
    stop->stop(TurnReason::Cancelled);
    auto out = testkit::run([&]() -> boost::asio::awaitable<TurnOutcome> {
        co_await kernel->send_message(pid, Message::user("hello"));
        co_return co_await turn::run_and_collect(kernel, stop, std::nullopt);
    }());
    EXPECT_EQ(status_text(out.ended.status()), "cancelled");
    EXPECT_EQ(server.request_count(), 0u);  // it never ran
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    EXPECT_EQ(ctx.back().content, "hello");

    // A stop that comes after its turn ended changes nothing.
    auto late = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    auto done = testkit::run([&]() -> boost::asio::awaitable<TurnOutcome> {
        co_await kernel->send_message(pid, Message::user("again"));
        co_return co_await turn::run_and_collect(kernel, late, std::nullopt);
    }());
    // The turn was ended by its own run, so the stop reports false and the outcome remains a
    // success.
    EXPECT_FALSE(late->stop(TurnReason::Cancelled));
    EXPECT_EQ(status_text(done.ended.status()), "success");
    EXPECT_EQ(done.text, "Fine");
}

TEST_F(TurnFixture, CollectTimeoutCancelsAndReturnsToReady) {
    Pid pid = spawn();
    ScriptedResponse slow;
    slow.delay_before_head = std::chrono::milliseconds(2500);
    slow.chunks = {testkit::sse_text_chunk("late", "stop")};
    server.enqueue(slow);
    auto out = testkit::run([&]() -> boost::asio::awaitable<TurnOutcome> {
        co_await kernel->send_message(pid, Message::user("hello"));
        // The last argument is the time limit. The server needs 2500 ms to send even its head, so
        // the limit passes first.
        co_return co_await turn::run_and_collect(kernel, pid, 1);
    }());
    EXPECT_EQ(status_text(out.ended.status()), "timeout");
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    // The round's record says "cancelled" while the outcome says "timeout": to the round a limit
    // is a stop like any other, and the outcome alone keeps the cause.
    EXPECT_EQ(turn_end_reasons(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(open_rounds(), 0);
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    EXPECT_EQ(ctx.back().content, "hello");
}

TEST_F(TurnFixture, PendingReplyShortCircuitsAndNoProviderSimulates) {
    // A bare kernel is used instead of the fixture's, so that no provider is set and the turn
    // takes the simulated path.
    auto k = std::make_shared<Kernel>();
    k->turns().set_simulated_turn_pause(std::chrono::milliseconds(1));
    SpawnSpec spec;
    spec.name = "a";
    Pid pid = testkit::run(k->spawn_process(spec)).value();
    auto sink = std::make_shared<RecordingSink>();
    auto out = testkit::run(turn::run_and_stream(k, pid, sink, false));
    EXPECT_EQ(status_text(out.ended.status()), "success");
    EXPECT_EQ(out.text, "");
    // A simulated turn succeeds without saying anything: no token and no usage reach the sink.
    EXPECT_TRUE(sink->calls.empty());

    k->with_process_mut(pid, [](Process& p) {
        // An empty reply is still a reply, so it is handed out as one empty token. The notice
        // holds nothing but blanks and is not shown.
        p.pending_reply = "";
        p.pending_notice = "  \n";
    });
    out = testkit::run(turn::run_and_stream(k, pid, sink, false));
    EXPECT_EQ(sink->calls, std::vector<std::string>{"token:"});
    EXPECT_TRUE(k->process_state(pid)->is_ready());
}

TEST_F(TurnFixture, GateStopsBeforeTheFirstRound) {
    Budget spent = Budget::make(100, 6000, 10);
    // The amount spent equals the last limit given to make, so nothing is left and the gate must
    // refuse before any request is sent.
    spent.spent_total = 10;
    Pid pid = spawn({}, spent);
    auto sink = std::make_shared<RecordingSink>();
    auto out = stream(pid, "hi", sink);
    EXPECT_EQ(status_text(out.ended.status()), "budget_exhausted");
    EXPECT_EQ(sink->calls, std::vector<std::string>{"budget_exhausted"});
    EXPECT_EQ(server.request_count(), 0u);
    // A refusal by the budget is not a failure of the process, so it stays ready and is not
    // blocked.
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
}

TEST_F(TurnFixture, ConsumeTokensChargesAndReportsExhaustion) {
    Pid pid = spawn({}, Budget::make(kU32Max, 1000, 1000));
    auto before = listener->events().size();
    AnswerUsage usage{1000, 500, 1500, 0, 0};
    // The result tells whether the process was found, not whether its budget held out: it is true
    // here although the charge exhausts the budget, and false for the unknown id below.
    EXPECT_TRUE(testkit::run(kernel->turns().consume_tokens(pid, usage)));
    auto b = *kernel->processes().with_shared(pid, [](const Process& p) { return p.budget; });
    EXPECT_EQ(b.spent_total, 1500u);
    // The whole 1500 are booked as spent, but the bucket stops at zero and does not go negative.
    EXPECT_EQ(b.bucket.tokens, 0.0);
    EXPECT_EQ(types_since(before), (std::vector<std::string>{"budget_consumed", "budget_exhausted"}));
    EXPECT_TRUE(testkit::run(kernel->turns().consume_tokens(pid, AnswerUsage{})));
    EXPECT_FALSE(testkit::run(kernel->turns().consume_tokens(Pid::new_random(), usage)));
}

TEST_F(TurnFixture, StructuredCallsRetryUntilTheSchemaMatches) {
    Pid pid = spawn({}, Budget::make(2000, 100000, std::nullopt));
    // The object inside the fence would match the schema, but the reply as a whole is not JSON, so
    // it fails and a second request follows.
    server.enqueue_text({"```json\n{\"a\":1}\n```"});
    server.enqueue_text({"  {\"a\": 1}\n"});
    StructuredLlmRequest req;
    req.user = "give me a";
    req.system = "   ";
    req.max_tokens = 500;
    req.output_schema = Json::parse(R"({"type":"object","required":["a"]})");
    auto out = testkit::run(kernel->structured_llm(pid, req));
    ASSERT_TRUE(out.ok()) << out.error();
    // Blanks around the JSON are accepted and returned untouched; the caller gets the model's
    // text, not a normalised form.
    EXPECT_EQ(*out, "  {\"a\": 1}\n");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    auto second = json::parse(reqs[1].body);
    EXPECT_EQ(second["max_tokens"], 500);
    // The two messages are the original request and the correction. The rejected reply is not sent
    // back as a message of its own.
    ASSERT_EQ(second["messages"].size(), 2u);  // blank system text sends no system message
    EXPECT_TRUE(second["messages"][1]["content"].get<std::string>().starts_with(
        "Your previous response did not match the required JSON schema. Error: "));

    auto k = std::make_shared<Kernel>();
    // This kernel does not know the process either, so the error also shows that the provider is
    // checked before the caller.
    EXPECT_EQ(testkit::run(k->structured_llm(pid, req)).error(), "no inference provider configured");
    EXPECT_EQ(testkit::run(kernel->structured_llm(Pid::new_random(), req)).error(), "caller process not found");
}

TEST_F(TurnFixture, AClientGoneStopsOnlyUnfinishedTurns) {
    Pid pid = spawn();
    auto open = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    // A stop only marks the turn. It stays in flight, with stopping() true, until end_turn takes
    // it off the list.
    EXPECT_TRUE(open->stop(TurnReason::ClientGone));
    EXPECT_TRUE(open->stopping());
    EXPECT_EQ(open->stopped(), TurnReason::ClientGone);
    kernel->turns().end_turn(open);
    EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);
    // A turn that has ended is not stopped any more.
    auto over = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    kernel->turns().end_turn(over);
    // Ending comes first here, so the stop is refused and leaves no trace in stopping() or
    // stopped().
    EXPECT_FALSE(over->stop(TurnReason::ClientGone));
    EXPECT_FALSE(over->stopping());
    EXPECT_FALSE(over->stopped());
    // A cancellation with no turn running does not affect the next turn.
    server.enqueue_text({"<ANSWER>\nok"});
    auto out = stream(pid, "hi", std::make_shared<RecordingSink>());
    EXPECT_EQ(out.text, "ok");
}

namespace {

// Takes its time over every streamed piece, as a front end whose client
// reads slowly does.
class SlowSink : public RecordingSink {
public:
    std::string text;
    boost::asio::awaitable<void> take(TurnEvent event) override {
        auto* piece = std::get_if<turn_event::Piece>(&event);
        if (!piece) co_return;
        // The timer runs on the coroutine's own executor, so the wait suspends this sink without
        // blocking the thread that drives the turn.
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await pause.async_wait(boost::asio::use_awaitable);
        text += piece->text;
    }
};

// Reports a great many steps at once, faster than any front end takes them.
class ChattyTool : public ToolHandler {
public:
    explicit ChattyTool(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::ok("quiet"); }
    // The kernel is expected to use this variant when the tool is run; the plain execute returns a
    // different text and leaves the done flag unset, so a mix-up would show in the test.
    boost::asio::awaitable<ToolResult> execute_streaming(Json, ProgressSink progress) override {
        // The loop does not suspend between reports, so on a single thread nobody can drain the
        // notices while it runs.
        for (int i = 0; i < 3 * static_cast<int>(kEventChannelCapacity); ++i) progress("step " + std::to_string(i));
        *done_ = true;
        co_return ToolResult::ok("chatted");
    }

private:
    std::shared_ptr<std::atomic<bool>> done_;
};

// Has room for only so many progress notices.
class CrampedSink : public RecordingSink {
public:
    explicit CrampedSink(std::size_t room) : room_(room) {}
    bool try_take(TurnEvent& event) override {
        if (!std::holds_alternative<turn_event::ToolProgress>(event)) return false;
        if (room_ == 0) return false;
        --room_;
        return RecordingSink::try_take(event);
    }

private:
    std::size_t room_;
};

}  // namespace

TEST_F(TurnFixture, ASlowFrontEndHoldsTheAnswerBackInsteadOfLosingPieces) {
    // Far more pieces in one read of the answer than the process's event
    // channel keeps: the turn waits for its slow follower.
    Pid pid = spawn();
    std::vector<std::string> pieces = {"<ANSWER>\n"};
    std::string expected;
    // Four times the channel's capacity, so losing pieces would be unavoidable if the turn did not
    // wait.
    for (int i = 0; i < 4 * static_cast<int>(kEventChannelCapacity); ++i) {
        pieces.push_back("piece " + std::to_string(i) + ". ");
        // Taken from the list itself, which keeps both texts equal; the marker is pushed earlier
        // and stays out of the expected answer.
        expected += pieces.back();
    }
    server.enqueue_text(pieces);
    auto sink = std::make_shared<SlowSink>();
    auto out = stream(pid, "hello", sink);
    EXPECT_EQ(status_text(out.ended.status()), "success");
    // Every piece, in order (the text is long: compared, not printed).
    EXPECT_EQ(sink->text.size(), expected.size());
    EXPECT_TRUE(sink->text == expected);
    EXPECT_TRUE(out.text == expected);
}

TEST_F(TurnFixture, ToolProgressWithoutRoomIsLeftOutAndTheTurnKeepsEverythingElse) {
    // A tool reports far more steps than the front end has room for, and
    // more than the process's event channel keeps: the notices without room
    // are left out, nothing else of the turn is, and it ends well.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    testkit::run([&]() -> boost::asio::awaitable<void> {
        auto reg = co_await kernel->tools().write();
        (*reg)["chatty"] = RegisteredTool{{"chatty", "reports much", Json::object(), {}}, {},
                                          std::make_shared<ChattyTool>(reported), {}};
    }());
    Pid pid = spawn({"chatty"});
    ScriptedResponse round0;
    round0.chunks = {tool_call_chunks("c1", "chatty", "{}")};
    server.enqueue(round0);
    server.enqueue_text({"<ANSWER>\n", "All done."});
    // With room for 10 notices, exactly steps 0 to 9 are shown: the first ones in order, not a
    // sample.
    auto sink = std::make_shared<CrampedSink>(10);
    auto out = stream(pid, "hello", sink);
    // The tool got through its whole loop, so notices without room did not hold it up.
    EXPECT_TRUE(*reported);
    EXPECT_EQ(status_text(out.ended.status()), "success");
    std::vector<std::string> progress;
    std::vector<std::string> rest;
    for (const auto& c : sink->calls) (c.starts_with("progress:") ? progress : rest).push_back(c);
    EXPECT_EQ(progress, (std::vector<std::string>{"progress:chatty:step 0", "progress:chatty:step 1",
                                                  "progress:chatty:step 2", "progress:chatty:step 3",
                                                  "progress:chatty:step 4", "progress:chatty:step 5",
                                                  "progress:chatty:step 6", "progress:chatty:step 7",
                                                  "progress:chatty:step 8", "progress:chatty:step 9"}));
    // Each event other than progress is present and in order across both rounds. The 120 are the
    // 100 and 20 tokens of tool_call_chunks.
    EXPECT_EQ(rest, (std::vector<std::string>{"tool_call:chatty:{}", "usage:120", "tool_result:chatty:ok",
                                              "token:All done.", "usage:15"}));
    // Dropped notices must not surface as errors either, so the listener's full record is searched
    // for them.
    auto events = listener->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const KernelEvent& e) { return e.is<events::Error>(); }),
              0);
    EXPECT_EQ(out.text, "All done.");
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    EXPECT_EQ(ctx.back().content, "All done.");
}

TEST_F(TurnFixture, InterruptedTurnsRecordTheirEndAndSaySo) {
    Pid pid = spawn();
    ScriptedResponse open;
    open.chunks = {testkit::sse_text_chunk("<ANSWER>\nStarted")};
    open.hold_open = true;  // the rest never comes
    server.enqueue(open);
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hello"))).ok());
    auto sink = std::make_shared<RecordingSink>();
    boost::asio::io_context io;
    std::optional<TurnOutcome> out;
    boost::asio::co_spawn(io, turn::run_and_stream(kernel, pid, sink, false),
                          [&](std::exception_ptr, TurnOutcome o) { out = std::move(o); });
    // Interrupt once the answer has begun to stream.
    auto interrupter = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer tick(io);
        // Waiting for the first sink call makes sure the interruption hits a turn in mid-answer
        // and not one still waiting for the model.
        while (sink->calls.empty()) {
            tick.expires_after(std::chrono::milliseconds(5));
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
        EXPECT_EQ(kernel->turns().turns_in_flight(), 1u);
        kernel->turns().interrupt_turns();
    };
    boost::asio::co_spawn(io, interrupter, [](std::exception_ptr) {});
    io.run();
    ASSERT_TRUE(out);
    // The model would have stayed silent, so the run ends here because the interruption wakes it
    // where it waits.
    EXPECT_EQ(status_text(out->ended.status()), "interrupted");
    EXPECT_EQ(out->ended.error(), std::optional<std::string>("the server is shutting down; the turn was interrupted"));
    EXPECT_EQ(turn_end_reasons(), std::vector<std::string>{"interrupted"});
    EXPECT_EQ(open_rounds(), 0);
    EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    auto ctx = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    // "Started" was already shown to the client, yet it must not remain in the context as an
    // answer.
    EXPECT_EQ(ctx.back().content, "hello");

    // A turn that starts after that is stopped at once, its end recorded too.
    ScriptedResponse late;
    // The delay keeps a reply from arriving first. The interruption stays in force for the whole
    // kernel, so this turn has to end without waiting for the model.
    late.delay_before_head = std::chrono::milliseconds(2000);
    late.chunks = {testkit::sse_text_chunk("late", "stop")};
    server.enqueue(late);
    auto again = stream(pid, "again", std::make_shared<RecordingSink>());
    EXPECT_EQ(status_text(again.ended.status()), "interrupted");
    // Zero again after the second turn: no round was left open, even though the turn was stopped
    // right away.
    EXPECT_EQ(open_rounds(), 0);
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
}

/*
 * Runs whole chat turns against a scripted model server and checks the events a client would read.
 * The fixture connects a kernel to that server, and its turn() helper sends the message, opens the
 * turn and runs it while a second coroutine drains the body, then returns the parsed events. A
 * test has to script the model's answer before it starts the turn. The last test drives the
 * coroutines itself, so that it can end a turn in the middle of an answer and see that the next
 * turn of the same process gets its slot.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>

#include "brenlow/chat/turn.hpp"
#include "support/chat_test_support.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/kernel/process.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace brenlow::chat;
using corvane::Json;
using corvane::testkit::FakeChatServer;

namespace {

// The kernel's process table, kept alive by the kernel.
std::shared_ptr<const corvane::ProcessTable> processes_of(const std::shared_ptr<corvane::Kernel>& kernel) {
    // Uses the aliasing constructor of shared_ptr: the result points at the table but counts as a
    // reference to the kernel, so whoever holds the table keeps the whole kernel alive.
    return std::shared_ptr<const corvane::ProcessTable>(kernel, &kernel->processes());
}

struct ChatTurn : ::testing::Test {
    // Declared before the kernel, so the server already exists when the constructor asks for its
    // base_url, and it is destroyed after the fixture has let go of its kernel.
    FakeChatServer model;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();

    ChatTurn() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        // One millisecond keeps a repeated model call from slowing the tests.
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
    }

    corvane::Pid spawn(std::optional<corvane::Budget> budget = std::nullopt) {
        corvane::SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Help.";
        spec.budget = std::move(budget);
        return corvane::testkit::run(kernel->spawn_process(spec)).value();
    }

    // The web chat's sink of a turn of `pid` that writes into `body`.
    std::shared_ptr<SseTurnSink> sink_for(const std::shared_ptr<ChatEventStream>& body, const corvane::Pid& pid) {
        return std::make_shared<SseTurnSink>(body, std::nullopt, ToolDisplaySettings{}, brenlow::chat::new_store(),
                                             processes_of(kernel)->hold(pid));
    }

    // One chat turn of `pid` after `text`: every item's event name and data.
    std::vector<std::string> turn(const corvane::Pid& pid, const std::string& text, bool* finished = nullptr) {
        // An unknown pid gets no message, but its turn is still opened and run, which is the case
        // MissingProcessGivesOnlyDone needs.
        if (kernel->processes().contains(pid)) {
            EXPECT_TRUE(corvane::testkit::run(kernel->send_message(pid, corvane::Message::user(text))));
        }
        auto open = corvane::testkit::run(kernel->turns().open_turn(pid, corvane::InFlight::beside()));
        // The client reads the body while the turn runs, to its end.
        auto frames = corvane::testkit::run([](ChatTurn& t, corvane::Pid p, std::shared_ptr<corvane::Turn> turn)
                                                -> boost::asio::awaitable<std::string> {
            auto ex = co_await boost::asio::this_coro::executor;
            auto body = ChatEventStream::make(ex);
            auto frames = body->take_receiver();
            auto sink = t.sink_for(body, p);
            // Shared with the reading coroutine, which is detached and so must own what it writes
            // to.
            auto text = std::make_shared<std::string>();
            auto read = corvane::async::make_channel<bool>(1);
            // The reader has to run beside the turn: a body whose client reads nothing holds its
            // sender back, so reading only afterwards could leave a long answer waiting for good.
            boost::asio::co_spawn(
                ex,
                [](std::shared_ptr<SseFrameReceiver> f, std::shared_ptr<std::string> out,
                   corvane::async::ChannelSender<bool> done) -> boost::asio::awaitable<void> {
                    while (auto frame = co_await f->recv()) *out += *frame;
                    // Reports that the body has ended and the text is complete. Without this
                    // signal the text could be returned while frames are still being added.
                    co_await done.send(true);
                }(frames, text, std::move(read.first)),
                boost::asio::detached);
            const corvane::KernelParts parts(t.kernel);
            // The body and the sink are moved in, so this coroutine keeps no reference of its own
            // that would hold the body open after the turn.
            co_await run_chat_turn(parts.runner, parts.tools, turn, std::move(body), std::move(sink));
            (void)co_await read.second.recv();  // the turn ended the body
            co_return *text;
        }(*this, pid, open));
        if (finished) *finished = open->over();
        std::vector<std::string> items;
        // Joins the name and the data with one space, as in "done {}", so a test can compare an
        // item whole or cut the name off by its length.
        for (const auto& event : brenlow::testkit::parse_sse(frames)) items.push_back(event.event + " " + event.data);
        EXPECT_FALSE(kernel->turns().turn_of(pid));  // the turn has ended
        return items;
    }
};

}  // namespace

TEST_F(ChatTurn, TextAnswerThenUsageThenDone) {
    const auto pid = spawn();
    // The marker line is scripted as part of the model's text but must not reach the client: "Hel"
    // and "lo" are to arrive as "Hello".
    model.enqueue_text({"<ANSWER>\n", "Hel", "lo"}, 10, 5);
    bool finished = false;
    auto items = turn(pid, "hi", &finished);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "done {}");
    EXPECT_EQ(std::count(items.begin(), items.end(), "done {}"), 1);
    std::string text;
    for (const auto& item : items) {
        // "token " is six characters long, so substr(6) leaves the JSON data. The pieces are
        // joined because the answer may be split differently from how the model sent it.
        if (item.rfind("token ", 0) == 0) text += Json::parse(item.substr(6))["content"].get<std::string>();
    }
    EXPECT_EQ(text, "Hello");
    EXPECT_NE(std::find_if(items.begin(), items.end(), [](const std::string& i) { return i.rfind("budget ", 0) == 0; }),
              items.end());
    EXPECT_TRUE(finished);
}

TEST_F(ChatTurn, MissingProcessGivesOnlyDone) {
    bool finished = false;
    // A random pid is not in the process table. The stream must still end with done, since a
    // client waits for that, and must carry nothing before it.
    EXPECT_EQ(turn(corvane::Pid::new_random(), "hi", &finished), (std::vector<std::string>{"done {}"}));
    EXPECT_TRUE(finished);
}

// A failure reaches the client as a final token; a failed answer then ends
// the stream with its error, a budget's notice (the server's answer) with done.
TEST_F(ChatTurn, FailuresReachTheClientBeforeTheStreamsEnd) {
    struct Case {
        const char* name;
        std::function<void(ChatTurn&)> script;
        std::optional<corvane::Budget> budget;
        // Only the start of the notice's text; the rest of the wording is left open.
        std::string last_token;
        std::string last;
    };
    const Case cases[] = {
        {"model refuses the call",
         [](ChatTurn& t) {
             // The model server answers 400 with a message of its own, while the error event the
             // client gets speaks of 500 and does not repeat that message.
             corvane::testkit::ScriptedResponse bad;
             bad.status = 400;
             bad.content_type = "application/json";
             bad.chunks = {R"({"error":{"message":"bad request"}})"};
             t.model.enqueue(bad);
         },
         std::nullopt, "Error: ",
         "error {\"error\":\"inference error: the model provider answered 500 (provider failure)\"}"},
        {"budget already spent",
         [](ChatTurn& t) { t.model.enqueue_text({"<ANSWER>\n", "first"}, 10, 5); },
         corvane::Budget::make(1000, 100000, 10), "[Budget exhausted (session) : ", "done {}"},
    };
    for (const auto& c : cases) {
        const auto pid = spawn(c.budget);
        c.script(*this);
        auto items = turn(pid, "hi");
        // One answer is scripted and the first turn uses it up, so the second turn must stop on
        // the budget instead of asking the model again.
        if (c.budget) items = turn(pid, "again");  // the first turn spent the budget
        ASSERT_GE(items.size(), 2u) << c.name;
        EXPECT_EQ(items.back(), c.last) << c.name;
        // The notice is the last item but one, right before the end of the stream; the size check
        // above keeps this index in range.
        const auto notice = Json::parse(items[items.size() - 2].substr(6));
        // rfind with position 0 looks only at the start of the text, so the result is 0 exactly
        // when the content begins with the expected words.
        EXPECT_EQ(notice["content"].get<std::string>().rfind(c.last_token, 0), 0u) << c.name << ": " << notice;
        EXPECT_EQ(notice["final"], true) << c.name;
    }
}

namespace {

// Stores whose syncs fail while `fail` is set.
class FailingSync final : public corvane::KernelListener {
public:
    // Atomic, because the test changes it while the kernel, which calls sync(), may be reading it
    // on another thread.
    std::atomic<bool> fail{false};
    boost::asio::awaitable<void> on_event(const corvane::KernelEvent&) override { co_return; }
    boost::asio::awaitable<corvane::Result<void>> sync() override {
        if (fail.load()) co_return corvane::Err{std::string("disk full")};
        co_return corvane::Result<void>{};
    }
};

// Holds the model's answer back after its first piece until opened.
struct Gate {
    std::promise<void> open;
    // A shared_future can be waited on more than once, which a plain future does not promise. It
    // is made from open and so has to be declared after it.
    std::shared_future<void> opened = open.get_future().share();
};

}  // namespace

TEST_F(ChatTurn, TheNextTurnOfTheProcessIsWokenByEachKindOfEnd) {
    auto stores = std::make_shared<FailingSync>();
    corvane::testkit::run(kernel->add_listener(stores));
    enum class End { Done, NotStored, Superseded, ClientGone, ServerStops };
    struct Case {
        const char* name;
        End end;
        std::string last;  // the last event the client sees; empty: none (it left)
    };
    const Case cases[] = {
        {"answered", End::Done, "done"},
        {"records not stored", End::NotStored, "error"},
        {"superseded by the next message", End::Superseded, "error"},
        {"client gone", End::ClientGone, ""},
        {"server stops", End::ServerStops, "error"},  // last: the kernel stays stopping
    };
    for (const auto& c : cases) {
        // A new process for each case, so no earlier turn or message plays a part.
        const auto pid = spawn();
        ASSERT_TRUE(corvane::testkit::run(kernel->send_message(pid, corvane::Message::user("hi"))));
        auto gate = std::make_shared<Gate>();
        corvane::testkit::ScriptedResponse answer;
        // The first piece is longer than what the answer filter holds back.
        for (const char* piece : {"<ANSWER>\n", "first piece of the answer, long enough to be shown at once. ", "second"})
            answer.chunks.push_back(corvane::testkit::sse_text_chunk(piece));
        answer.chunks.push_back("data: [DONE]\n\n");
        // Chunk 2 ("second") waits for the test, which ends the turn its way first.
        answer.before_chunk = [gate](std::size_t n) {
            // The count starts at 0: marker, first piece, "second", then [DONE]. wait() blocks the
            // calling thread and does not suspend a coroutine, so each path of the test must open
            // the gate.
            if (n == 2) gate->opened.wait();
        };
        model.enqueue(answer);
        // Assigned in every round, so the failure set for one case is cleared for the next.
        stores->fail = c.end == End::NotStored;
        // True for the ends that the test brings about itself. "answered" and "records not stored"
        // come about when the answer simply runs through, so their gate opens at once.
        const bool gated = c.end != End::Done && c.end != End::NotStored;
        if (!gated) gate->open.set_value();

        struct Seen {
            std::vector<std::string> events;
            bool next_slot = false;
            bool busy_when_taken = false;
        };
        auto seen = corvane::testkit::run([](ChatTurn& t, corvane::Pid p, const Case& c,
                                             std::shared_ptr<Gate> gate) -> boost::asio::awaitable<Seen> {
            auto ex = co_await boost::asio::this_coro::executor;
            Seen seen;
            auto body = ChatEventStream::make(ex, std::chrono::milliseconds(60000));
            auto frames = body->take_receiver();
            auto turn = co_await t.kernel->turns().open_turn(p, corvane::InFlight::awaited(std::chrono::milliseconds(1000)));
            // Has to come before the body is moved into the turn below. From then on the receiver
            // is the test's only hold on the stream, and resetting it is how the client leaves.
            body->cancel_when_dropped(turn);
            auto sink = t.sink_for(body, p);
            const corvane::KernelParts parts(t.kernel);
            boost::asio::co_spawn(ex, run_chat_turn(parts.runner, parts.tools, turn, std::move(body), std::move(sink)),
                                  boost::asio::detached);
            // The next turn of the process waits for the slot, far longer than
            // the test runs: only the end of the turn can wake it.
            auto woken = corvane::async::make_channel<bool>(1);
            boost::asio::co_spawn(
                ex,
                [](ChatTurn& t, corvane::Pid p, corvane::async::ChannelSender<bool> tx) -> boost::asio::awaitable<void> {
                    auto next = co_await t.kernel->turns().open_turn(p, corvane::InFlight::awaited(std::chrono::minutes(10)));
                    // Held, or (the server stops) opened stopped, never to run.
                    const bool held = next && (t.kernel->turns().turn_of(p) == next ||
                                               next->stopped() == corvane::TurnReason::Interrupted);
                    // Looked up above before this call, since an ended turn is no longer the
                    // process's turn. Ending it also frees the slot, as the check after the run
                    // expects.
                    if (next) t.kernel->turns().end_turn(next);
                    co_await tx.send(held);
                }(t, p, std::move(woken.first)),
                boost::asio::detached);
            // Waiting for this text makes sure the turn is in the middle of its answer when it is
            // stopped, not still about to start.
            auto first = co_await frames->recv();  // the first piece is out
            EXPECT_TRUE(first && first->find("first piece") != std::string::npos) << c.name << ": " << first.value_or("(end)");
            if (c.end == End::Superseded) turn->stop(corvane::TurnReason::Superseded);
            if (c.end == End::ClientGone) frames.reset();
            if (c.end == End::ServerStops) t.kernel->turns().interrupt_turns();
            // Opened only after the turn was stopped, so "second" cannot complete the answer
            // first. A promise may be set once: the cases without a gate did so before the turn,
            // and the condition keeps them out here.
            if (c.end != End::Done && c.end != End::NotStored) gate->open.set_value();
            // Empty after the client left, so no events are collected and the case expects none.
            if (frames) {
                while (auto frame = co_await frames->recv())
                    for (const auto& e : brenlow::testkit::parse_sse(*frame)) seen.events.push_back(e.event);
            }
            // Waits until the second opener has had its turn. If the end of the first turn failed
            // to wake it, this would last until the ten minutes are over.
            auto taken = co_await woken.second.recv();
            seen.next_slot = taken.value_or(false);
            co_return seen;
        }(*this, pid, c, gate));
        EXPECT_TRUE(seen.next_slot) << c.name;
        if (c.last.empty()) {
            EXPECT_TRUE(seen.events.empty()) << c.name;
        } else {
            ASSERT_FALSE(seen.events.empty()) << c.name;
            EXPECT_EQ(seen.events.back(), c.last) << c.name;
        }
        EXPECT_FALSE(kernel->turns().turn_of(pid)) << c.name;
    }
    stores->fail = false;
}

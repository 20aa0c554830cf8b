/*
 * Checks how a chat answer's events become server-sent-event frames and how those frames reach the
 * client. A frame goes one of two ways: straight to a writer that waits, or through the channel
 * the receiver reads, and the order must survive a switch between them. Other tests cover
 * keep-alives in silence, holding back a sender whose client reads nothing, and stopping the turn
 * once the receiver is dropped. Most scenarios are coroutines run to their end by
 * corvane::testkit::run; the one about back-pressure polls its own io_context, so that it can look
 * at the state between steps.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brenlow/chat/stream.hpp"
#include "corvane/config/write.hpp"
#include "support/chat_test_support.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "support/test_support.hpp"

using namespace brenlow::chat;
using corvane::Json;
using corvane::api::Block;

namespace {

// The cancellation tests need a process because a turn is opened for a pid.
corvane::Pid spawn(corvane::Kernel& kernel) {
    corvane::SpawnSpec spec;
    spec.name = "agent";
    spec.instructions = "Help.";
    return corvane::testkit::run(kernel.spawn_process(spec)).value();
}

// append_sse adds to the string it is given, so starting from an empty one gives the text of
// exactly one frame.
std::string chat_event_to_sse(const ChatStreamEvent& event) {
    std::string frame;
    append_sse(frame, event);
    return frame;
}

using brenlow::listener::StreamOutlet;

// A connection's writer that waits: it takes what it is offered, and says so.
class TakingWriter final : public StreamOutlet::Writer {
public:
    // Copies the piece, since a string_view does not own its bytes, then gives the preset answer
    // whatever the piece was. With WakeWriter as the answer the whole piece is still recorded
    // here, so a test can see what was offered.
    StreamOutlet::Offer write(std::string_view piece) override {
        written.emplace_back(piece);
        return answer;
    }
    std::vector<std::string> written;
    StreamOutlet::Offer answer = StreamOutlet::Offer::Written;
};

// A body whose connection's writer waits for it, taking what it is offered
// with `answer`.
struct WaitedFor {
    // The keep-alive interval of 60000 ms is far longer than a test runs, so no keep-alive frame
    // mixes with the expected texts. The members are built in the order they are declared, so body
    // exists before frames takes its receiver.
    WaitedFor(const boost::asio::any_io_executor& ex, StreamOutlet::Offer answer)
        : body(ChatEventStream::make(ex, std::chrono::milliseconds(60000))), frames(body->take_receiver()) {
        // Set before the writer is opened, so that the very first offer already gets this answer.
        writer.answer = answer;
        body->outlet()->open(writer);
    }
    // What comes through the channel instead, each text, until the body's end.
    boost::asio::awaitable<std::vector<std::string>> queued() {
        // The loop stops when recv gives no value. This object holds the body itself, so dropping
        // the body cannot close the channel here: a test has to call end() before it awaits this.
        std::vector<std::string> texts;
        while (auto next = co_await frames->recv()) texts.push_back(std::move(*next));
        co_return texts;
    }

    TakingWriter writer;  // outlives the body's way to it
    std::shared_ptr<ChatEventStream> body;
    std::shared_ptr<SseFrameReceiver> frames;
};

}  // namespace

TEST(ChatEventStream, AWaitingWriterIsHandedEachFrameButTheLastPastTheChannel) {
    corvane::testkit::run([]() -> boost::asio::awaitable<void> {
        WaitedFor waited(co_await boost::asio::this_coro::executor, StreamOutlet::Offer::Written);
        EXPECT_TRUE(waited.body->try_send(chat_event::Token{"a", false}));
        const ChatStreamEvent b = chat_event::Token{"b", true};
        co_await waited.body->send(b);
        // Nothing is queued after two sends, so both tokens went to the writer directly, by
        // try_send as well as by the awaited send.
        EXPECT_EQ(waited.frames->size(), 0u);
        // The end goes through the channel, to leave with the body's end.
        EXPECT_TRUE(waited.body->try_send(chat_event::Done{}));
        waited.body->end();
        // The writer has the frames of "a" and "b" and nothing of Done, which is looked for in the
        // channel below.
        EXPECT_EQ(waited.writer.written, (std::vector<std::string>{chat_event_to_sse(chat_event::Token{"a", false}),
                                                                    chat_event_to_sse(chat_event::Token{"b", true})}));
        const auto queued = co_await waited.queued();
        EXPECT_EQ(queued, std::vector<std::string>{chat_event_to_sse(chat_event::Done{})});
    }());
}

TEST(ChatEventStream, AWriterLeftWithPartOfAFrameIsWokenAndWhatFollowsGoesThroughTheChannel) {
    corvane::testkit::run([]() -> boost::asio::awaitable<void> {
        // The connection takes only part of what it is handed.
        WaitedFor waited(co_await boost::asio::this_coro::executor, StreamOutlet::Offer::WakeWriter);
        EXPECT_TRUE(waited.body->try_send(chat_event::Token{"a", false}));
        EXPECT_TRUE(waited.body->try_send(chat_event::Token{"b", false}));
        EXPECT_TRUE(waited.body->try_send(chat_event::Token{"c", false}));
        waited.body->end();
        // One offer answered with WakeWriter is enough to close the direct way: "b" and "c" were
        // never offered to the writer.
        EXPECT_EQ(waited.writer.written, std::vector<std::string>{chat_event_to_sse(chat_event::Token{"a", false})});
        // The writer is woken first (it writes the rest of "a"), then the others come, in order.
        const auto queued = co_await waited.queued();
        // The wake-up travels through the channel as an empty text. The conditional keeps front()
        // from being called on an empty vector and makes that failure readable as "(nothing)".
        EXPECT_EQ(queued.empty() ? std::string("(nothing)") : queued.front(), "");
        std::string after;
        // Starts at 1 to skip the wake-up. The rest is joined before it is compared, so the test
        // holds whether "b" and "c" arrive as one text or as two.
        for (std::size_t i = 1; i < queued.size(); ++i) after += queued[i];
        EXPECT_EQ(after, chat_event_to_sse(chat_event::Token{"b", false}) + chat_event_to_sse(chat_event::Token{"c", false}));
    }());
}

TEST(ChatEventStream, AFrameQueuedForTheWriterKeepsLaterOnesFromPassingIt) {
    corvane::testkit::run([]() -> boost::asio::awaitable<void> {
        WaitedFor waited(co_await boost::asio::this_coro::executor, StreamOutlet::Offer::Written);
        // Offered while the writer waits, but it goes through the channel ...
        EXPECT_TRUE(waited.body->try_send(chat_event::Done{}));
        // ... so what follows goes behind it until the writer waits again.
        EXPECT_TRUE(waited.body->try_send(chat_event::Token{"late", false}));
        waited.body->end();
        // The writer would have answered Written, yet it was offered neither frame: Done does not
        // go that way, and "late" would have overtaken Done if it had.
        EXPECT_TRUE(waited.writer.written.empty());
        const auto queued = co_await waited.queued();
        EXPECT_EQ(queued, (std::vector<std::string>{chat_event_to_sse(chat_event::Done{}),
                                                    chat_event_to_sse(chat_event::Token{"late", false})}));
    }());
}

TEST(ChatEventToSse, EventNamesAndSortedCompactData) {
    // The members are added out of order on purpose: tokens, cost, cached must leave as cached,
    // cost, tokens. The nested value asks the same of an object inside an object and of one inside
    // an array, where {"k":1,"c":2} becomes {"c":2,"k":1}.
    Json usage = Json::object();
    usage["tokens"] = 15;
    usage["cost"] = "$0.0001";
    usage["cached"] = 0;
    Json nested = Json::object();
    nested["z"] = Json::object({{"y", 1}, {"b", 2}});
    nested["a"] = Json::array({Json::object({{"k", 1}, {"c", 2}})});
    struct Case {
        ChatStreamEvent event;
        std::string wire;
    };
    // A blank line ends a frame, so a line break within a text must stay escaped: "two\nlines"
    // travels as a backslash and an n, and the data remains one line.
    const std::vector<Case> cases = {
        {chat_event::Token{"Hi", false}, "event: token\ndata: {\"content\":\"Hi\",\"final\":false}\n\n"},
        {chat_event::Token{"two\nlines", true}, "event: token\ndata: {\"content\":\"two\\nlines\",\"final\":true}\n\n"},
        {chat_event::ToolCall{"search", " **search**..."},
         "event: tool_call\ndata: {\"body\":\" **search**...\",\"name\":\"search\"}\n\n"},
        {chat_event::ToolProgress{"search", "page 2"},
         "event: tool_progress\ndata: {\"body\":\"page 2\",\"name\":\"search\"}\n\n"},
        {chat_event::ToolResult{"search", "3 hits"},
         "event: tool_result\ndata: {\"body\":\"3 hits\",\"name\":\"search\"}\n\n"},
        {chat_event::ResultBlocks{"report", {Block{Block::Text{"# Hi"}}}},
         "event: result_blocks\ndata: {\"blocks\":[{\"markdown\":\"# Hi\",\"type\":\"text\"}],\"name\":\"report\"}\n\n"},
        {chat_event::Budget{usage}, "event: budget\ndata: {\"cached\":0,\"cost\":\"$0.0001\",\"tokens\":15}\n\n"},
        {chat_event::Budget{nested}, "event: budget\ndata: {\"a\":[{\"c\":2,\"k\":1}],\"z\":{\"b\":2,\"y\":1}}\n\n"},
        {chat_event::Done{}, "event: done\ndata: {}\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_event_to_sse(c.event), c.wire);
}

// Each frame is its item's event name and the text of its JSON value with
// every object's members sorted, whatever the item holds.
TEST(ChatEventToSse, FramesAreTheTextOfTheItemsSortedJsonValue) {
    // Texts that strain the escaping: quotes and backslashes, control characters, multi-byte
    // characters, a byte that never occurs in UTF-8, and a two-byte character cut after its first
    // byte. The last one gives its length, 12, because a plain literal would end at the NUL.
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "quote \" backslash \\ /",
                                            "line\nbreak\t\r\b\f \x01\x1f\x7f",
                                            "Привет 🌍",
                                            "bad \xFF byte",
                                            "cut \xD0",
                                            std::string("nul \0 inside", 12)};
    for (const auto& text : texts) {
        // Carries the text one level down in a Budget, beside numbers that are easy to print
        // wrongly: a fraction, a negative, and 18446744073709551615, the largest unsigned 64-bit
        // value, which does not fit a signed one.
        Json value = Json::object();
        value["z"] = text;
        value["a"] = Json::array({Json::object({{"k", 1.5}, {"c", -2}}), nullptr});
        value["m"] = Json::object({{"y", 18446744073709551615ull}, {"b", true}});
        const std::vector<ChatStreamEvent> items = {
            chat_event::Token{text, false},
            chat_event::Token{text, true},
            chat_event::ToolCall{text, text},
            chat_event::ToolProgress{"search", text},
            chat_event::ToolResult{text, "3 hits"},
            chat_event::ResultBlocks{text, {Block{Block::Text{text}}, Block{Block::Text{"# Hi"}}}},
            chat_event::ResultBlocks{text, {}},
            chat_event::Budget{value},
            chat_event::Budget{Json::object()},
            chat_event::Done{},
            chat_event::Error{text},
        };
        for (const auto& item : items) {
            const std::string frame = chat_event_to_sse(item);
            SCOPED_TRACE(frame);
            // Builds the expectation the long way: convert the item to JSON, sort the keys, print
            // it. append_sse must give the same bytes. The visitor sees a const reference, so
            // decay_t strips it down to the plain event type that record_tag is asked for.
            const std::string expected = std::visit(
                [](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    return "event: " + std::string(corvane::config::record_tag<E>()) + "\ndata: " +
                           corvane::to_json_text(corvane::config::sort_keys(corvane::config::to_json(e))) + "\n\n";
                },
                item);
            EXPECT_EQ(frame, expected);
        }
    }
}

TEST(ChatEventStream, DroppingTheBodyCancelsOnlyAnUnfinishedTurn) {
    struct Case {
        const char* name;
        // Whether the body is told about the turn with cancel_when_dropped. Without that call,
        // dropping the body has no turn to stop.
        bool watched;  // made for a turn
        bool finished;
        // Expected result: whether the drop stops the turn with ClientGone as the reason.
        bool stopped;
    };
    const Case cases[] = {
        {"running turn", true, false, true},
        {"turn already finished", true, true, false},
        {"answered without a turn", false, true, false},
    };
    auto kernel = std::make_shared<corvane::Kernel>();
    const auto pid = spawn(*kernel);
    for (const auto& c : cases) {
        // The inputs are parameters and not captures, because a coroutine keeps its parameters in
        // its frame but not what its lambda captured.
        corvane::testkit::run([](const Case& c, std::shared_ptr<corvane::Kernel> k,
                                 corvane::Pid p) -> boost::asio::awaitable<void> {
            auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(60000));
            auto turn = co_await k->turns().open_turn(p, corvane::InFlight::beside());
            // Ended before the body is dropped, so the drop finds a turn that is over and must
            // leave it without a stop reason.
            if (c.finished) k->turns().end_turn(turn);
            if (c.watched) body->cancel_when_dropped(turn);
            body->take_receiver().reset();  // the connection let the body go
            EXPECT_TRUE(body->gone()) << c.name;
            // True here does not mean delivered: with the receiver gone the frame is discarded and
            // the sender is still told to carry on.
            EXPECT_TRUE(body->try_send(chat_event::Token{"lost", false})) << c.name;  // dropped
            const ChatStreamEvent done = chat_event::Done{};
            co_await body->send(done);  // dropped, no wait
            body->end();
            EXPECT_EQ(turn->stopped() == corvane::TurnReason::ClientGone, c.stopped) << c.name;
            EXPECT_EQ(turn->stopping(), c.stopped) << c.name;
            // The running turn is ended here. For the two cases marked finished this is a second
            // end_turn of the same turn.
            k->turns().end_turn(turn);
        }(c, kernel, pid));
    }
}

TEST(ChatEventStream, KeepAliveWhileSilentThenFramesThenEnd) {
    auto frames = corvane::testkit::run([]() -> boost::asio::awaitable<std::vector<std::string>> {
        // An interval of 20 ms is short enough for the first recv to be answered by a keep-alive
        // soon.
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
        auto frames = body->take_receiver();
        std::vector<std::string> seen;
        auto first = co_await frames->recv();
        seen.push_back(first.value());  // nothing sent yet: only a keep-alive can come
        EXPECT_TRUE(body->try_send(chat_event::Token{"Hi", false}));
        // More keep-alives may come before the token, depending on timing, so they are skipped
        // until a real frame arrives. value() throws if the body ended too early, which fails the
        // test instead of looping on.
        for (;;) {
            auto next = co_await frames->recv();
            if (next.value() != kKeepAliveFrame) {
                seen.push_back(*next);
                break;
            }
        }
        body->end();
        // After end() the receiver still gives what was queued and then no value. Only frames
        // other than keep-alives count, so a late one cannot upset the comparison.
        for (;;) {
            auto rest = co_await frames->recv();
            if (!rest) break;
            if (*rest != kKeepAliveFrame) seen.push_back(*rest);
        }
        co_return seen;
    }());
    // The first text, a colon and a blank line, is a comment in the event-stream format, which
    // clients ignore.
    EXPECT_EQ(frames, (std::vector<std::string>{":\n\n", "event: token\ndata: {\"content\":\"Hi\",\"final\":false}\n\n"}));
}

TEST(ChatEventStream, EachItemIsOneFrameInOrderAndTheBodyEndsWhenTheTurnLetsItGo) {
    auto pieces = corvane::testkit::run([]() -> boost::asio::awaitable<std::vector<std::string>> {
        // Declared outside the inner block so that the receiver outlives the body, which is what
        // the end of the block lets go.
        std::shared_ptr<SseFrameReceiver> frames;
        {
            auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(60000));
            frames = body->take_receiver();
            EXPECT_TRUE(body->try_send(chat_event::Token{"a", false}));
            const ChatStreamEvent b = chat_event::Token{"b", true};
            co_await body->send(b);
            EXPECT_TRUE(body->try_send(chat_event::Done{}));
        }  // dropped without end(): the body ends all the same
        std::vector<std::string> seen;
        for (;;) {
            auto next = co_await frames->recv();
            if (!next) break;
            seen.push_back(*next);
        }
        co_return seen;
    }());
    // The three texts match one to one: here each recv gives one frame, and Done comes last
    // because it was sent last.
    EXPECT_EQ(pieces, (std::vector<std::string>{"event: token\ndata: {\"content\":\"a\",\"final\":false}\n\n",
                                                 "event: token\ndata: {\"content\":\"b\",\"final\":true}\n\n",
                                                 "event: done\ndata: {}\n\n"}));
}

TEST(ChatEventStream, AClientThatReadsNothingHoldsTheWriterBackAtTheWindow) {
    // A writer sends frames as fast as the body takes them; the client reads
    // nothing until every handler waits, then one text, then the rest.
    boost::asio::io_context io;
    auto body = ChatEventStream::make(io.get_executor(), std::chrono::milliseconds(60000));
    auto frames = body->take_receiver();
    constexpr std::size_t kFrames = 20000;  // far more than the window
    std::vector<std::string> expected(kFrames);
    // Kept per frame to turn a count of frames into bytes, since the window is measured in bytes
    // and the frames grow with the digits of i.
    for (std::size_t i = 0; i < kFrames; ++i) append_sse(expected[i], chat_event::Token{"piece " + std::to_string(i), true});
    std::size_t sent = 0;
    // The count is passed by reference and goes up only after send has returned. A sender held
    // inside send therefore shows as a count that stops short of kFrames.
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<ChatEventStream> b, std::size_t& n) -> boost::asio::awaitable<void> {
            for (; n < kFrames; ++n) {
                const ChatStreamEvent piece = chat_event::Token{"piece " + std::to_string(n), true};
                co_await b->send(piece);
            }
            b->end();
        }(body, sent),
        boost::asio::detached);
    auto bytes_of = [&](std::size_t n) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) bytes += expected[i].size();
        return bytes;
    };
    io.poll();
    // If every frame had been taken, nothing held the sender back, and the limits below would say
    // nothing about the window.
    ASSERT_LT(sent, kFrames);
    // One frame in the channel, a window's worth on its way to it, and one gathering.
    EXPECT_LE(bytes_of(sent), 3 * kFrameWindowBytes);
    // The lower limit matters as well: a body that stopped the sender after a frame or two would
    // pass the upper one.
    EXPECT_GT(bytes_of(sent), kFrameWindowBytes);
    // Taking one text frees its place in the channel, so the next poll may let the sender go on.
    std::string got = frames->try_recv().value_or("");
    io.poll();
    // What was sent less what was read is what the body still holds, and one read must not let
    // that grow past the same limit.
    EXPECT_LE(bytes_of(sent) - got.size(), 3 * kFrameWindowBytes);
    EXPECT_LT(sent, kFrames);
    // Once read, everything arrives, in order, and then the end.
    for (;;) {
        // Each round needs its own poll: the body gets to refill the channel only when its
        // handlers run.
        io.poll();
        auto text = frames->try_recv();
        if (!text) break;  // every handler waits and nothing is there: the end, or the body is stuck
        got += *text;
    }
    // An empty try_recv alone cannot tell the end from a stall; the closed channel can.
    EXPECT_TRUE(frames->is_closed()) << "the body holds frames back from a client that reads";
    std::string all;
    for (const auto& f : expected) all += f;
    EXPECT_EQ(sent, kFrames);
    // The whole text is compared because one received text may hold several frames. Comparing to a
    // bool keeps a failure to the short message instead of printing two texts of 20000 frames.
    EXPECT_TRUE(got == all) << "the frames differ from what was sent";
}

TEST(ChatEventStream, ClientGoneCancelsTheTurnOnce) {
    auto kernel = std::make_shared<corvane::Kernel>();
    const auto pid = spawn(*kernel);
    corvane::testkit::run([](std::shared_ptr<corvane::Kernel> k, corvane::Pid p) -> boost::asio::awaitable<void> {
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
        auto turn = co_await k->turns().open_turn(p, corvane::InFlight::beside());
        body->cancel_when_dropped(turn);
        auto frames = body->take_receiver();
        // Closing and then dropping are two signs of the same departure; together they must stop
        // the turn a single time.
        frames->close();  // the connection stopped writing
        frames.reset();   // and dropped the body
        EXPECT_TRUE(body->gone());
        body->end();
        EXPECT_EQ(turn->stopped(), corvane::TurnReason::ClientGone);
        // stop() gives false because the turn already has its reason, so the departure was
        // recorded before this call.
        EXPECT_FALSE(turn->stop(corvane::TurnReason::ClientGone));  // once
        k->turns().end_turn(turn);
    }(kernel, pid));
}

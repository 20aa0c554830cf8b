/*
 * Checks how the events of a chat turn become server-sent event frames, first the pure functions
 * that word tool calls, tool results, budget notices and usage, then the sink that queues frames
 * for a client. The sink cases run inside a coroutine: they make a body on the running executor,
 * take its receiver, feed events through `take` or `try_take`, end the body and read back what was
 * queued. `take` is awaited and may wait for room, while `try_take` answers at once whether the
 * event was accepted. The order matters, because draining the receiver finishes only after the
 * body has ended.
 */
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "brenlow/chat/sink.hpp"
#include "support/chat_test_support.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"

using namespace brenlow::chat;
using corvane::Json;
using corvane::config::BudgetMessagesConfig;

TEST(ChatSinkText, ToolCallBodies) {
    const Json with_template = Json::parse(R"({"icon":"🔎","call_template":"Searching for {{ input.q }} "})");
    const Json icon_only = Json::parse(R"({"icon":"🔎"})");
    const Json broken = Json::parse(R"({"icon":"🔎","call_template":"{% if %}"})");
    // Renders `true` only when `input` is none, which shows what a template sees when the
    // arguments cannot be parsed.
    const Json null_input = Json::parse(R"({"call_template":"{{ input is none }}"})");
    struct Case {
        const char* name;
        const Json* settings;
        std::string arguments;
        std::string body;
    };
    // A null `settings` pointer stands for a tool with no display settings. The default body is
    // the icon, a space and the bold name, so without an icon it begins with that space. A
    // template that does not compile falls back to this default and still uses the icon beside it.
    const Case cases[] = {
        {"no settings", nullptr, "{}", " **search**..."},
        {"icon", &icon_only, "{}", "🔎 **search**..."},
        {"template, trimmed", &with_template, R"({"q":"cats"})", "Searching for cats"},
        {"template that does not compile", &broken, "{}", "🔎 **search**..."},
        {"arguments that are no JSON", &null_input, "not json", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_call_body(c.settings, "search", c.arguments), c.body) << c.name;
}

TEST(ChatSinkText, ToolResultBodies) {
    // The raw string needs the `json` delimiter because the failure template itself contains `)"`,
    // which would end a plain one. The `\n` inside is a JSON escape, so it becomes a real line
    // break only when parsed.
    const Json templates = Json::parse(R"json({
        "result_template": "  Found {{ extracted.n }}\nitems ",
        "failure_template": "{{ status }}: {{ error }} ({{ success }})"})json");
    const Json broken = Json::parse(R"({"result_template":"{{ extracted.n "})");
    struct Case {
        const char* name;
        const Json* settings;
        std::string content;
        bool success;
        std::string body;
    };
    // Line breaks are shown as ` ↵ ` and the outer blanks of a rendered template are trimmed:
    // `{"n":3}` renders to `  Found 3`, a break and `items `, and ends as `Found 3 ↵ items`. A
    // failure that is not JSON has no status, so that prints as `none`, and its whole content
    // serves as the error. With no usable template the content itself is shown.
    const Case cases[] = {
        {"plain two lines", nullptr, "a\nb", true, "a \u21b5 b"},
        {"result template", &templates, R"({"n":3})", true, "Found 3 \u21b5 items"},
        {"result template syntax error", &broken, "x\ny", true, "x \u21b5 y"},
        {"failure with error and status", &templates, R"({"error":"denied","status":403})", false,
         "403: denied (false)"},
        {"failure that is no JSON", &templates, "boom", false, "none: boom (false)"},
        {"failure without a failure template", &broken, "bad\nthing", false, "bad \u21b5 thing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_result_body(c.settings, c.content, c.success), c.body) << c.name;
}

TEST(ChatSinkText, BudgetAndRateNotices) {
    // Only the session and rate texts are set, so the user level has to fall back to the built-in
    // wording even though a configuration is present.
    BudgetMessagesConfig messages;
    messages.session_exhausted = "Session is over.";
    messages.rate_limited = "Slow down.";
    struct Case {
        const char* name;
        std::optional<BudgetMessagesConfig> messages;
        corvane::BudgetLevel level;
        std::string notice;
    };
    const Case cases[] = {
        {"configured session text", messages, corvane::BudgetLevel::Session, "Session is over."},
        {"level without a text", messages, corvane::BudgetLevel::User, "[Budget exhausted (user) : 120/100 tokens used]"},
        {"group without messages", std::nullopt, corvane::BudgetLevel::Group,
         "[Budget exhausted (group) : 120/100 tokens used]"},
    };
    for (const auto& c : cases) EXPECT_EQ(budget_notice(c.messages, c.level, 120, 100), c.notice) << c.name;
    EXPECT_EQ(rate_limit_notice(messages), "Slow down.");
    EXPECT_EQ(rate_limit_notice(std::nullopt), "[Rate limited] Too many requests \u2014 please wait a moment.");
}

TEST(ChatSinkText, UsageReport) {
    // The fields are positional: cost, tokens, prompt, completion, cached, total. The cost is cut
    // to four decimals, 0.00123456 giving `$0.0012`, and `total` is reported as given (40), not
    // derived from the 15 tokens. The comparison is on text, so key order counts too.
    corvane::turn_event::Usage usage{0.00123456, 15, 10, 5, 2, 40};
    EXPECT_EQ(corvane::to_json_text(usage_report(usage)),
              R"({"cached":2,"completion":5,"cost":"$0.0012","prompt":10,"tokens":15,"total":40})");
}

namespace {

namespace te = corvane::turn_event;

// Each queued frame as "<event> <data>".
// Every frame of an ended body.
boost::asio::awaitable<std::vector<std::string>> queued_frames(SseFrameReceiver& frames) {
    std::vector<std::string> out;
    // The loop stops when `recv` yields nothing, so the caller must end the body first or this
    // would keep waiting. A received string is parsed rather than taken as one event, so several
    // events in it are listed separately.
    while (auto frame = co_await frames.recv())
        for (const auto& event : brenlow::testkit::parse_sse(*frame)) out.push_back(event.event + " " + event.data);
    co_return out;
}

// Shows each event in turn, waiting for room.
boost::asio::awaitable<void> show(SseTurnSink& sink, std::vector<corvane::TurnEvent> events) {
    for (auto& event : events) co_await sink.take(std::move(event));
}

// Offers a piece without waiting: whether the sink took it.
bool try_piece(SseTurnSink& sink, std::string text, bool final_answer) {
    // The event lives only for this call, so a piece the sink refuses is lost here. That suits
    // callers that only need the answer.
    corvane::TurnEvent event = te::Piece{std::move(text), final_answer};
    return sink.try_take(event);
}

}  // namespace

TEST(SseTurnSink, SendsOneItemPerNotice) {
    // The capture must be in place before the failure event is shown, since its log line is
    // counted at the end.
    corvane::log::ScopedCapture logs;
    ToolDisplaySettings ui;
    ui["report"] = Json::parse(R"({"table": "{% broken"})");
    std::uint64_t notifications = 0;
    auto names = corvane::testkit::run([](ToolDisplaySettings ui,
                                          std::uint64_t& notifications) -> boost::asio::awaitable<std::vector<std::string>> {
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor);
        auto frames = body->take_receiver();
        SseTurnSink s(body, std::nullopt, ui, brenlow::chat::new_store(),
                      corvane::ProcessHold(corvane::Pid::new_random()));
        Json visual = Json::parse(R"({"type":"text","markdown":"**bold**"})");
        std::vector<corvane::TurnEvent> before{te::Piece{"Hello", false}, te::ToolCall{"lookup", "{}"},
                                               te::ToolResult{"lookup", "plain", true, std::nullopt},  // no blocks wanted
                                               te::ToolResult{"chart", "ok", true, visual},
                                               // table rule fails, nothing to show
                                               te::ToolResult{"report", "", true, std::nullopt}};
        co_await show(s, std::move(before));
        // Offered without waiting between two awaited batches: its frame must still come after the
        // `report` result and before the usage frame.
        corvane::TurnEvent progress = te::ToolProgress{"lookup", "halfway"};
        EXPECT_TRUE(s.try_take(progress));
        std::vector<corvane::TurnEvent> after{corvane::turn_event::Usage{0.5, 3, 2, 1, 0, 3},
                                              te::BudgetExhausted{corvane::BudgetLevel::Session, 10, 5},
                                              te::RateLimited{}, te::Failure{"model down"}};
        co_await show(s, std::move(after));
        notifications = s.notifications();
        body->end();
        co_return co_await queued_frames(*frames);
    }(ui, notifications));
    // Usage travels as a `budget` event, whereas an exhausted budget, a rate limit and a failure
    // arrive as final `token` events, so they read as answer text. The `chart` result is the one
    // that yields two frames, its body and then its blocks.
    EXPECT_EQ(names, (std::vector<std::string>{
                         R"(token {"content":"Hello","final":false})",
                         R"(tool_call {"body":" **lookup**...","name":"lookup"})",
                         R"(tool_result {"body":"plain","name":"lookup"})",
                         R"(tool_result {"body":"ok","name":"chart"})",
                         R"(result_blocks {"blocks":[{"markdown":"**bold**","type":"text"}],"name":"chart"})",
                         R"(tool_result {"body":"","name":"report"})",
                         R"(tool_progress {"body":"halfway","name":"lookup"})",
                         R"(budget {"cached":0,"completion":1,"cost":"$0.5000","prompt":2,"tokens":3,"total":3})",
                         R"(token {"content":"[Budget exhausted (session) : 10/5 tokens used]","final":true})",
                         R"(token {"content":"[Rate limited] Too many requests — please wait a moment.","final":true})",
                         R"(token {"content":"Error: model down","final":true})",
                     }));
    // Ten events went in and eleven frames came out, so this counter follows neither number.
    EXPECT_EQ(notifications, 5u);
    EXPECT_EQ(logs->count("agent error in stream: model down"), 1u);
}

TEST(SseTurnSink, PiecesTakenAtOnceUntilTheBodyIsFull) {
    corvane::testkit::run([]() -> boost::asio::awaitable<void> {
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor);
        auto frames = body->take_receiver();
        SseTurnSink s(body, std::nullopt, {}, brenlow::chat::new_store(),
                      corvane::ProcessHold(corvane::Pid::new_random()));
        // Nothing reads the receiver during this loop, so frames pile up until one is refused.
        std::size_t taken = 0;
        while (try_piece(s, "x", false)) ++taken;
        // One frame goes into the channel, one is on its way there, the next
        // ones wait behind them up to the body's window; then the caller
        // awaits take.
        std::string frame;
        // Built with the same text and flag as the pieces above, so its size matches theirs.
        append_sse(frame, chat_event::Token{"x", false});
        // The division rounds down to whole frames. This frame is 50 bytes, so a window of 1000
        // bytes, for example, would give 2 + 20 = 22 pieces.
        EXPECT_EQ(taken, 2 + kFrameWindowBytes / frame.size());
        // The refused last attempt is not counted.
        EXPECT_EQ(s.notifications(), taken);
        EXPECT_TRUE(frames->try_recv().has_value());
        // The held frames go into the channel as soon as it has room.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        EXPECT_TRUE(try_piece(s, "y", true));  // room again
        body->end();
    }());
}

// A piece written at once is framed where it is: its text stays in the
// turn's value, room and all, for the next piece; a refusal's frame is a
// token like any other.
TEST(SseTurnSink, APieceTakenAtOnceKeepsItsText) {
    corvane::testkit::run([]() -> boost::asio::awaitable<void> {
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor);
        auto frames = body->take_receiver();
        SseTurnSink s(body, std::nullopt, {}, brenlow::chat::new_store(),
                      corvane::ProcessHold(corvane::Pid::new_random()));
        // Too long for the string's internal buffer, so its characters sit on the heap and an
        // unchanged address shows that the buffer was not given away. A short string's address
        // lies inside the object and would prove little.
        const std::string text = "a piece longer than a short string's own room";
        corvane::TurnEvent event = te::Piece{.text = text, .final_answer = true, .refusal = true};
        const char* room = std::get<te::Piece>(event).text.data();
        EXPECT_TRUE(s.try_take(event));
        // `get_if` gives null if the event no longer holds a piece, so that fails the expectation
        // instead of throwing.
        const auto* piece = std::get_if<te::Piece>(&event);
        EXPECT_TRUE(piece != nullptr && piece->text == text && piece->text.data() == room);
        auto frame = frames->try_recv();
        // The refusal flag leaves no trace in the data.
        EXPECT_EQ(frame.value_or(""), "event: token\ndata: {\"content\":\"" + text + "\",\"final\":true}\n\n");
        body->end();
    }());
}

TEST(SseTurnSink, GoneClientDropsItems) {
    std::uint64_t notifications = 0;
    corvane::testkit::run([](std::uint64_t& notifications) -> boost::asio::awaitable<void> {
        auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor);
        // Dropping the receiver before any event is sent stands for a client that has
        // disconnected.
        body->take_receiver().reset();
        SseTurnSink s(body, std::nullopt, {}, brenlow::chat::new_store(),
                      corvane::ProcessHold(corvane::Pid::new_random()));
        std::vector<corvane::TurnEvent> lost{te::Piece{"lost", true}, te::Failure{"also lost"}};
        co_await show(s, std::move(lost));
        // Accepted although nobody will read it, so a caller does not go on to wait for room.
        EXPECT_TRUE(try_piece(s, "dropped too", false));
        notifications = s.notifications();
        body->end();
    }(notifications));
    EXPECT_EQ(notifications, 2u);
}

// A failure reaches the chat user as its kind in the server's words, unless
// the caller is an administrator; the log keeps the whole text either way.
TEST(SseTurnSink, FailuresAreShownWholeToAnAdministratorOnly) {
    const std::string failure = "inference error: provider error: HTTP error: Failed to connect to 10.0.0.5 port 8089";
    for (const bool admin : {false, true}) {
        // Made anew in each round, so the count of one below covers that round alone.
        corvane::log::ScopedCapture logs;
        const std::vector<std::string> frames = corvane::testkit::run(
            [](bool admin, std::string text) -> boost::asio::awaitable<std::vector<std::string>> {
                auto body = ChatEventStream::make(co_await boost::asio::this_coro::executor);
                auto receiver = body->take_receiver();
                SseTurnSink sink(body, std::nullopt, {}, brenlow::chat::new_store(),
                                 corvane::ProcessHold(corvane::Pid::new_random()));
                // Set before the failure is shown, as it decides the wording of that frame.
                sink.show_whole_failures(admin);
                std::vector<corvane::TurnEvent> failure{te::Failure{std::move(text)}};
                co_await show(sink, std::move(failure));
                body->end();
                co_return co_await queued_frames(*receiver);
            }(admin, failure));
        ASSERT_EQ(frames.size(), 1u);
        const std::string shown =
            admin ? failure : "inference error: the model provider could not be reached";
        // Stops here on any other event, because the next line cuts off exactly the six characters
        // of `token ` and parses the rest as JSON.
        ASSERT_TRUE(frames[0].starts_with("token ")) << frames[0];
        EXPECT_EQ(Json::parse(frames[0].substr(6)), (Json{{"content", "Error: " + shown}, {"final", true}}));
        EXPECT_EQ(logs->count("agent error in stream: " + failure), 1u);
    }
}

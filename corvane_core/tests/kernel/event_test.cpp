/*
 * Checks how kernel events are written as JSON lines and how they travel from the kernel to those
 * who watch a process. An emitted event can reach the taps on the process's turn, the subscribers
 * of its channel, and the listeners registered on the kernel. The later tests follow the quick
 * path for token pieces: piece_way() finds the route, emit_piece_now() delivers what it can
 * without suspending, and finish_emit() delivers whatever rest comes back. The recording taps and
 * listeners note the manner of each delivery as well as the event, so the tests can tell a quick
 * delivery from an awaited one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "corvane/kernel/event_tap.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/values/event.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono;

namespace {

// The text of this id is repeated in P, and kTime is repeated in T. Change each pair together, or
// the golden lines no longer match the events built from these constants.
const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
const Pid kParent = *Pid::parse("ffffffff-1111-4222-8333-444444444444");
// 2026-12-17T10:20:30Z
const platform::UtcTime kTime = platform::UtcTime(seconds(1797502830));
const std::string P = R"("pid":"0a1b2c3d-0000-4000-8000-00000000abcd")";
const std::string T = R"("timestamp":"2026-12-17T10:20:30Z")";
// Fits just the events built with session s1 and no user. Cases with another user, or without a
// session, spell these two keys out in their own line.
const std::string S = R"("session_id":"s1","user_id":null)";

}  // namespace

// Compares whole lines, so key order, escaping and the choice between null and a missing key are
// all pinned. An absent warning, parent, max_total or template_vars is written as null, while an
// absent visual or reason, and a false final_answer, leave no key at all.
TEST(KernelEventJson, GoldenLinesForEveryKind) {
    OptText s1 = std::string("s1");
    using namespace events;
    struct Case {
        KernelEvent event;
        // The exact text expected, with type and pid first and the timestamp last. In the
        // cancelled turn_end case the 1 given before the reason has no place in the line.
        std::string line;
    } cases[] = {
        {TurnStart{kPid, s1, {}, 2, kTime}, "{\"type\":\"turn_start\"," + P + "," + S + ",\"round\":2," + T + "}"},
        {Token{{"Привет \"x\"\n", true}, kPid, s1, {}, kTime},
         "{\"type\":\"token\"," + P + "," + S + ",\"token\":\"Привет \\\"x\\\"\\n\",\"final_answer\":true," + T + "}"},
        {Token{{"a\x01", false}, kPid, s1, {}, kTime},
         "{\"type\":\"token\"," + P + "," + S + ",\"token\":\"a\\u0001\"," + T + "}"},
        {events::ToolCall{kPid, s1, {}, {"c1", "fetch", "{\"u\":1}"}, kTime},
         "{\"type\":\"tool_call\"," + P + "," + S +
             ",\"request\":{\"id\":\"c1\",\"name\":\"fetch\",\"arguments\":\"{\\\"u\\\":1}\"}," + T + "}"},
        {events::ToolResult{kPid, s1, {}, "fetch", "ok", true, {}, {}, kTime},
         "{\"type\":\"tool_result\"," + P + "," + S + ",\"name\":\"fetch\",\"content\":\"ok\",\"success\":true,"
             "\"warning\":null," + T + "}"},
        {events::ToolResult{kPid, s1, {}, "chart", "c", false, std::string("w"), Json{{"k", 1}}, kTime},
         "{\"type\":\"tool_result\"," + P + "," + S + ",\"name\":\"chart\",\"content\":\"c\",\"success\":false,"
             "\"warning\":\"w\",\"visual\":{\"k\":1}," + T + "}"},
        {ToolProgress{kPid, s1, {}, "fetch", "page 2", kTime},
         "{\"type\":\"tool_progress\"," + P + "," + S + ",\"name\":\"fetch\",\"message\":\"page 2\"," + T + "}"},
        {TurnEnd{kPid, s1, {}, {10, 5, 15, 2, 120}, kTime},
         "{\"type\":\"turn_end\"," + P + "," + S + ",\"stats\":{\"prompt_tokens\":10,\"completion_tokens\":5,"
             "\"total_tokens\":15,\"cached_tokens\":2,\"duration_ms\":120}," + T + "}"},
        {TurnEnd{kPid, s1, {}, {10, 0, 10, 0, 7}, kTime, 1, std::string("cancelled")},
         "{\"type\":\"turn_end\"," + P + "," + S + ",\"stats\":{\"prompt_tokens\":10,\"completion_tokens\":0,"
             "\"total_tokens\":10,\"cached_tokens\":0,\"duration_ms\":7},\"reason\":\"cancelled\"," + T + "}"},
        {StateChange{kPid, s1, {}, "ready", "running", kTime},
         "{\"type\":\"state_change\"," + P + "," + S + ",\"from\":\"ready\",\"to\":\"running\"," + T + "}"},
        {events::Error{kPid, {}, {}, "boom", kTime},
         "{\"type\":\"error\"," + P + ",\"session_id\":null,\"user_id\":null,\"message\":\"boom\"," + T + "}"},
        {Spawned{kPid, s1, {}, "child", kParent, kTime},
         "{\"type\":\"spawned\"," + P + "," + S + ",\"name\":\"child\",\"parent\":\"" + kParent.hyphenated() + "\"," +
             T + "}"},
        {Spawned{kPid, s1, {}, "root", {}, kTime},
         "{\"type\":\"spawned\"," + P + "," + S + ",\"name\":\"root\",\"parent\":null," + T + "}"},
        {Terminated{kPid, s1, {}, 9, kTime}, "{\"type\":\"terminated\"," + P + "," + S + ",\"exit_code\":9," + T + "}"},
        {BudgetConsumed{kPid, s1, {}, 15, 10, 5, 0, 115, {}, kTime},
         "{\"type\":\"budget_consumed\"," + P + "," + S + ",\"tokens\":15,\"prompt_tokens\":10,"
             "\"completion_tokens\":5,\"cached_tokens\":0,\"spent_total\":115,\"max_total\":null," + T + "}"},
        {BudgetExhausted{kPid, s1, {}, BudgetLevel::User, 30, 30, kTime},
         "{\"type\":\"budget_exhausted\"," + P + "," + S + ",\"level\":\"user\",\"spent_total\":30,\"max_total\":30," +
             T + "}"},
        {Cost{kPid, s1, {}, 229, kTime}, "{\"type\":\"cost\"," + P + "," + S + ",\"monetary_micros\":229," + T + "}"},
        {RateLimited{kPid, s1, {}, 100, 12.0, 600, kTime},
         "{\"type\":\"rate_limited\"," + P + "," + S + ",\"requested\":100,\"available\":12.0,\"capacity\":600," + T +
             "}"},
        {RateLimited{kPid, s1, {}, 100, std::nan(""), 600, kTime},
         "{\"type\":\"rate_limited\"," + P + "," + S + ",\"requested\":100,\"available\":null,\"capacity\":600," + T +
             "}"},
        {RateLimited{kPid, s1, {}, 100, 0.5, 600, kTime},
         "{\"type\":\"rate_limited\"," + P + "," + S + ",\"requested\":100,\"available\":0.5,\"capacity\":600," + T +
             "}"},
        {ScheduleBlocked{kPid, s1, {}, "busy", kTime},
         "{\"type\":\"schedule_blocked\"," + P + "," + S + ",\"reason\":\"busy\"," + T + "}"},
        {SessionCreated{kPid, "s1", std::string("u"), "assistant", {}, kTime},
         "{\"type\":\"session_created\"," + P + ",\"session_id\":\"s1\",\"user_id\":\"u\",\"template\":\"assistant\","
             "\"template_vars\":null," + T + "}"},
        {SessionResumed{kPid, "s1", {}, "assistant", TemplateVars{{"city", "Omsk"}}, kTime},
         "{\"type\":\"session_resumed\"," + P + ",\"session_id\":\"s1\",\"user_id\":null,\"template\":\"assistant\","
             "\"template_vars\":{\"city\":\"Omsk\"}," + T + "}"},
        {SessionClosed{kPid, "s1", {}, "assistant", {}, kTime},
         "{\"type\":\"session_closed\"," + P + ",\"session_id\":\"s1\",\"user_id\":null,\"template\":\"assistant\","
             "\"template_vars\":null," + T + "}"},
        {SessionExpired{kPid, "s1", {}, "assistant", {}, 301, kTime},
         "{\"type\":\"session_expired\"," + P + ",\"session_id\":\"s1\",\"user_id\":null,\"template\":\"assistant\","
             "\"template_vars\":null,\"idle_secs\":301," + T + "}"},
        {WorkflowStepStarted{kPid, "r1", "st1", {}, "agent", 1, kTime},
         "{\"type\":\"workflow_step_started\"," + P + ",\"run_id\":\"r1\",\"step_id\":\"st1\",\"parent_step_id\":null,"
             "\"step_type\":\"agent\",\"attempt\":1," + T + "}"},
        {WorkflowStepFinished{kPid, "r1", "st1", std::string("p"), "tool", "failed", std::string("e"), 2,
                              std::string("s1"), kTime},
         "{\"type\":\"workflow_step_finished\"," + P + ",\"run_id\":\"r1\",\"step_id\":\"st1\",\"parent_step_id\":\"p\","
             "\"step_type\":\"tool\",\"status\":\"failed\",\"error\":\"e\",\"retries\":2,\"session_id\":\"s1\"," + T +
             "}"},
    };
    // Holds views, not copies. The events in cases outlive the set, so the views stay valid until
    // the count is checked.
    std::set<std::string_view> kinds;
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.to_json_line(), c.line);
        // The accessors must find the common fields whichever kind the event holds, so they are
        // checked for every case and not for one sample.
        EXPECT_EQ(c.event.pid(), kPid);
        EXPECT_EQ(c.event.timestamp(), kTime);
        kinds.insert(c.event.event_type());
    }
    // The 27 cases cover 21 distinct kinds. The number guards the table: dropping the only case of
    // a kind fails here, and a new kind needs both a case and a higher count.
    EXPECT_EQ(kinds.size(), 21u);
}

// The fraction is written in groups of three digits, using the shortest of 0, 3, 6 or 9 that loses
// nothing. For example 120ms gives .120, and 7ms + 1us is 7001us, which needs six digits and gives
// .007001.
TEST(KernelEventJson, TimestampFractionDigits) {
    struct Case {
        nanoseconds extra;
        const char* suffix;
    } cases[] = {{0ns, "30Z"}, {120ms, "30.120Z"}, {5us, "30.000005Z"}, {1ns, "30.000000001Z"}, {7ms + 1us, "30.007001Z"}};
    for (const auto& c : cases) {
        // The cast is needed because adding nanoseconds to a time point of another resolution
        // would change its type. The 1ns case also proves that the platform's time keeps single
        // nanoseconds, as a coarser type would cut it to 30Z.
        auto t = kTime + duration_cast<platform::UtcTime::duration>(c.extra);
        EXPECT_EQ(util::format_rfc3339(t), std::string("2026-12-17T10:20:") + c.suffix);
    }
}

TEST(KernelEvents, ChannelGetsEventsBeforeListenersInOrder) {
    auto kernel = std::make_shared<Kernel>();
    auto trace = std::make_shared<std::vector<std::string>>();
    auto a = std::make_shared<testkit::RecordingListener>("A", trace);
    auto b = std::make_shared<testkit::RecordingListener>("B", trace);
    testkit::run(kernel->add_listener(a));
    testkit::run(kernel->add_listener(b));
    testkit::run(kernel->add_listener(a));  // twice: every event twice
    SpawnSpec spec;
    spec.name = "p";
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    // Subscribed after the spawn, so the first event this receiver holds is the one emitted below.
    auto rx = kernel->subscribe_events(pid);
    ASSERT_TRUE(rx.ok());
    // Drops what the listeners recorded for the spawn, so that the comparison below sees one emit
    // only.
    trace->clear();
    testkit::run(kernel->emit_process_event(pid, "x"));
    // Listeners are called in the order they were added, and the second registration of A has its
    // own place after B instead of being merged with the first.
    EXPECT_EQ(*trace, (std::vector<std::string>{"A:error", "B:error", "A:error"}));
    auto got = rx->try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got.value().event_type(), "error");

    // A pid without a channel still reaches the listeners.
    trace->clear();
    // Three calls again, one per registration: the listeners belong to the kernel, not to a
    // process, so an unknown pid does not stop them. Subscribing to such a pid, on the other hand,
    // fails.
    testkit::run(kernel->emit_process_event(Pid::new_random(), "y"));
    EXPECT_EQ(trace->size(), 3u);
    EXPECT_FALSE(kernel->subscribe_events(Pid::new_random()).ok());
}

namespace {

// Records like RecordingListener, but says it takes no token pieces.
class NoTokensListener final : public testkit::RecordingListener {
public:
    using RecordingListener::RecordingListener;
    bool takes_tokens() const override { return false; }
};

}  // namespace

// The two listeners share one trace, so it shows both who got an event and in what order. A turn
// start on each side of the token proves that the refusing listener misses the token alone and
// goes on receiving other events.
TEST(KernelEvents, TokenPiecesReachOnlyTheListenersThatTakeThem) {
    auto kernel = std::make_shared<Kernel>();
    auto trace = std::make_shared<std::vector<std::string>>();
    auto all = std::make_shared<testkit::RecordingListener>("all", trace);
    auto no_tokens = std::make_shared<NoTokensListener>("store", trace);
    testkit::run(kernel->add_listener(all));
    testkit::run(kernel->add_listener(no_tokens));
    const OptText s1 = std::string("s1");
    testkit::run(kernel->emit_event(KernelEvent(events::TurnStart{kPid, s1, {}, 1, kTime})));
    testkit::run(kernel->emit_event(KernelEvent(events::Token{{"a", true}, kPid, s1, {}, kTime})));
    testkit::run(kernel->emit_event(KernelEvent(events::TurnStart{kPid, s1, {}, 2, kTime})));
    EXPECT_EQ(*trace, (std::vector<std::string>{"all:turn_start", "store:turn_start", "all:token", "all:turn_start",
                                                "store:turn_start"}));
}

TEST(KernelEvents, ProgressReachesOnlyTheChannel) {
    auto kernel = std::make_shared<Kernel>();
    auto listener = std::make_shared<testkit::RecordingListener>();
    testkit::run(kernel->add_listener(listener));
    SpawnSpec spec;
    spec.name = "p";
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    // The spawn has already been recorded, so the check at the end compares with this count and
    // not with zero.
    auto before = listener->events().size();
    auto reporter = kernel->progress_reporter(pid, "fetch");
    reporter("nobody listens");  // dropped without error
    // The reporter was made before anyone subscribed and still reaches this receiver, so it must
    // look up the subscribers when called. The earlier message is not replayed: the first event
    // received is "page 1".
    auto rx = kernel->subscribe_events(pid);
    reporter("page 1");
    auto got = rx->try_recv();
    ASSERT_TRUE(got.has_value());
    auto prog = got.value().as<events::ToolProgress>();
    ASSERT_TRUE(prog);
    EXPECT_EQ(prog->name, "fetch");
    EXPECT_EQ(prog->message, "page 1");
    // An unchanged count shows that neither report, with or without a subscriber, was passed to
    // the listeners.
    EXPECT_EQ(listener->events().size(), before);
}

// A slow subscriber does not hold up the emitter. Its oldest unread events are dropped, the next
// read reports how many, and reading then goes on from the oldest event still kept.
TEST(KernelEvents, LaggingSubscriberIsToldWhatItLost) {
    auto kernel = std::make_shared<Kernel>();
    SpawnSpec spec;
    spec.name = "p";
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    auto rx = kernel->subscribe_events(pid);
    ASSERT_TRUE(rx.ok());
    // Nothing is read during the loop, so the channel overflows. Each message is its own index,
    // which lets the checks below name the exact event where reading resumes.
    for (int i = 0; i < 300; ++i) testkit::run(kernel->emit_process_event(pid, std::to_string(i)));
    auto first = rx->try_recv();
    ASSERT_TRUE(first.is_lagged());
    // Of 300 events the channel keeps the last 256, so 300 - 256 = 44 are lost. Those are the
    // messages "0" to "43", which makes "44" the next one. A change of the channel's capacity
    // changes both numbers.
    EXPECT_EQ(first.skipped(), 44u);
    auto next = rx->try_recv();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next.value().as<events::Error>()->message, "44");
}

TEST(KernelEvents, EmitCostPricesTokens) {
    auto kernel = std::make_shared<Kernel>();
    auto listener = std::make_shared<testkit::RecordingListener>();
    testkit::run(kernel->add_listener(listener));
    Pid pid = Pid::new_random();  // not in the table: default pricing
    // The extra amount is added to the token price unchanged: the first and last cases differ only
    // by an extra of 7, and 229 + 7 = 236. With no tokens the extra is the whole cost. The third
    // case has more cached tokens than prompt tokens, 400 against 100, and must give a small cost,
    // not the huge value of an unsigned subtraction that wrapped.
    struct Case {
        std::uint32_t prompt, completion, cached;
        std::uint64_t extra, expected;
    } cases[] = {{1000, 500, 400, 0, 229}, {0, 0, 0, 1500, 1500}, {100, 0, 400, 0, 5}, {1000, 500, 400, 7, 236}};
    for (const auto& c : cases) {
        testkit::run(kernel->emit_cost(pid, c.prompt, c.completion, c.cached, c.extra));
        // The cost event is the last one recorded after each call, and it reaches the listener
        // although the pid has no process.
        EXPECT_EQ(listener->events().back().as<events::Cost>()->monetary_micros, c.expected);
    }
}

namespace {

// A tap that takes at once while it has room, and records how it took each event.
class RoomTap final : public EventTap {
public:
    bool room = true;
    std::vector<std::string> took;

    // A refusal records nothing, so a piece that is refused here and awaited later shows up once,
    // as "later:", and never as both.
    bool try_take(const KernelEvent& event) override {
        if (!room) return false;
        took.push_back("now:" + text_of(event));
        return true;
    }
    boost::asio::awaitable<void> take(const KernelEvent& event) override {
        took.push_back("later:" + text_of(event));
        co_return;
    }
    // Records nothing, so an event handed over this way would be missing from took and fail the
    // comparison.
    void offer(KernelEvent) override {}

private:
    // A token is recorded by its text and any other event by its kind, which keeps the expected
    // lists short and tells the pieces apart.
    static std::string text_of(const KernelEvent& event) {
        const auto* token = event.as<events::Token>();
        return token ? token->text : std::string(event.event_type());
    }
};

// A listener that takes pieces at once while it says so, and records how it took each event.
class AtOnceListener final : public KernelListener {
public:
    // When false, take_turn_event_now() refuses and records nothing, and the kernel has to come
    // back through on_turn_event().
    bool at_once = true;
    std::vector<std::string> took;

    // The three prefixes tell the ways in apart: "event:" for the general call, "turn:" for an
    // awaited event of a turn, and "now:" for a piece taken without suspending.
    boost::asio::awaitable<void> on_event(const KernelEvent& event) override {
        took.push_back("event:" + std::string(event.event_type()));
        co_return;
    }
    boost::asio::awaitable<void> on_turn_event(const KernelEvent& event) override {
        took.push_back("turn:" + text_of(event));
        co_return;
    }
    bool take_turn_event_now(const KernelEvent& event) override {
        if (!at_once) return false;
        took.push_back("now:" + text_of(event));
        return true;
    }

private:
    static std::string text_of(const KernelEvent& event) {
        const auto* token = event.as<events::Token>();
        return token ? token->text : std::string(event.event_type());
    }
};

// A kernel with a listener that takes pieces at once, and a process whose
// turn has a tap with room; the listener has seen nothing yet.
struct TappedProcess {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<AtOnceListener> listener = std::make_shared<AtOnceListener>();
    std::shared_ptr<RoomTap> tap = std::make_shared<RoomTap>();
    Pid pid;

    TappedProcess() {
        testkit::run(kernel->add_listener(listener));
        SpawnSpec spec;
        spec.name = "p";
        pid = testkit::run(kernel->spawn_process(spec)).value();
        // The tap is added after the spawn, so its record starts empty without being cleared.
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(kernel->tap_events(pid, tap));
        listener->took.clear();  // the spawn's event
    }
};

}  // namespace

// A piece emitted at once reaches the tap, the channel and the listeners
// there and then; what cannot (the first piece of a run, a tap or listener
// without room, another event) is left whole or from where it stopped, and
// finishing it delivers it once to each.
TEST(KernelEvents, APieceIsEmittedAtOnceOrLeftFromWhereItStopped) {
    TappedProcess p;
    // The names bind by position to the members of TappedProcess, so a member added or moved there
    // must be matched here. The pointers are const but what they point to is not, so the steps can
    // still switch the tap and the listener.
    const auto& [kernel, listener, tap, pid] = p;
    auto rx = kernel->subscribe_events(pid);
    ASSERT_TRUE(rx.ok());
    const auto piece = [&](std::string text) {
        return KernelEvent(events::Token{{std::move(text), true}, pid, std::string("s1"), {}, kTime});
    };
    struct Step {
        const char* text;
        bool tap_room;
        bool listener_at_once;
        std::optional<EmitRest::From> left;  // none: emitted at once
        std::vector<std::string> tap_took;
        std::vector<std::string> listener_took;
    };
    // The steps run in order on one route, and "a" has to come first, as it opens the run. For "c"
    // the full tap stops the piece, so the tap and then the listener are awaited. For "d" the tap
    // has already taken the piece, so finishing calls the listener alone. "b" and "e" show that
    // pieces go at once again as soon as nothing refuses.
    const std::vector<Step> steps = {
        {"a", true, true, EmitRest::From::Start, {"now:a"}, {"turn:a"}},  // the first of a run
        {"b", true, true, std::nullopt, {"now:b"}, {"now:b"}},
        {"c", false, true, EmitRest::From::Tap, {"later:c"}, {"turn:c"}},
        {"d", true, false, EmitRest::From::Listener, {"now:d"}, {"turn:d"}},
        {"e", true, true, std::nullopt, {"now:e"}, {"now:e"}},
    };
    // Found once and used for all the steps, as in a round. It has to keep working after a piece
    // was left and finished.
    auto way = kernel->piece_way(pid);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        tap->room = step.tap_room;
        listener->at_once = step.listener_at_once;
        tap->took.clear();
        listener->took.clear();
        KernelEvent event = piece(step.text);
        auto rest = kernel->emit_piece_now(*way, event);
        // Stops the test on a mismatch, because the code below reads step.left whenever a rest
        // came back.
        ASSERT_EQ(rest.has_value(), step.left.has_value());
        if (!rest) {
            // Emitted at once, the event is left whole for the next piece.
            ASSERT_TRUE(event.is<events::Token>());
            EXPECT_EQ(event.as<events::Token>()->text, step.text);
            EXPECT_EQ(event.as<events::Token>()->session_id, std::optional<std::string>("s1"));
        }
        if (rest) {
            EXPECT_EQ(rest->from, *step.left);
            // The rest is moved in, so it can be finished once only. Skipping this call would
            // leave "a", "c" and "d" undelivered to the listener.
            testkit::run(kernel->finish_emit(std::move(*rest)));
        }
        EXPECT_EQ(tap->took, step.tap_took);
        EXPECT_EQ(listener->took, step.listener_took);
        auto got = rx->try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got.value().as<events::Token>()->text, step.text);
        // One copy per piece: finishing a piece that stopped at the tap or the listener must not
        // send it to the channel a second time.
        EXPECT_FALSE(rx->try_recv().has_value());
    }
    // Anything but a piece is emitted as ever.
    tap->took.clear();
    KernelEvent start(events::TurnStart{pid, std::string("s1"), {}, 1, kTime});
    auto rest = kernel->emit_piece_now(*way, start);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->from, EmitRest::From::Start);
    // Left from the start means that nobody has seen the event yet. The rest is not finished here,
    // so the tap stays empty.
    EXPECT_TRUE(tap->took.empty());
}

// A round's way follows its process's taps as they change after it was
// found: with a second tap a piece is left whole (and emitted to both),
// with the one tap again it goes at once; a way found for a process
// without a route emits nothing at once.
TEST(KernelEvents, APieceWayFollowsTheTapsOfItsProcess) {
    TappedProcess p;
    const auto& [kernel, listener, tap, pid] = p;
    auto way = kernel->piece_way(pid);
    // Emits one piece completely and returns where the quick path stopped, or nothing if it went
    // through. The place is read before the rest is moved into finish_emit().
    const auto emit = [&](const char* text) -> std::optional<EmitRest::From> {
        KernelEvent event(events::Token{{text, true}, pid, std::string("s1"), {}, kTime});
        auto rest = kernel->emit_piece_now(*way, event);
        if (!rest) return std::nullopt;
        const auto from = rest->from;
        testkit::run(kernel->finish_emit(std::move(*rest)));
        return from;
    };
    EXPECT_EQ(emit("a"), EmitRest::From::Start);  // the first of a run
    EXPECT_EQ(emit("b"), std::nullopt);
    auto second = std::make_shared<RoomTap>();
    ASSERT_TRUE(kernel->tap_events(pid, second));
    EXPECT_EQ(emit("c"), EmitRest::From::Start);
    // finish_emit() asks a tap for room before it awaits it, so a piece left from the start is
    // still recorded as "now:" by both taps.
    EXPECT_EQ(second->took, (std::vector<std::string>{"now:c"}));
    // The tap is identified by its address. The test keeps its own pointer, so the object outlives
    // its removal.
    kernel->untap_events(pid, second.get());
    EXPECT_EQ(emit("d"), std::nullopt);
    EXPECT_EQ(tap->took, (std::vector<std::string>{"now:a", "now:b", "now:c", "now:d"}));
    // Each piece appears once, in order. The prefix follows the path: "a" and "c" were finished by
    // awaiting, "b" and "d" were taken at once.
    EXPECT_EQ(listener->took, (std::vector<std::string>{"turn:a", "now:b", "turn:c", "now:d"}));

    const Pid other = Pid::new_random();
    // A way comes back even for a pid without a process, so the caller need not treat that case
    // apart; the piece is simply left whole.
    auto nowhere = kernel->piece_way(other);
    KernelEvent event(events::Token{{"x", true}, other, std::string("s1"), {}, kTime});
    auto rest = kernel->emit_piece_now(*nowhere, event);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->from, EmitRest::From::Start);
}

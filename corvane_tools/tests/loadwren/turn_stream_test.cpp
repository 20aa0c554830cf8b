/*
 * Feeds TurnStream hand-made event-stream chunks, with no network, and checks the answer, its
 * counts and the trace lines. Most tests go through play(), which feeds until done is seen and
 * then finishes in one of two ways: with the counts gathered so far, or with an estimate from the
 * messages. The echo test drives the stream by hand to look at the trace between feeds.
 */
#include <gtest/gtest.h>

#include "corvane/util/json.hpp"
#include "loadwren/turn_stream.hpp"

using namespace loadwren;
using corvane::Json;

namespace {

struct Run {
    std::vector<std::string> trace;
    TurnAnswer out;
    bool done = false;
};

// Feeds the chunks; the output by `done` or by estimate for `messages`.
Run play(const std::vector<std::string>& chunks, const std::vector<Json>& messages = {}) {
    Run run;
    // The sink writes into run, so run is declared first and outlives the stream.
    TurnStream stream([&](std::string_view line) { run.trace.emplace_back(line); });
    for (const auto& c : chunks)
        if (stream.feed(c)) break;
    run.done = stream.done();
    // finish_estimate still adds to the trace: text not echoed yet, then the notice that no done
    // event came.
    run.out = run.done ? stream.finish_done() : stream.finish_estimate(messages);
    return run;
}

// dump() writes a line feed in the content as an escape, so the data stays on one line of the
// stream.
std::string token(const std::string& content) { return "event: token\ndata: " + Json{{"content", content}, {"final", false}}.dump() + "\n\n"; }
const std::string kDone = "event: done\ndata: {}\n\n";

}  // namespace

TEST(LoadwrenTurnStream, EchoLinesAsTheyComplete) {
    std::vector<std::string> trace;
    TurnStream s([&](std::string_view line) { trace.emplace_back(line); });
    s.feed(token("a"));
    EXPECT_TRUE(trace.empty());
    // The line feed completes "ab" and also flushes the unfinished "c". The later "d" therefore
    // gets an echo line of its own, although the answer holds "cd" together.
    s.feed(token("b\nc"));
    EXPECT_EQ(trace, (std::vector<std::string>{"  | ab", "  | c"}));
    s.feed(token("d"));
    s.feed(kDone);
    EXPECT_EQ(trace, (std::vector<std::string>{"  | ab", "  | c", "  | d", "  [done] \u2713 stream-end"}));
    EXPECT_EQ(s.finish_done().response, "ab\ncd");
}

TEST(LoadwrenTurnStream, EventsTable) {
    struct Case {
        std::string what;
        std::vector<std::string> chunks;
        TurnAnswer out;
        std::vector<std::string> trace;
    };
    // b2 leaves out cached, so the 5 that remains after both shows that a budget replaces only the
    // members it has.
    const std::string b1 = "event: budget\ndata: {\"prompt\":100,\"completion\":20,\"cached\":5,\"total\":125}\n\n";
    const std::string b2 = "event: budget\ndata: {\"prompt\":150,\"completion\":30}\n\n";
    // The numbers in out are prompt, completion and cached tokens, tool calls and budget events.
    // Without a budget, completion counts the token events with string content, an empty string
    // included: x and y give 2. A tool_call counts even when its data cannot be read; a
    // tool_result does not. A broken budget raises the last number but changes no value;
    // 18446744073709551616 is one more than 64 bits hold. In the row with split lines, done takes
    // effect at the end of its data line, without a blank line.
    const std::vector<Case> cases = {
        {"done before budget", {token("x"), token("y"), kDone}, {"xy", 0, 2, 0, 0, 0}, {"  | xy", "  [done] \u2713 stream-end"}},
        {"last budget wins member by member", {b1, b2, token("z"), kDone}, {"z", 150, 30, 5, 0, 2}, {"  | z", "  [done] \u2713 stream-end"}},
        {"budget not JSON still counted", {b1, "event: budget\ndata: nope\n\n", kDone}, {"", 100, 20, 5, 0, 2}, {"  [done] \u2713 stream-end"}},
        {"bad numbers skipped",
         {b1, "event: budget\ndata: {\"prompt\":-5,\"completion\":12.5,\"cached\":\"7\"}\n\n",
          "event: budget\ndata: {\"prompt\":18446744073709551616}\n\n", kDone},
         {"", 100, 20, 5, 0, 3}, {"  [done] \u2713 stream-end"}},
        {"token content not a string, or not JSON",
         {"event: token\ndata: {\"content\":5}\n\n", "event: token\ndata: {bad\n\n", token(""), kDone},
         {"", 0, 1, 0, 0, 0}, {"  [done] \u2713 stream-end"}},
        {"tool call bodies",
         {token("  pre  "), "event: tool_call\ndata: {\"body\":\"{\\\"q\\\":1}\",\"name\":\"lookup\"}\n\n",
          "event: tool_progress\ndata: {\"body\":\"half\"}\n\n",
          "event: tool_result\ndata: {\"body\":7,\"name\":\"lookup\"}\n\n", "event: tool_call\ndata: {}\n\n",
          "event: tool_call\ndata: not json\n\n", kDone},
         {"  pre  ", 0, 1, 0, 3, 0},
         {"  | pre", "  [tool_call] {\"q\":1}", "  [tool_result] ?", "  [tool_call] ?", "  [done] \u2713 stream-end"}},
        {"data before any event, and comment lines",
         {"data: {\"content\":\"lost\"}\n\n: keep-alive\n\n", token("k"), kDone}, {"k", 0, 1, 0, 0, 0},
         {"  | k", "  [done] \u2713 stream-end"}},
        {"CRLF line ends", {"event: token\r\ndata: {\"content\":\"c\"}\r\n\r\nevent: done\r\ndata: {}\r\n\r\n"},
         {"c", 0, 1, 0, 0, 0}, {"  | c", "  [done] \u2713 stream-end"}},
        {"event name matched exactly", {"event: Token\ndata: {\"content\":\"no\"}\n\n", kDone}, {"", 0, 0, 0, 0, 0},
         {"  [done] \u2713 stream-end"}},
        {"nothing read after done", {token("a"), kDone + token("after"), token("more")}, {"a", 0, 1, 0, 0, 0},
         {"  | a", "  [done] \u2713 stream-end"}},
        {"lines split between chunks", {"eve", "nt: tok", "en\nda", "ta: {\"content\":\"s\"}", "\n\nevent: done\ndata: {}\n"},
         {"s", 0, 1, 0, 0, 0}, {"  | s", "  [done] \u2713 stream-end"}},
        {"echo of CRLF text and a trailing line end", {token("one\r\ntwo\n"), kDone}, {"one\r\ntwo\n", 0, 1, 0, 0, 0},
         {"  | one", "  | two", "  [done] \u2713 stream-end"}},
    };
    for (const auto& c : cases) {
        // play() stops feeding at done, so it is the text behind done in the same chunk that tests
        // whether the stream itself ignores the rest.
        auto run = play(c.chunks);
        EXPECT_TRUE(run.done) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.trace, c.trace) << c.what;
    }
}

TEST(LoadwrenTurnStream, SplitCharacterDecodedWhole) {
    const std::string t = token("жx");
    // The JSON text must hold the letter as its raw bytes D0 B6. Were it escaped there would be
    // nothing to split, and the next assertion would say so.
    const auto at = t.find("\xD0");
    ASSERT_NE(at, std::string::npos);
    auto run = play({t.substr(0, at + 1), t.substr(at + 1), kDone});
    EXPECT_EQ(run.out.response, "жx");
    // A byte that starts nothing becomes U+FFFD.
    auto bad = play({"event: token\ndata: {\"content\":\"a\xFF\"}\n\n", kDone});
    EXPECT_EQ(bad.out.response, "a\uFFFD");
}

TEST(LoadwrenTurnStream, EstimateWithoutDone) {
    const std::vector<Json> messages = {Json{{"role", "user"}, {"content", std::string(30, 'q')}}};
    auto run = play({token("hello "), token("world")}, messages);  // 11 characters, no line feed
    EXPECT_FALSE(run.done);
    // The estimates are 30 / 3 = 10 and 11 / 3 = 3, rounded down.
    EXPECT_EQ(run.out, (TurnAnswer{"hello world", 10, 3, 0, 0, 0}));
    EXPECT_EQ(run.trace,
              (std::vector<std::string>{"  | hello world", "  [stream ended] no done event \u2014 using heuristic"}));

    auto empty = play({}, {Json{{"role", "user"}, {"content", 5}}});
    // Content that is not a string adds no characters, yet the prompt estimate is 1, while an
    // empty answer is estimated at 0.
    EXPECT_EQ(empty.out, (TurnAnswer{"", 1, 0, 0, 0, 0}));
    EXPECT_EQ(empty.trace, std::vector<std::string>{"  [stream ended] no done event \u2014 using heuristic"});

    // Stored counts beat the estimates when larger; a last line without a line feed is never handled.
    auto counted = play({"event: budget\ndata: {\"prompt\":99,\"completion\":40,\"cached\":3}\n\n", token("ab"),
                         "event: done\ndata: {}"},
                        messages);
    EXPECT_FALSE(counted.done);
    // The prompt estimate for these messages is 10, as above, so the stored 99 wins.
    EXPECT_EQ(counted.out, (TurnAnswer{"ab", 99, 40, 3, 0, 1}));
}

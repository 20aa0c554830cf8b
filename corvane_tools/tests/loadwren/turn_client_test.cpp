/*
 * Runs chat turns and scenarios over a real HTTP connection and checks the answer, the error text
 * and the trace lines. RawResponder sends hand-written response bytes, so a test decides where a
 * chunk is cut and whether the body ends properly or at all. The turn tests go through turn(),
 * which collects the trace in a Trace; the scenario tests call run_scenario, which repeats turns
 * under one session and stops at the first failure.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "corvane/util/json.hpp"
#include "loadwren/scenario_run.hpp"
#include "loadwren/turn_client.hpp"
#include "raw_responder.hpp"
#include "run_sync.hpp"
#include "support/fake_chat_server.hpp"  // refused_port

using namespace loadwren;
using namespace loadwren::testkit;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

// The sink captures this, so a Trace must outlive the call that uses it. The lock covers the
// appends; the tests read lines without it, after run_sync has returned.
struct Trace {
    std::mutex mu;
    std::vector<std::string> lines;
    TraceSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        };
    }
};

// Six characters but twelve UTF-8 bytes, so a token estimate that counted bytes would give another
// number.
const std::vector<Json> kMessages = {Json{{"role", "user"}, {"content", "Привет"}}};

corvane::Result<TurnAnswer, TurnError> turn(const std::string& base, Trace& trace,
                                           std::chrono::seconds timeout = 30s) {
    return run_sync(run_turn(timeout, base, "shop", "bench-shop-1", kMessages, trace.sink()));
}

std::string ev(const std::string& name, const std::string& data) { return "event: " + name + "\ndata: " + data + "\n\n"; }

}  // namespace

TEST(LoadwrenTurnClient, StreamOverHttpWithSplitCharacterAndCrlf) {
    const std::string token = "event: token\r\ndata: {\"content\":\"Доставка\\n[a](https://x)\"}\r\n\r\n";
    // Cuts a two-byte character in half: the first chunk ends with D0, the next begins with B0.
    // The answer comes out whole only if the bytes are joined before they are decoded.
    const auto split = token.find("\xD0\xB0");  // inside "а"
    RawResponder server([&](const std::string&) {
        // The token sent after done must not reach the answer. No zero-length chunk closes the
        // body, so it is the done event that ends the turn.
        return RawAnswer{{chunked_head("200 OK"), chunk(token.substr(0, split + 1)), chunk(token.substr(split + 1)),
                          chunk(ev("budget", R"({"prompt":12,"completion":3,"cached":2})")),
                          chunk(ev("done", "{}")), chunk(ev("token", R"({"content":"never"})"))},
                         5ms, true};
    });
    Trace trace;
    auto out = turn(server.base_url(), trace);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, (TurnAnswer{"Доставка\n[a](https://x)", 12, 3, 2, 0, 1}));
    const std::string url = server.base_url() + "/v1/chat/completions";
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"  [http] POST " + url + " session=bench-shop-1",
                                                      "  [http] status=200 OK reading stream...", "  | Доставка",
                                                      "  | [a](https://x)", "  [done] \u2713 stream-end"}));
    const std::string request = server.requests().at(0);
    EXPECT_NE(request.find("POST /v1/chat/completions HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_TRUE(request.ends_with(
        "\r\n\r\n{\"messages\":[{\"role\":\"user\",\"content\":\"Привет\"}],\"model\":\"shop\",\"session\":\"bench-shop-1\","
        "\"stream\":true}"))
        << request;
}

TEST(LoadwrenTurnClient, StatusTexts) {
    // The server's own reason phrase is not used: 500 Oops is reported with the standard phrase
    // for 500, and 599, which has none, gets a placeholder.
    for (const auto& [status, text] : std::vector<std::pair<std::string, std::string>>{
             {"404 Not Found", "HTTP 404 Not Found"}, {"500 Oops", "HTTP 500 Internal Server Error"},
             {"599 Whatever", "HTTP 599 <unknown status code>"}}) {
        RawResponder server([&](const std::string&) {
            return RawAnswer{{chunked_head(status, "text/plain"), chunk("body"), "0\r\n\r\n"}};
        });
        Trace trace;
        auto out = turn(server.base_url(), trace);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text, text);
        EXPECT_EQ(trace.lines.back(), "  [http] status=" + text.substr(5) + " reading stream...");
    }
}

TEST(LoadwrenTurnClient, RefusedPort) {
    const auto port = corvane::testkit::refused_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    Trace trace;
    auto out = turn(url, trace);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text.starts_with("POST " + url + "/v1/chat/completions: ")) << out.error().text;
    EXPECT_GT(out.error().text.size(), ("POST " + url + "/v1/chat/completions: ").size());
    // Only the POST line is traced, since no status ever arrives.
    EXPECT_EQ(trace.lines.size(), 1u);
}

TEST(LoadwrenTurnClient, BodyCutOffIsAnError) {
    RawResponder server([&](const std::string&) {
        // The last chunk announces hex 40, that is 64 bytes, and sends five. The valid token
        // before it does not rescue the turn: a broken body is an error, not a case for an
        // estimate.
        return RawAnswer{{chunked_head("200 OK"), chunk(ev("token", R"({"content":"partial"})")), "40\r\nshort"}};
    });
    Trace trace;
    auto out = turn(server.base_url(), trace);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text.starts_with("stream: ")) << out.error().text;
    EXPECT_FALSE(out.error().timed_out);
}

TEST(LoadwrenTurnClient, CleanEndWithoutDoneIsEstimated) {
    RawResponder server([&](const std::string&) {
        // The body itself ends properly with a zero-length chunk, but the last line of the done
        // event has no line feed and is not handled, so the counts are estimated.
        return RawAnswer{{chunked_head("200 OK"), chunk(ev("token", R"({"content":"hello world"})")),
                          chunk("event: done\ndata: {}"), "0\r\n\r\n"}};
    });
    Trace trace;
    auto out = turn(server.base_url(), trace);
    ASSERT_TRUE(out);
    // The question's 6 characters give 2 prompt tokens, the answer's 11 give 3.
    EXPECT_EQ(*out, (TurnAnswer{"hello world", 2, 3, 0, 0, 0}));
    EXPECT_EQ(trace.lines.back(), "  [stream ended] no done event \u2014 using heuristic");
}

TEST(LoadwrenTurnClient, ClientTimeLimitEndsTheTurn) {
    RawResponder server([&](const std::string&) {
        // Neither a done event nor a closing chunk follows the token, so the one-second limit has
        // to end the turn.
        return RawAnswer{{chunked_head("200 OK"), chunk(ev("token", R"({"content":"slow"})"))}, 0ms, true};
    });
    Trace trace;
    auto out = turn(server.base_url(), trace, 1s);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().timed_out) << out.error().text;
}

TEST(LoadwrenScenario, TimeLimitAndStopAtFirstFailure) {
    RawResponder server([&](const std::string&) {
        return RawAnswer{{chunked_head("200 OK"), chunk(": keep-alive\n\n")}, 0ms, true};
    });
    Scenario s{"slow", {Turn{"first", {}}, Turn{"second", {}}}};
    Trace trace;
    const auto t0 = std::chrono::steady_clock::now();
    auto results = run_sync(run_scenario(server.base_url(), "shop", s, 1, trace.sink()));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    // The second turn is never sent, yet total_turns still gives the length of the whole scenario,
    // 2.
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.error, "timeout 1s");
    EXPECT_EQ(r.failures, std::vector<std::string>{"error: timeout 1s"});
    EXPECT_FALSE(r.passed);
    EXPECT_GE(r.elapsed_ms, 1000u);
    EXPECT_EQ(r.total_turns, 2u);
    EXPECT_EQ(r.response_len + r.link_count + r.url_count + r.prompt_tokens + r.completion_tokens, 0u);
    EXPECT_EQ(r.response_preview, "");
}

TEST(LoadwrenScenario, ConversationCarriedUnderOneSession) {
    std::vector<std::string> answers = {"Первый ответ " + std::string(250, 'x'), "second"};
    std::mutex mu;
    std::size_t next = 0;
    RawResponder server([&](const std::string&) {
        // The lock guards next, which each request moves on. A third request would make at()
        // throw, as there are only two answers.
        std::lock_guard lock(mu);
        const std::string text = answers.at(next++);
        return RawAnswer{{chunked_head("200 OK"), chunk(ev("token", Json{{"content", text}}.dump()) + ev("done", "{}"))}};
    });
    Assertions second_check;
    // SECOND matches the answer "second" whatever the case, and "third" is missing, which gives
    // exactly one failure.
    second_check.contains = {"SECOND", "third"};
    Scenario s{"conv", {Turn{"q1", {}}, Turn{"q2", second_check}, Turn{"q3", {}}}};
    Trace trace;
    auto results = run_sync(run_scenario(server.base_url(), "shop", s, 30, trace.sink()));
    ASSERT_EQ(results.size(), 2u);  // the second fails its check: the third never runs
    EXPECT_TRUE(results[0].passed);
    // The length is in bytes (24 + 250 = 274), but the preview is cut by characters: the 13 of the
    // opening words plus 187 make 200, and then come the dots.
    EXPECT_EQ(results[0].response_len, answers[0].size());
    EXPECT_EQ(results[0].response_preview, answers[0].substr(0, std::string("Первый ответ ").size() + 187) + "...");
    EXPECT_EQ(results[1].failures, std::vector<std::string>{"missing: \"third\""});
    EXPECT_EQ(results[1].total_turns, 3u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto body = [&](std::size_t i) { return Json::parse(requests[i].substr(requests[i].find("\r\n\r\n") + 4)); };
    const Json first = body(0), second = body(1);
    EXPECT_EQ(first["session"], second["session"]);
    const std::string session = first["session"];
    EXPECT_TRUE(session.starts_with("bench-shop-")) << session;
    EXPECT_EQ(session.size(), std::string("bench-shop-").size() + 36);
    // The second request carries the whole first answer, not its shortened preview.
    EXPECT_EQ(second["messages"], (Json::array({Json{{"role", "user"}, {"content", "q1"}},
                                                Json{{"role", "assistant"}, {"content", answers[0]}},
                                                Json{{"role", "user"}, {"content", "q2"}}})));
}

TEST(LoadwrenScenario, NoTurnsNoResults) {
    // With no turns there is nothing to send, so the result is an empty list and not a connection
    // error.
    auto results = run_sync(run_scenario("http://127.0.0.1:1", "shop", Scenario{"empty", {}}, 5));
    EXPECT_TRUE(results.empty());
}

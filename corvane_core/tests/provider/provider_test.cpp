#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

InferenceRequest hello() {
    InferenceRequest r;
    r.messages = {Message::user("hi")};
    r.max_tokens = 100;
    return r;
}

// Collects every item of one call, or the call's error text.
std::vector<std::string> collect(OpenAiProvider& p, InferenceRequest req) {
    return testkit::run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto started = co_await p.complete(std::move(req));
        if (!started.ok()) {
            out.push_back("failed:" + started.error().to_string());
            co_return out;
        }
        auto rx = std::move(started.value());
        for (;;) {
            auto item = co_await rx.recv();
            if (!item) break;
            if (auto* e = std::get_if<InferenceError>(&*item)) {
                out.push_back("error:" + e->to_string());
                continue;
            }
            auto& ev = std::get<StreamEvent>(*item);
            if (auto* t = std::get_if<stream_event::Token>(&ev)) out.push_back("text:" + t->text);
            if (std::holds_alternative<stream_event::Done>(ev)) out.push_back("done");
        }
        co_return out;
    }());
}

}  // namespace

TEST(OpenAiProvider, SendsTheRequestAndStreamsTheAnswer) {
    FakeChatServer server;
    server.enqueue_text({"Hel", "lo"});
    OpenAiProvider p("  key-1 \n", server.base_url() + "///", " model-x ");
    EXPECT_EQ(p.name(), "openai-compatible");
    EXPECT_EQ(collect(p, hello()), (std::vector<std::string>{"text:Hel", "text:lo", "done"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer key-1");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, R"({"max_tokens":100,"messages":[{"content":"hi","role":"user"}],"model":"model-x",)"
                            R"("stream":true,"stream_options":{"include_usage":true}})");
    // A service that refuses the member is asked without it.
    server.enqueue_text({"x"});
    OpenAiProvider plain("k", server.base_url(), "m", {}, AnswerSettings{config::kDefaultStreamLineBytes, false});
    EXPECT_EQ(collect(plain, hello()), (std::vector<std::string>{"text:x", "done"}));
    EXPECT_EQ(server.requests().back().body.find("stream_options"), std::string::npos);
}

TEST(OpenAiProvider, StatusCodesMapToErrors) {
    struct Case {
        int status;
        std::string expected;
    } cases[] = {{401, "failed:authentication failed"},
                 {403, "failed:authentication failed"},
                 {429, "failed:rate limited"},
                 {500, "failed:provider error: HTTP 500 Internal Server Error: boom"},
                 {503, "failed:provider error: HTTP 503 Service Unavailable: boom"}};
    for (const auto& c : cases) {
        FakeChatServer server;
        ScriptedResponse r;
        r.status = c.status;
        r.content_type = "text/plain";
        r.chunks = {"bo", "om"};
        server.enqueue(r);
        OpenAiProvider p("k", server.base_url(), "m");
        EXPECT_EQ(collect(p, hello()), std::vector<std::string>{c.expected}) << c.status;
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST(OpenAiProvider, DroppedBodyIsAStreamError) {
    FakeChatServer server;
    ScriptedResponse r;
    r.chunks = {testkit::sse_text_chunk("partial")};
    r.drop_mid_body = true;
    server.enqueue(r);
    OpenAiProvider p("k", server.base_url(), "m");
    auto items = collect(p, hello());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "text:partial");
    EXPECT_TRUE(items[1].starts_with("error:provider error: stream error: ")) << items[1];
}

TEST(OpenAiProvider, TransportFailuresAreRetriedThenReported) {
    log::ScopedCapture logs;
    OpenAiProvider p("k", "http://127.0.0.1:" + std::to_string(testkit::refused_port()), "m");
    auto items = collect(p, hello());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with("failed:provider error: HTTP error: ")) << items[0];
    auto warns = logs->find("inference request failed at transport level, retrying");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0].field("attempt"), "1");
    EXPECT_EQ(warns[0].field("delay_ms"), "500");
    EXPECT_EQ(warns[1].field("attempt"), "2");
    EXPECT_EQ(warns[1].field("delay_ms"), "1000");
}

TEST(OpenAiProvider, TimeOutCoversTheWholeBody) {
    FakeChatServer server;
    ScriptedResponse r;
    r.chunks = {testkit::sse_text_chunk("a"), testkit::sse_text_chunk("b")};
    r.delay_between_chunks = std::chrono::milliseconds(1500);
    server.enqueue(r);
    http::ClientOptions opts;
    opts.timeout = std::chrono::milliseconds(500);
    OpenAiProvider p("k", server.base_url(), "m", opts);
    auto items = collect(p, hello());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "text:a");
    EXPECT_TRUE(items[1].starts_with("error:provider error: stream error: ")) << items[1];
}

// The usage a service sends after its finish reason is read before the
// answer ends; the body's end after "[DONE]" is not waited for: it is read
// beside the next call.
TEST(OpenAiProvider, TheAnswerEndsAtDoneWithTheUsageSentAfterItsFinishReason) {
    FakeChatServer server;
    std::mutex mutex;
    std::condition_variable changed;
    bool tail_may_go = false;
    std::atomic<bool> held_until_released = false;
    const nlohmann::json finish = {{"choices", {{{"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                                   {"usage", nullptr}};
    const nlohmann::json usage = {{"choices", nlohmann::json::array()},
                                  {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 1}}}};
    ScriptedResponse first;
    first.chunks = {testkit::sse_text_chunk("Hi"), testkit::sse_data(finish.dump()), testkit::sse_data(usage.dump()),
                    "data: [DONE]\n\n", ": end\n\n"};
    // What follows "[DONE]" and the end of the body are held back until the answer is in.
    first.before_chunk = [&](std::size_t n) {
        if (n != 4) return;
        std::unique_lock lock(mutex);
        held_until_released = changed.wait_for(lock, std::chrono::seconds(30), [&] { return tail_may_go; });
    };
    server.enqueue(first);
    server.enqueue_text({"again"});
    OpenAiProvider p("k", server.base_url(), "m");
    const auto answers = testkit::run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (int call = 0; call < 2; ++call) {
            auto started = co_await p.complete(hello());
            if (!started.ok()) co_return std::vector<std::string>{"failed:" + started.error().to_string()};
            auto rx = std::move(started.value());
            while (auto item = co_await rx.recv()) {
                if (auto* e = std::get_if<InferenceError>(&*item)) out.push_back("error:" + e->to_string());
                if (auto* ev = std::get_if<StreamEvent>(&*item)) {
                    if (auto* t = std::get_if<stream_event::Token>(ev)) out.push_back("text:" + t->text);
                    if (auto* d = std::get_if<stream_event::Done>(ev))
                        out.push_back("done:" + std::to_string(d->usage.prompt_tokens) + "/" +
                                      std::to_string(d->usage.completion_tokens));
                }
            }
            {
                std::lock_guard lock(mutex);
                tail_may_go = true;
            }
            changed.notify_all();
        }
        co_return out;
    }());
    // The held-back rest is read beside the next call, which may find the
    // first connection still busy with it but never fails for it.
    EXPECT_EQ(answers, (std::vector<std::string>{"text:Hi", "done:3/1", "text:again", "done:10/5"}));
    EXPECT_LE(server.connection_count(), 2u);
    EXPECT_TRUE(held_until_released);  // the first answer did not wait for its rest
}

namespace {

// A gate the fake server's threads wait at until the test ends.
class Release {
public:
    ~Release() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Waits (a generous while at most) for something another thread makes true.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

http::ClientOptions idle_after(std::chrono::milliseconds limit) {
    http::ClientOptions options;
    options.idle_timeout = limit;
    return options;
}

// The error a call fails with (nothing when it started a stream).
std::optional<InferenceError> failure_of(OpenAiProvider& p, InferenceRequest req) {
    return testkit::run([&]() -> boost::asio::awaitable<std::optional<InferenceError>> {
        auto started = co_await p.complete(std::move(req));
        if (started.ok()) co_return std::nullopt;
        co_return started.error();
    }());
}

}  // namespace

// A service that goes silent: after the head, or after a first piece. The
// attempt fails at the idle limit with what arrived before it.
TEST(OpenAiProvider, AStreamThatGoesSilentFailsAtTheIdleLimit) {
    const std::string silent = "error:provider error: stream error: the server sent nothing for 300 ms";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"head then silence", {}, {silent}},
        {"a first piece then silence", {testkit::sse_text_chunk("Partial answer then ")},
         {"text:Partial answer then ", silent}},
    };
    for (const auto& c : cases) {
        FakeChatServer server;
        ScriptedResponse r;
        r.chunks = c.chunks;
        r.hold_open = true;
        server.enqueue(r);
        OpenAiProvider p("k", server.base_url(), "m", idle_after(std::chrono::milliseconds(300)));
        EXPECT_EQ(collect(p, hello()), c.items) << c.name;
        EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; })) << c.name;
    }
}

// No head at all within the idle limit is a transport failure: tried again
// like one, then reported.
TEST(OpenAiProvider, NoHeadWithinTheIdleLimitIsATransportFailure) {
    FakeChatServer server;
    Release release;
    for (int i = 0; i < 3; ++i) {
        ScriptedResponse r;
        r.chunks = {testkit::sse_text_chunk("late", "stop")};
        r.before_head = [&] { release.wait(); };
        server.enqueue(r);
    }
    OpenAiProvider p("k", server.base_url(), "m", idle_after(std::chrono::milliseconds(300)));
    EXPECT_EQ(collect(p, hello()),
              std::vector<std::string>{"failed:provider error: HTTP error: the server sent nothing for 300 ms"});
    EXPECT_EQ(server.request_count(), 3u);
}

// A body that ends before its answer's finish, or that is no event stream,
// is an error after what arrived, not the end of a short answer.
TEST(OpenAiProvider, ABodyThatEndsBeforeTheAnswerIsWholeIsAnError) {
    struct Case {
        const char* name;
        std::string content_type;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"closed before the finish reason", "text/event-stream", {testkit::sse_text_chunk("Partial answer then ")},
         {"text:Partial answer then ", "error:provider error: the stream ended before the answer's finish reason"}},
        {"an HTML page with 200", "text/html", {"<html><body>\n", "Service is down\n", "</body></html>\n"},
         {"error:provider error: the answer is not an event stream"}},
        {"finish reason length, without [DONE]", "text/event-stream", {testkit::sse_text_chunk("cut", "length")},
         {"text:cut", "done"}},
        {"[DONE] without a finish reason", "text/event-stream",
         {testkit::sse_text_chunk("whole"), "data: [DONE]\n\n"}, {"text:whole", "done"}},
    };
    for (const auto& c : cases) {
        FakeChatServer server;
        ScriptedResponse r;
        r.content_type = c.content_type;
        r.chunks = c.chunks;
        server.enqueue(r);
        OpenAiProvider p("k", server.base_url(), "m");
        EXPECT_EQ(collect(p, hello()), c.items) << c.name;
    }
}

// A 429 or 503 carries the wait its Retry-After asks for (seconds or a
// date); other answers carry none.
TEST(OpenAiProvider, RetryAfterOfA429OrA503IsKeptWithTheError) {
    char date[64];
    const std::time_t in_a_minute = std::time(nullptr) + 60;
    std::tm parts{};
    gmtime_r(&in_a_minute, &parts);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    struct Case {
        int status;
        std::string retry_after;
        InferenceError::Kind kind;
        std::optional<std::pair<int, int>> wait_secs;  // the range the wait lies in
    } cases[] = {
        {429, "2", InferenceError::Kind::RateLimited, std::pair(2, 2)},
        {503, date, InferenceError::Kind::Provider, std::pair(55, 60)},
        {429, "", InferenceError::Kind::RateLimited, std::nullopt},
        {500, "2", InferenceError::Kind::Provider, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.retry_after);
        FakeChatServer server;
        ScriptedResponse r;
        r.status = c.status;
        r.content_type = "text/plain";
        r.chunks = {"slow down"};
        if (!c.retry_after.empty()) r.headers = {{"Retry-After", c.retry_after}};
        server.enqueue(r);
        OpenAiProvider p("k", server.base_url(), "m");
        auto error = failure_of(p, hello());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind);
        if (!c.wait_secs) {
            EXPECT_FALSE(error->retry_after().has_value());
            continue;
        }
        ASSERT_TRUE(error->retry_after().has_value());
        EXPECT_GE(*error->retry_after(), std::chrono::seconds(c.wait_secs->first));
        EXPECT_LE(*error->retry_after(), std::chrono::seconds(c.wait_secs->second));
    }
}

// A call's deadline bounds its attempts: the request gets what is left, and
// a retry whose pause would pass the deadline is not made.
TEST(OpenAiProvider, ACallEndsByItsDeadline) {
    FakeChatServer server;
    Release release;
    for (int i = 0; i < 3; ++i) {
        ScriptedResponse r;
        r.chunks = {testkit::sse_text_chunk("late", "stop")};
        r.before_head = [&] { release.wait(); };
        server.enqueue(r);
    }
    OpenAiProvider p("k", server.base_url(), "m");
    auto req = hello();
    req.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    auto items = collect(p, req);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with("failed:provider error: HTTP error: ")) << items[0];
    EXPECT_EQ(server.request_count(), 1u);
    req.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    EXPECT_EQ(collect(p, req),
              std::vector<std::string>{"failed:provider error: HTTP error: the call's time limit has passed"});
    EXPECT_EQ(server.request_count(), 1u);
}

// A service that sends one line without end: the call fails with the line
// limit's error once that much of the line came, and the transfer is let go
// instead of being read on (the service sees its client leave).
TEST(OpenAiProvider, AnEndlessLineFailsTheCallAtTheLineLimit) {
    struct Case {
        std::uint64_t limit;
        std::size_t piece;
    } cases[] = {{65536, 1000}, {65536, 70000}, {config::kDefaultStreamLineBytes, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        FakeChatServer server;
        ScriptedResponse r;
        r.chunks = {testkit::sse_text_chunk("Hi"), "data: {\"choices\":[{\"delta\":{\"content\":\""};
        r.endless = std::string(c.piece, 'x');
        server.enqueue(r);
        OpenAiProvider p("k", server.base_url(), "m", {}, AnswerSettings{c.limit});
        EXPECT_EQ(collect(p, hello()),
                  (std::vector<std::string>{"text:Hi", "error:provider error: the model provider sent a stream line "
                                                       "longer than " + std::to_string(c.limit) + " bytes"}));
        EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; }));
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST(OpenAiProvider, AnErrorAnswerIsReadOnlyUpToItsBound) {
    // A provider that answers 400 and never ends its body: the call fails
    // with the start of it, and the transfer is let go.
    FakeChatServer server;
    ScriptedResponse r;
    r.status = 400;
    r.content_type = "application/json";
    r.chunks = {R"({"error":{"message":"bad request )"};
    r.endless = std::string(16384, 'x');
    server.enqueue(r);
    OpenAiProvider p("k", server.base_url(), "m");
    const auto got = collect(p, hello());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("failed:provider error: HTTP 400 Bad Request: {\"error\":{\"message\":\"bad request x"))
        << got[0].substr(0, 200);
    EXPECT_LE(got[0].size(), 64u * 1024 + 100);
    EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; }));
}

/*
 * Checks the HTTP functions that scripts can call against a local server that plays back queued
 * answers. A test enqueues an answer, runs a script expression, and compares both the returned
 * body, error and status and the request the server recorded. Failures of the request are returned
 * as a result with an error text and do not throw. Answers are used up in order, so one left in
 * the queue would be given to the next request.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <vector>

#include "corvane/platform/thread.hpp"
#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"
#include "support/fake_chat_server.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;
using testkit::js_eval;

namespace {

// The body goes out as one chunk; tests that need a slow or split body add more chunks to the
// returned object.
ScriptedResponse reply(int status, std::string body, std::string content_type = "text/plain") {
    ScriptedResponse r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.chunks = {std::move(body)};
    return r;
}

// Builds the full object a script gets back, so that a comparison also fails on an extra or a
// missing key.
Json result(int status, const std::string& body, const std::string& error) {
    return Json{{"body", body}, {"error", error}, {"status", status}};
}

// The port is known only at run time, so the addresses are built from the running server.
struct HttpGlobals : ::testing::Test {
    FakeChatServer server;
    std::string url(const std::string& path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // A script that throws is reported here and gives an empty value, so the test goes on and the
    // caller's comparison fails as well.
    Json call(const std::string& expression) {
        auto r = js_eval(expression);
        EXPECT_TRUE(r.ok()) << expression << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json();
    }
    // Requires at least one recorded request, since taking the last of none is undefined.
    std::vector<std::pair<std::string, std::string>> last_headers() const { return server.requests().back().headers; }
    // Returns the values in the order received, because a header may be sent more than once. Names
    // are compared without regard to letter case, as HTTP treats them.
    std::vector<std::string> header_values(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : last_headers())
            if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
        return out;
    }
};

}  // namespace

TEST_F(HttpGlobals, MethodsStatusesAndBodies) {
    struct Case {
        std::string expression;  // "URL" stands for the server's address
        std::string method;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {"http_get(URL)", "GET", ""},
             {"http_post(URL, 'p')", "POST", "p"},
             {"http_post(URL)", "POST", ""},
             {"http_put(URL, 'u')", "PUT", "u"},
             {"http_patch(URL, 'q')", "PATCH", "q"},
             {"http_delete(URL)", "DELETE", ""},
             {"http_delete(URL, 'd')", "DELETE", "d"},
             {"http('get', URL)", "GET", ""},
             {"http('Post', URL, 'b')", "POST", "b"},
         }) {
        // A 404 is an ordinary answer: its status and body come back and the error stays empty.
        server.enqueue(reply(404, "not here"));
        std::string expression = c.expression;
        // Replaces the first "URL" with a quoted JavaScript string; three is the length of that
        // marker.
        expression.replace(expression.find("URL"), 3, "'" + url() + "'");
        EXPECT_EQ(call(expression), result(404, "not here", "")) << c.expression;
        const auto req = server.requests().back();
        EXPECT_EQ(req.method, c.method) << c.expression;
        EXPECT_EQ(req.body, c.body) << c.expression;
    }
    const std::size_t before = server.request_count();
    // The method is put in upper case before it is checked, as the message shows.
    EXPECT_EQ(call("http('options', '" + url() + "')"), result(0, "", "unsupported HTTP method: OPTIONS"));
    EXPECT_EQ(call("http('', '" + url() + "')"), result(0, "", "unsupported HTTP method: "));
    // An unchanged count proves that the refused methods did not reach the server.
    EXPECT_EQ(server.request_count(), before);

    server.enqueue(reply(200, "bad \xFF\xFE bytes"));
    // Bytes that are not valid UTF-8 are replaced one by one with U+FFFD, so the two bad bytes
    // give two replacement characters and the call does not fail.
    EXPECT_EQ(call("http_get('" + url() + "')"), result(200, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", ""));
}

TEST_F(HttpGlobals, HeadersAndContentTypes) {
    server.enqueue(reply(200, "ok"));
    // Header values that are not strings are turned into text, the object as compact JSON. The
    // content type argument and the Content-Type header are both sent, argument first, and neither
    // replaces the other.
    call("http_post('" + url() + "', '{}', 'application/json', {'X-Num': 5, 'X-Bool': true, 'X-Obj': {a: [1]}, "
         "'Content-Type': 'text/x'})");
    EXPECT_EQ(header_values("x-num"), std::vector<std::string>{"5"});
    EXPECT_EQ(header_values("x-bool"), std::vector<std::string>{"true"});
    EXPECT_EQ(header_values("x-obj"), std::vector<std::string>{"{\"a\":[1]}"});
    EXPECT_EQ(header_values("content-type"), (std::vector<std::string>{"application/json", "text/x"}));
    EXPECT_EQ(header_values("accept"), std::vector<std::string>{"*/*"});
    EXPECT_TRUE(header_values("user-agent").empty());
    EXPECT_TRUE(header_values("accept-encoding").empty());

    // http_get ignores strings; a later header object replaces an earlier one.
    server.enqueue(reply(200, "ok"));
    call("http_get('" + url() + "', 'text/plain', {'X-A': '1'}, {'X-B': '2', Accept: 'text/html'}, false, null, 2.5)");
    EXPECT_TRUE(header_values("x-a").empty());
    EXPECT_EQ(header_values("x-b"), std::vector<std::string>{"2"});
    EXPECT_EQ(header_values("accept"), std::vector<std::string>{"text/html"});
    EXPECT_TRUE(header_values("content-type").empty());

    // A body without a content type gets none.
    server.enqueue(reply(200, "ok"));
    call("http_post('" + url() + "', 'a=1')");
    EXPECT_TRUE(header_values("content-type").empty());
}

TEST_F(HttpGlobals, RedirectChains) {
    // Ten redirects are the most that are followed, so 10 and 11 test both sides of the limit.
    for (int hops : {10, 11}) {
        for (int i = 0; i < hops; ++i) {
            ScriptedResponse r = reply(302, "");
            // Answer i points to hop i + 1, so with ten redirects the last request goes to /hop10.
            r.headers = {{"Location", url("/hop" + std::to_string(i + 1))}};
            server.enqueue(r);
        }
        server.enqueue(reply(200, "arrived"));
        const Json got = call("http_get('" + url("/start") + "')");
        if (hops == 10) {
            EXPECT_EQ(got, result(200, "arrived", ""));
            EXPECT_EQ(server.requests().back().target, "/hop10");
        } else {
            // The eleventh redirect ends the call with status 0, and the error names the address
            // the script asked for, not the last hop. The final 200 answer is still in the queue.
            EXPECT_EQ(got, result(0, "", "error following redirect for url (" + url("/start") + ")"));
            // Drop the answer nobody asked for.
            call("http_get('" + url() + "')");
        }
    }
}

TEST_F(HttpGlobals, FailuresAndTimeOuts) {
    // Nothing listens on this port, so the connection is refused and no request is recorded.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/";
    EXPECT_EQ(call("http_get('" + refused + "')"), result(0, "", "error sending request for url (" + refused + ")"));
    // An address that parses but has an unsupported scheme is named in the message; a text that is
    // no address, a missing argument and a bad header name give the short form.
    EXPECT_EQ(call("http_get('ftp://example.invalid/x')"), result(0, "", "builder error for url (ftp://example.invalid/x)"));
    EXPECT_EQ(call("http_get('not a url')"), result(0, "", "builder error"));
    EXPECT_EQ(call("http_get()"), result(0, "", "builder error"));
    EXPECT_EQ(call("http_get('" + url() + "', {'Bad Name': 'x'})"), result(0, "", "builder error"));

    // A body slower than the time-out: the status, no body, the body error.
    ScriptedResponse slow = reply(200, "first");
    // The head and the first chunk arrive at once, and the second comes 2.5 seconds later, past
    // the time-out of 1 second. The status is known by then and is kept, but the partial body is
    // dropped.
    slow.chunks.push_back("second");
    slow.delay_between_chunks = std::chrono::milliseconds(2500);
    server.enqueue(slow);
    EXPECT_EQ(call("http_get('" + url() + "', 1)"), result(200, "", "error decoding response body"));

    // A body without end: the body error once 64 MiB came, not at the time-out.
    ScriptedResponse endless = reply(200, "first");
    // Each repeated piece is 1 MiB, so about 64 of them reach the limit. The time-out of an hour
    // makes sure that it is the size that ends the call.
    endless.endless = std::string(1 << 20, 'x');
    server.enqueue(endless);
    EXPECT_EQ(call("http_get('" + url() + "', 3600)"), result(200, "", "error decoding response body"));

    // 0 and negative time-outs mean one second; none means 30.
    for (const std::string t : {"0", "-3"}) {
        ScriptedResponse late = reply(200, "late");
        // A delay of 1.5 seconds lies above the one-second time-out and far below the default, so
        // the same answer fails in this loop and arrives after it. Here the head itself is late,
        // so there is no status to report.
        late.delay_before_head = std::chrono::milliseconds(1500);
        server.enqueue(late);
        EXPECT_EQ(call("http_get('" + url() + "', " + t + ")"), result(0, "", "error sending request for url (" + url() + ")"))
            << t;
    }
    ScriptedResponse late = reply(200, "late");
    late.delay_before_head = std::chrono::milliseconds(1500);
    server.enqueue(late);
    EXPECT_EQ(call("http_get('" + url() + "')"), result(200, "late", ""));
}

TEST_F(HttpGlobals, MoreWaitingScriptsThanPoolThreads) {
    // There must be more scripts than pool threads; with 32 or fewer, a design in which each
    // waiting script holds a pool thread would pass as well.
    constexpr int kScripts = 40;  // the blocking pool has 32 threads
    for (int i = 0; i < kScripts; ++i) {
        ScriptedResponse r = reply(200, "r");
        // The delay keeps many requests waiting at the same time. All answers are alike, so it
        // does not matter which script gets which.
        r.delay_before_head = std::chrono::milliseconds(200);
        server.enqueue(r);
    }
    // The scripts finish on different threads, so the counter has to be atomic.
    std::atomic<int> completed{0};
    std::vector<platform::StackThread> threads;
    for (int i = 0; i < kScripts; ++i) {
        // The lambda refers to the counter and the fixture, which is why all threads are joined
        // before the count is read and the test ends.
        auto t = platform::StackThread::start([&] {
            auto r = js_eval("http_get('" + url() + "').body");
            if (r.ok() && *r == Json("r")) ++completed;
        });
        ASSERT_TRUE(t.ok());
        threads.push_back(std::move(*t));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(completed.load(), kScripts);
}

TEST(HttpResultValue, KeysAndOperations) {
    // The text form fixes the key order too: body, error, status.
    EXPECT_EQ(to_json_text(http_result_value(7, "b", "e")), R"({"body":"b","error":"e","status":7})");
}

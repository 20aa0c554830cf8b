// The scripted site the tests of every library stand their outside services on.
#include <gtest/gtest.h>

#include <thread>

#include "corvane/http/client.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::FixtureSite;
using testkit::SiteReply;

namespace {

// Sends requests through the HTTP client to a scripted FixtureSite and checks both the answers and
// the site's record of requests. This helper flattens an exchange to one string, such as "200
// path", or "error:" and the message when no response came. A non-empty body turns the request
// into a POST. The URL and body are passed as coroutine parameters, so the coroutine's frame owns
// them across its suspensions.
std::string get(const std::string& url, std::string body = {}) {
    return testkit::run([](std::string url, std::string body) -> boost::asio::awaitable<std::string> {
        const http::Client client;
        http::Request request;
        request.url = std::move(url);
        if (!body.empty()) {
            request.method = "POST";
            request.body = std::move(body);
        }
        auto response = co_await client.send(std::move(request));
        if (!response) co_return "error:" + response.error();
        co_return std::to_string(response->status) + " " + co_await response->read_all();
    }(url, std::move(body)));
}

TEST(FixtureSite, WholeTargetBeforePathAndSequencesRepeatTheirLast) {
    FixtureSite site;
    site.set("/a", {200, {}, "path"});
    site.set("/a?x=1", {200, {}, "target"});
    site.set_sequence("/seq", {{503, {}, "busy"}, {200, {}, "done"}});
    EXPECT_EQ(get(site.url("/a?x=1")), "200 target");
    EXPECT_EQ(get(site.url("/a?y=2")), "200 path");
    EXPECT_EQ(get(site.url("/seq")), "503 busy");
    EXPECT_EQ(get(site.url("/seq")), "200 done");
    EXPECT_EQ(get(site.url("/seq")), "200 done");
    EXPECT_EQ(get(site.url("/nothing")), "404 no such page");
    // The unscripted page counts too: the 404 is the sixth recorded request.
    ASSERT_EQ(site.requests().size(), 6u);
    EXPECT_EQ(site.requests()[0].target, "/a?x=1");
    EXPECT_EQ(site.requests()[0].path(), "/a");
}

TEST(FixtureSite, HandlerAnswersFromTheRequestAndMayWait) {
    FixtureSite site;
    site.set_handler("/echo", [](const testkit::SiteRequest& request) {
        return SiteReply{201, {{"X-Method", request.method}}, request.method + ":" + request.body};
    });
    std::string answer;
    // The request runs on its own thread so that this one can wait for its arrival meanwhile.
    std::thread client([&] { answer = get(site.url("/echo?q"), "hello"); });
    EXPECT_TRUE(site.wait_for_requests(1));
    // The client thread writes answer, so it may be read only after the join.
    client.join();
    EXPECT_EQ(answer, "201 POST:hello");
    EXPECT_EQ(site.requests()[0].header("content-length"), "5");
    // Only one request was sent, so waiting for a second runs out after 10 ms.
    EXPECT_FALSE(site.wait_for_requests(2, std::chrono::milliseconds(10)));
}

}  // namespace

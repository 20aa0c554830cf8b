#include <gtest/gtest.h>

#include "corvane/http/client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

// The status and the body (or "error:" and the failure) of one GET.
std::string get(const http::ClientOptions& options, const std::string& url) {
    return testkit::run([](http::ClientOptions options, std::string url) -> boost::asio::awaitable<std::string> {
        const http::Client client(std::move(options));
        http::Request request;
        request.url = std::move(url);
        auto response = co_await client.send(std::move(request));
        if (!response) co_return "error:" + response.error();
        std::string out = std::to_string(response->status) + " ";
        for (;;) {
            auto item = co_await response->body.recv();
            if (!item) break;
            if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
                out += bytes->data;
                continue;
            }
            if (auto* failure = std::get_if<http::BodyError>(&*item)) out += "|error:" + failure->message;
            break;
        }
        co_return out;
    }(options, url));
}

TEST(HttpClient, ConnectToPinsTheConnectionAndKeepsTheUrlsHost) {
    FakeChatServer server;
    ScriptedResponse r;
    r.content_type = "text/plain";
    r.chunks = {"pinned"};
    server.enqueue(r);
    http::ClientOptions options;
    options.connect_to = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port());
    // No resolver knows this name: the connection can only go to the pinned address.
    EXPECT_EQ(get(options, "http://pinned.invalid/page"), "200 pinned");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("host"), "pinned.invalid");
    EXPECT_EQ(server.requests()[0].target, "/page");
}

TEST(HttpClient, BodyOverTheCapEndsWithABodyError) {
    FakeChatServer server;
    ScriptedResponse r;
    r.content_type = "text/plain";
    r.chunks = {"12345", "67890"};
    server.enqueue(r);
    server.enqueue(r);
    http::ClientOptions options;
    options.max_body_bytes = 10;
    EXPECT_EQ(get(options, server.base_url()), "200 1234567890");
    options.max_body_bytes = 7;
    const std::string capped = get(options, server.base_url());
    EXPECT_TRUE(capped.ends_with("|error:response larger than 7 bytes")) << capped;
    EXPECT_LE(capped.size(), std::string("200 12345|error:response larger than 7 bytes").size()) << capped;
}

}  // namespace

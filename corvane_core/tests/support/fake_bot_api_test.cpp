// The fake Bot API of the tests: its long poll, scripts and records, over
// the shared HTTP client.
#include <gtest/gtest.h>

#include <thread>

#include "corvane/http/client.hpp"
#include "support/fake_bot_api.hpp"
#include "support/test_support.hpp"

namespace corvane::testkit {
namespace {

using namespace std::chrono_literals;

struct Reply {
    bool transport_ok = false;
    int status = 0;
    std::string body;
};

Reply call(http::Request request) {
    return run([](http::Request r) -> boost::asio::awaitable<Reply> {
        http::Client client;
        auto response = co_await client.send(std::move(r));
        Reply reply;
        if (!response) co_return reply;
        reply.transport_ok = true;
        reply.status = response->status;
        reply.body = co_await response->read_all();
        co_return reply;
    }(std::move(request)));
}

Reply get(const FakeBotApi& api, const std::string& target, std::chrono::milliseconds timeout = 10s) {
    http::Request r;
    r.url = api.base_url() + target;
    r.timeout = timeout;
    return call(std::move(r));
}

TEST(FakeBotApi, LongPollHoldsUntilUpdatesAndForgetsConfirmedOnes) {
    FakeBotApi api;
    std::thread pusher([&] {
        std::this_thread::sleep_for(100ms);
        api.push_updates({tg_text_update(1, 5, 6, "a"), tg_text_update(2, 5, 6, "b")});
    });
    const auto first = get(api, "/bot1:x/getUpdates?offset=0&timeout=20");
    pusher.join();
    ASSERT_TRUE(first.transport_ok);
    const Json updates = Json::parse(first.body)["result"];
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1]["message"]["text"], "b");
    EXPECT_EQ(updates[0]["message"]["chat"], (Json{{"id", 5}, {"type", "private"}}));
    // Offset 2 confirms update 1; a zero timeout answers at once.
    const auto second = get(api, "/bot1:x/getUpdates?offset=2&timeout=0");
    EXPECT_EQ(Json::parse(second.body)["result"].size(), 1u);
    EXPECT_EQ(api.count("getUpdates"), 2u);
    EXPECT_EQ(api.calls("getUpdates")[1].query_value("offset"), "2");
    EXPECT_EQ(api.calls()[0].token, "1:x");
    // Updates for one bot go to that bot only.
    api.push_update(tg_text_update(9, 5, 6, "c"), "2:y");
    EXPECT_EQ(Json::parse(get(api, "/bot1:x/getUpdates?offset=3&timeout=0").body)["result"].size(), 0u);
    EXPECT_EQ(Json::parse(get(api, "/bot2:y/getUpdates?offset=3&timeout=0").body)["result"].size(), 1u);
}

TEST(FakeBotApi, ScriptsThenDefaultsAndBrokenPeers) {
    FakeBotApi api;
    api.script("sendMessage", {FakeBotApi::refusal(429, "Too Many Requests: retry after 5", 5),
                               FakeBotApi::html_page(), FakeBotApi::not_json(), FakeBotApi::dropped(),
                               FakeBotApi::silent()});
    auto post = [&](std::chrono::milliseconds timeout = 10s) {
        http::Request r;
        r.method = "POST";
        r.url = api.base_url() + "/bot1:x/sendMessage";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = R"({"chat_id":1,"text":"hi"})";
        r.timeout = timeout;
        return call(std::move(r));
    };
    const auto refused = post();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body,
              R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 5","parameters":{"retry_after":5}})");
    EXPECT_EQ(post().status, 502);
    EXPECT_EQ(post().body, "ok, probably");
    EXPECT_FALSE(post().transport_ok);      // dropped
    EXPECT_FALSE(post(300ms).transport_ok);  // never answered
    EXPECT_EQ(post().body, R"({"ok":true,"result":{"message_id":1}})");
    ASSERT_EQ(api.count("sendMessage"), 6u);
    EXPECT_EQ(api.calls("sendMessage")[0].json(), (Json{{"chat_id", 1}, {"text", "hi"}}));
}

// As the real API, sendMessage refuses a text that shows nothing.
TEST(FakeBotApi, AnEmptyTextIsRefused) {
    FakeBotApi api;
    struct Case {
        Json body;
        int status;
    };
    const Case cases[] = {
        {{{"chat_id", 1}, {"text", ""}}, 400},
        {{{"chat_id", 1}, {"text", " \n\t"}}, 400},
        {{{"chat_id", 1}, {"text", "<pre></pre>"}, {"parse_mode", "HTML"}}, 400},
        {{{"chat_id", 1}, {"text", "<pre></pre>"}}, 200},  // without HTML the tags are text
        {{{"chat_id", 1}, {"text", "<pre>x</pre>"}, {"parse_mode", "HTML"}}, 200},
    };
    for (const auto& c : cases) {
        http::Request r;
        r.method = "POST";
        r.url = api.base_url() + "/bot1:x/sendMessage";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = c.body.dump();
        r.timeout = 10s;
        const auto reply = call(std::move(r));
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        if (c.status == 400) {
            EXPECT_EQ(reply.body, R"({"ok":false,"error_code":400,"description":"Bad Request: message text is empty"})");
        }
    }
}

TEST(FakeBotApi, MultipartPartsAsSent) {
    FakeBotApi api;
    http::Request r;
    r.method = "POST";
    r.url = api.base_url() + "/bot1:x/sendPhoto";
    r.multipart = std::vector<http::MultipartPart>{{"chat_id", "-42", std::nullopt, std::nullopt},
                                                   {"caption", "", std::nullopt, std::nullopt},
                                                   {"photo", std::string("\x89PNG\r\n\x00x", 8), "chart.png", "image/png"}};
    ASSERT_TRUE(call(std::move(r)).transport_ok);
    const auto parts = api.calls("sendPhoto").at(0).parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "chat_id");
    EXPECT_EQ(parts[0].data, "-42");
    EXPECT_EQ(parts[0].filename, std::nullopt);
    EXPECT_EQ(parts[1].name, "caption");
    EXPECT_EQ(parts[1].data, "");
    EXPECT_EQ(parts[2].filename, std::optional<std::string>("chart.png"));
    EXPECT_EQ(parts[2].content_type, std::optional<std::string>("image/png"));
    EXPECT_EQ(parts[2].data, std::string("\x89PNG\r\n\x00x", 8));
}

}  // namespace
}  // namespace corvane::testkit

// The model provider's client reading a chat-completions service through
// Debian's nginx ending TLS on 127.0.0.1, as an operator's gateway in front
// of a model would: answers streamed whole over kept connections, a kept
// connection nginx closed after its keep-alive time left alone, and a
// stream that lost its end reported as a failure.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/listener_support.hpp"
#include "support/nginx.hpp"
#include "support/server_fixture.hpp"
#include "support/test_support.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

// The answer's text and how it ended ("whole", or "error: " and the failure),
// read to the stream's end as a turn reads it: the answer's rest (its
// "[DONE]") is read for the connection to be kept.
boost::asio::awaitable<std::string> answer(corvane::OpenAiProvider& provider) {
    corvane::InferenceRequest request;
    request.messages = {corvane::Message::user("Hello")};
    auto started = co_await provider.complete(std::move(request));
    if (!started.ok()) co_return "error: " + started.error().to_string();
    std::string text;
    std::string end = " no end";
    while (auto item = co_await started.value().recv()) {
        if (auto* failure = std::get_if<corvane::InferenceError>(&*item)) {
            end = " error: " + failure->to_string();
            break;
        }
        const auto& event = std::get<corvane::StreamEvent>(*item);
        if (auto* token = std::get_if<corvane::stream_event::Token>(&event)) text += token->text;
        if (std::holds_alternative<corvane::stream_event::Done>(event)) end = " whole";
    }
    co_return text + end;
}

// Whether a connection of this machine to 127.0.0.1:`port` was closed by
// that end and not yet by ours (CLOSE_WAIT in the kernel's table).
bool closed_by(unsigned short port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "08") return true;
    }
    return false;
}

struct ModelBehindNginx : ::testing::Test {
    corvane::testkit::TempDir dir;
    corvane::testkit::FakeChatServer model;
    unsigned short port = unused_port();
    TlsFiles tls;
    std::unique_ptr<Nginx> nginx;

    void SetUp() override {
        if (!Nginx::program()) GTEST_SKIP() << "no nginx on this machine";
        tls = make_certificate(dir.path());
        const std::string servers =
            "upstream model {\n    server 127.0.0.1:" + std::to_string(model.port()) +
            ";\n    keepalive 8;\n}\n"
            "server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
            "    ssl_certificate " + tls.cert + ";\n    ssl_certificate_key " + tls.key + ";\n"
            "    keepalive_timeout 1s;\n"
            "    location / {\n        proxy_pass http://model;\n        proxy_http_version 1.1;\n"
            "        proxy_set_header Connection \"\";\n        proxy_buffering off;\n    }\n}\n";
        nginx = std::make_unique<Nginx>(dir.path() / "nginx", servers, std::vector<std::uint16_t>{port});
    }

    corvane::OpenAiProvider provider() const {
        corvane::http::ClientOptions options;
        options.ca_file = tls.cert;
        return corvane::OpenAiProvider("key", "https://127.0.0.1:" + std::to_string(port) + "/v1", "model", options);
    }
};

TEST_F(ModelBehindNginx, AnswersStreamWholeAndAClosedKeptConnectionIsLeftAlone) {
    for (const std::string n : {"1", "2", "3"}) model.enqueue_text({"answer ", n});
    auto client = provider();
    // On one context, so that its connections are kept from call to call.
    const auto seen = corvane::testkit::run(
        [](corvane::OpenAiProvider& client, unsigned short port) -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            seen.push_back(co_await answer(client));
            seen.push_back(co_await answer(client));
            // nginx closes the kept connection after its keep-alive second;
            // the next request (a POST, never sent twice) goes out on a new one.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            for (int i = 0; i < 3000 && !closed_by(port); ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
            seen.push_back(closed_by(port) ? "closed by nginx" : "never closed by nginx");
            seen.push_back(co_await answer(client));
            co_return seen;
        }(client, port));
    EXPECT_EQ(seen, (std::vector<std::string>{"answer 1 whole", "answer 2 whole", "closed by nginx",
                                              "answer 3 whole"}))
        << nginx->error_log();
    EXPECT_EQ(model.request_count(), 3u);
}

TEST_F(ModelBehindNginx, AStreamThatLostItsEndIsAFailure) {
    corvane::testkit::ScriptedResponse cut;
    cut.chunks = {corvane::testkit::sse_text_chunk("half an ")};
    cut.drop_mid_body = true;
    model.enqueue(cut);
    auto client = provider();
    const std::string got = corvane::testkit::run(answer(client));
    EXPECT_TRUE(got.starts_with("half an  error: ")) << got << nginx->error_log();
}

}  // namespace

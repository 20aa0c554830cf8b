// The model provider's client reading a chat-completions service through
// Debian's nginx ending TLS on 127.0.0.1, as an operator's gateway in front
// of a model would: answers streamed whole over kept connections, a kept
// connection nginx closed after its keep-alive time left alone, and a
// stream that lost its end reported as a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

// The answer's text and how it ended ("whole", or "error: " and the failure).
std::string answer(corvane::OpenAiProvider& provider) {
    return corvane::testkit::run([](corvane::OpenAiProvider& provider) -> boost::asio::awaitable<std::string> {
        corvane::InferenceRequest request;
        request.messages = {corvane::Message::user("Hello")};
        auto started = co_await provider.complete(std::move(request));
        if (!started.ok()) co_return "error: " + started.error().to_string();
        std::string text;
        while (auto item = co_await started.value().recv()) {
            if (auto* failure = std::get_if<corvane::InferenceError>(&*item)) co_return text + " error: " +
                                                                                  failure->to_string();
            const auto& event = std::get<corvane::StreamEvent>(*item);
            if (auto* token = std::get_if<corvane::stream_event::Token>(&event)) text += token->text;
            if (std::holds_alternative<corvane::stream_event::Done>(event)) co_return text + " whole";
        }
        co_return text + " no end";
    }(provider));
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
    EXPECT_EQ(answer(client), "answer 1 whole") << nginx->error_log();
    EXPECT_EQ(answer(client), "answer 2 whole") << nginx->error_log();
    // nginx closes the kept connection after its keep-alive second; the next
    // request (a POST, never sent twice) goes out on a new one.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(answer(client), "answer 3 whole") << nginx->error_log();
    EXPECT_EQ(model.request_count(), 3u);
}

TEST_F(ModelBehindNginx, AStreamThatLostItsEndIsAFailure) {
    corvane::testkit::ScriptedResponse cut;
    cut.chunks = {corvane::testkit::sse_text_chunk("half an ")};
    cut.drop_mid_body = true;
    model.enqueue(cut);
    auto client = provider();
    const std::string got = answer(client);
    EXPECT_TRUE(got.starts_with("half an  error: ")) << got << nginx->error_log();
}

}  // namespace

// The answers of real chat-completions services, read as they send them:
// the text without the reasoning, the refusal, every tool call whole, the
// usage they report (or the estimate when they report none) and how each
// answer ends, however the body reaches the reader, straight from its bytes
// and over HTTP from a service on 127.0.0.1.
#include <gtest/gtest.h>

#include "corvane/provider/openai_provider.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "support/fake_chat_server.hpp"
#include "support/provider_streams.hpp"
#include "support/test_support.hpp"
#include "support/tls_front.hpp"

using namespace corvane;
using testkit::StreamAnswer;

namespace corvane::testkit {

std::ostream& operator<<(std::ostream& os, const StreamAnswer& a) {
    os << "{text \"" << a.text << "\", refusal \"" << a.refusal << "\", calls [";
    for (const auto& c : a.tool_calls) os << c << "; ";
    os << "], usage ";
    if (a.usage)
        os << (*a.usage)[0] << "," << (*a.usage)[1] << "," << (*a.usage)[2];
    else
        os << "estimated";
    return os << ", end " << a.end << " " << a.error << "}";
}

}  // namespace corvane::testkit

namespace {

// Folds the items of one answer into what a reader got of it.
class Fold {
public:
    void take(const StreamItem& item) {
        if (ended_) {
            after_end_ = true;
            return;
        }
        if (auto* e = std::get_if<InferenceError>(&item)) {
            answer_.end = "error";
            answer_.error = e->to_string();
            ended_ = true;
            return;
        }
        const auto& event = std::get<StreamEvent>(item);
        if (auto* t = std::get_if<stream_event::Token>(&event)) {
            (t->refusal ? answer_.refusal : answer_.text) += t->text;
        } else if (auto* c = std::get_if<stream_event::ToolCall>(&event)) {
            answer_.tool_calls.push_back(c->call.id + "/" + c->call.name + "/" + c->call.arguments);
        } else {
            const auto& done = std::get<stream_event::Done>(event);
            if (!done.usage.estimated)
                answer_.usage = std::vector<unsigned>{done.usage.prompt_tokens, done.usage.completion_tokens,
                                                      done.usage.cached_tokens};
            EXPECT_EQ(done.usage.total_tokens, done.usage.prompt_tokens + done.usage.completion_tokens);
            answer_.end = done.end == AnswerEnd::Whole ? "whole" : std::string(answer_end_word(done.end));
            ended_ = true;
        }
    }
    // The answer, its error reduced to the expected part when it holds it.
    StreamAnswer answer(const StreamAnswer& expect) const {
        StreamAnswer out = answer_;
        EXPECT_FALSE(after_end_) << "an item came after the answer's end";
        if (out.end.empty()) out.end = "no end";
        if (out.end == "error" && !expect.error.empty() && out.error.find(expect.error) != std::string::npos)
            out.error = expect.error;
        return out;
    }

private:
    StreamAnswer answer_;
    bool ended_ = false;
    bool after_end_ = false;
};

StreamAnswer expected(const testkit::ProviderStream& s) {
    StreamAnswer e = s.expect;
    // An answer that fails shows what came before its failure, not its calls or usage.
    if (e.end == "error") {
        e.tool_calls.clear();
        e.usage.reset();
    }
    return e;
}

// Queues each stream's answer on the server, its body cut every 97 bytes.
void serve(testkit::FakeChatServer& server, const std::vector<testkit::ProviderStream>& streams) {
    for (const auto& s : streams) {
        testkit::ScriptedResponse r;
        r.status = s.status;
        r.content_type = s.content_type;
        r.chunks = testkit::cut_every(s.body, 97);
        server.enqueue(r);
    }
}

// Calls the provider; a call that fails before its stream begins is folded as the answer's error.
boost::asio::awaitable<std::optional<StreamReceiver>> start(OpenAiProvider& provider, Fold& fold) {
    InferenceRequest request;
    request.messages = {Message::user("Hello")};
    request.max_tokens = 100;
    auto started = co_await provider.complete(std::move(request));
    if (!started.ok()) {
        fold.take(StreamItem(started.error()));
        co_return std::nullopt;
    }
    co_return std::move(started.value());
}

// What a stream's answer reads as over HTTP.
StreamAnswer wanted_over_http(const testkit::ProviderStream& s) {
    StreamAnswer want = expected(s);
    if (s.status == 429) want.error = "rate limited";  // the body of a 429 is not read
    return want;
}

}  // namespace

TEST(ProviderStreams, EveryServiceIsReadAsItSendsItsAnswerHoweverTheBodyArrives) {
    const auto streams = testkit::provider_streams(CORVANE_TEST_FIXTURE_DIR);
    ASSERT_GE(streams.size(), 36u);
    for (const auto& s : streams) {
        if (s.status != 200) continue;
        for (const auto& delivery : testkit::deliveries(s.body)) {
            SCOPED_TRACE(s.name + ", " + delivery.name);
            Fold fold;
            openai::StreamReader reader([&](StreamItem item) { fold.take(item); });
            for (const auto& piece : delivery.pieces) reader.feed(piece);
            reader.end();
            EXPECT_EQ(fold.answer(s.expect), expected(s));
        }
    }
}

TEST(ProviderStreams, EveryServiceIsReadOverHttp) {
    const auto streams = testkit::provider_streams(CORVANE_TEST_FIXTURE_DIR);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        testkit::FakeChatServer server;
        serve(server, streams);
        testkit::TlsFront front(server.port());
        http::ClientOptions options;
        if (tls) options.ca_file = front.ca_file();
        OpenAiProvider provider("key", tls ? front.url("/v1") : server.base_url(), "model", options);
        for (const auto& s : streams) {
            SCOPED_TRACE(s.name);
            Fold fold;
            testkit::run([&]() -> boost::asio::awaitable<void> {
                auto items = co_await start(provider, fold);
                if (!items) co_return;
                while (auto item = co_await items->recv()) fold.take(*item);
            }());
            const StreamAnswer want = wanted_over_http(s);
            EXPECT_EQ(fold.answer(want), want);
        }
        // Each request asked for the usage in its stream.
        for (const auto& request : server.requests())
            EXPECT_NE(request.body.find(R"("stream":true,"stream_options":{"include_usage":true})"), std::string::npos);
    }
}

namespace {

// Takes the items offered to it by a pattern that repeats (y: take, n: leave
// it to the reader, c: take it and call for the reader), folding what it
// takes; counts its calls.
class PatternTaker final : public StreamTaker {
public:
    PatternTaker(Fold& fold, std::string pattern) : fold_(fold), pattern_(std::move(pattern)) {}

    Took take(StreamItem& item) override {
        const char what = pattern_[offered_++ % pattern_.size()];
        if (what == 'n') return Took::No;
        fold_.take(item);
        ++taken_;
        if (what == 'c') {
            ++calls_;
            return Took::YesCall;
        }
        return Took::Yes;
    }
    std::size_t taken() const { return taken_; }
    std::size_t calls() const { return calls_; }

private:
    Fold& fold_;
    std::string pattern_;
    std::size_t offered_ = 0;
    std::size_t taken_ = 0;
    std::size_t calls_ = 0;
};

}  // namespace

// The same answers read by a reader with a taker: whatever the taker takes,
// leaves or calls for, the answer is the same, in order.
TEST(ProviderStreams, EveryServiceIsReadOverHttpByATakerWhileItsReaderWaits) {
    const auto streams = testkit::provider_streams(CORVANE_TEST_FIXTURE_DIR);
    for (const std::string pattern : {"y", "yyn", "cy", "n"}) {
        SCOPED_TRACE("pattern " + pattern);
        testkit::FakeChatServer server;
        serve(server, streams);
        OpenAiProvider provider("key", server.base_url(), "model");
        std::size_t taken = 0;
        for (const auto& s : streams) {
            SCOPED_TRACE(s.name);
            Fold fold;
            PatternTaker taker(fold, pattern);
            std::size_t empty = 0;
            testkit::run([&]() -> boost::asio::awaitable<void> {
                auto items = co_await start(provider, fold);
                if (!items) co_return;
                for (;;) {
                    const std::size_t calls = taker.calls();
                    auto item = co_await items->recv(taker);
                    if (item) {
                        fold.take(*item);
                    } else if (taker.calls() > calls) {
                        ++empty;  // back for the taker's call
                    } else {
                        break;
                    }
                }
            }());
            const StreamAnswer want = wanted_over_http(s);
            EXPECT_EQ(fold.answer(want), want);
            EXPECT_LE(empty, taker.calls());
            taken += taker.taken();
        }
        if (pattern == "n")
            EXPECT_EQ(taken, 0u);
        else
            EXPECT_GT(taken, 0u);
    }
}

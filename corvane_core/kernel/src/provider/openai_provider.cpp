#include "corvane/provider/openai_provider.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "corvane/config/boxed.hpp"
#include "corvane/config/write.hpp"
#include "corvane/http/retry_after.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane {

namespace {

// What is read of a provider's error answer at most.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;

}  // namespace

namespace openai {

namespace {

// Bytes the messages' wire form takes, about: a first reservation.
std::size_t wire_estimate(std::span<const Message> messages) {
    std::size_t n = 0;
    for (const auto& m : messages) n += m.content.size() + 48;
    return n;
}

}  // namespace

void append_message_wire(std::string& out, const Message& m) {
    // Written directly, members in ascending name order: the history grows
    // with every turn and goes out with every request.
    out += '{';
    const bool with_calls = m.role == Role::Assistant && m.tool_calls && !m.tool_calls->empty();
    if (!with_calls || !m.content.empty()) {
        out += "\"content\":";
        util::append_json_string(out, m.content);
        out += ',';
    }
    out += "\"role\":";
    util::append_json_string(out, role_name(m.role));
    if (m.tool_call_id) {
        out += ",\"tool_call_id\":";
        util::append_json_string(out, *m.tool_call_id);
    }
    if (with_calls) {
        out += ",\"tool_calls\":[";
        bool first_call = true;
        for (const auto& c : *m.tool_calls) {
            out += first_call ? "{\"function\":{\"arguments\":" : ",{\"function\":{\"arguments\":";
            first_call = false;
            util::append_json_string(out, c.arguments);
            out += ",\"name\":";
            util::append_json_string(out, c.name);
            out += "},\"id\":";
            util::append_json_string(out, c.id);
            out += ",\"type\":\"function\"}";
        }
        out += ']';
    }
    out += '}';
}

void append_messages_wire(std::string& out, std::span<const Message> lead, std::span<const Message> rest) {
    out += '[';
    bool first = true;
    for (const auto* part : {&lead, &rest})
        for (const auto& m : *part) {
            if (!first) out += ',';
            first = false;
            append_message_wire(out, m);
        }
    out += ']';
}

std::string request_body(const InferenceRequest& request, const std::string& model, bool deepseek, bool stream_usage) {
    // Members in ascending name order at every level.
    std::string body;
    // The history is most of it: one allocation for the whole body as a rule.
    body.reserve(256 + (request.written ? request.written->text.size() : wire_estimate(request.messages)));
    body += "{\"max_tokens\":";
    body += std::to_string(request.max_tokens);
    body += ",\"messages\":";
    if (request.written)
        body += request.written->text;
    else
        append_messages_wire(body, request.messages);
    body += ",\"model\":";
    util::append_json_string(body, model);
    body += ",\"stream\":true";
    if (stream_usage) body += ",\"stream_options\":{\"include_usage\":true}";
    if (request.temperature && std::isfinite(*request.temperature)) {
        body += ",\"temperature\":";
        body += nlohmann::json(static_cast<double>(*request.temperature)).dump();
    }
    if (deepseek) body += ",\"thinking\":{\"type\":\"disabled\"}";
    if (!request.tools.empty()) {
        // Each tool as its definition is written, without the interface
        // hints, which are not the model's: members sorted at every level.
        body += ",\"tools\":[";
        bool first = true;
        for (const auto& t : request.tools) {
            body += first ? "{\"function\":" : ",{\"function\":";
            first = false;
            const ToolDefinition shown{t.name, t.description, t.parameters, std::nullopt};
            util::append_json_value(body, config::to_json(shown), true);
            body += ",\"type\":\"function\"}";
        }
        body += ']';
    }
    body += '}';
    return body;
}

}  // namespace openai

namespace {

std::string trim_ascii(std::string s) {
    auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

// What a stream may still send after its "[DONE]" (the end of the body)
// before its connection is given up.
constexpr std::size_t kRestBytes = 64 * 1024;
constexpr std::chrono::seconds kRestWait{5};

// The answer read from the response body by whoever waits for its items:
// each piece of the body is parsed when the next item is asked for and none
// is ready, so an item takes no hand-off of its own between the body and its
// reader. A reader that brings a taker has the pieces that come while it
// waits parsed where they arrive and their items offered to the taker there
// and then; it is woken only for what the taker leaves or calls it for. After
// a failure or the end of the body the body is let go; after "[DONE]" the
// rest of it is read and discarded beside the turn, so the connection is kept
// for the next request. Items read before are still given. Dropping the
// stream early lets go of the body, which ends the transfer, and so does a
// failure the reader finds in the body (a line too long): nothing more of it
// is read.
class BodyStream final : public StreamSource, private http::BodyTaker {
public:
    BodyStream(http::StreamedResponse response, openai::ReaderOptions options)
        : response_(std::move(response)),
          reader_([this](StreamItem item) { ready_.push_back(std::move(item)); }, options) {}

    boost::asio::awaitable<std::optional<StreamItem>> next() override { return read(nullptr); }
    boost::asio::awaitable<std::optional<StreamItem>> next(StreamTaker& taker) override { return read(&taker); }

private:
    boost::asio::awaitable<std::optional<StreamItem>> read(StreamTaker* taker) {
        for (;;) {
            if (taken_ < ready_.size()) {
                std::optional<StreamItem> item(std::move(ready_[taken_++]));
                if (taken_ == ready_.size()) {
                    ready_.clear();  // its room is kept for the next piece's items
                    taken_ = 0;
                }
                called_ = false;  // the reader is back
                co_return item;
            }
            if (std::exchange(called_, false)) co_return std::nullopt;
            if (ended_) co_return std::nullopt;
            auto piece = response_.body.try_recv();
            if (!piece) {
                if (taker != nullptr) {
                    taker_ = taker;
                    piece = co_await response_.body.recv(*this);
                    taker_ = nullptr;
                } else {
                    piece = co_await response_.body.recv();
                }
            }
            if (!piece) {
                reader_.end();
                end();
            } else if (auto* bytes = std::get_if<http::BodyBytes>(&*piece)) {
                reader_.feed(bytes->data);  // after "[DONE]" the rest is ignored
                response_.body.reuse(std::move(bytes->data));
                if (reader_.stopped()) {
                    if (!reader_.failed()) response_.discard_rest(kRestBytes, kRestWait);
                    end();
                }
            } else if (auto* err = std::get_if<http::BodyError>(&*piece)) {
                reader_.fail(err->message);
                end();
            } else {
                // The body ended: an answer without its finish is an error;
                // pending tool calls are dropped.
                reader_.end();
                end();
            }
        }
    }

    // Bytes that came while the reader waits, on its thread: parsed here,
    // their items offered to its taker. It is called for what the taker
    // leaves, for its own call, and for the end of the answer.
    bool take(std::string_view bytes) override {
        reader_.feed(bytes);
        if (reader_.stopped()) return false;
        while (taken_ < ready_.size()) {
            const StreamTaker::Took took = taker_->take(ready_[taken_]);
            if (took == StreamTaker::Took::No) return false;
            reuse_text(ready_[taken_]);
            ++taken_;
            if (took == StreamTaker::Took::YesCall) {
                called_ = true;
                break;
            }
        }
        if (taken_ == ready_.size()) {
            ready_.clear();
            taken_ = 0;
        }
        return !called_;
    }

    void end() {
        ended_ = true;
        response_.body = {};
    }

    // A piece's text the taker is done with serves the next piece's.
    void reuse_text(StreamItem& item) {
        auto* event = std::get_if<StreamEvent>(&item);
        if (auto* token = event ? std::get_if<stream_event::Token>(event) : nullptr)
            reader_.reuse(std::move(token->text));
    }

    http::StreamedResponse response_;
    // The items read and not given yet, from ready_[taken_] on.
    std::vector<StreamItem> ready_;
    std::size_t taken_ = 0;
    openai::StreamReader reader_;
    StreamTaker* taker_ = nullptr;  // while the reader waits with one
    bool called_ = false;           // the taker called for its reader
    bool ended_ = false;
};

}  // namespace

namespace {

// The model's streams are read over the HTTP client's own connections where they may be.
http::ClientOptions with_own_connections(http::ClientOptions options) {
    options.own_connections = true;
    return options;
}

}  // namespace

OpenAiProvider::OpenAiProvider(std::string api_key, std::string base_url, std::string model,
                               http::ClientOptions client_options, AnswerSettings answers)
    : api_key_(trim_ascii(std::move(api_key))),
      base_url_(std::move(base_url)),
      model_(trim_ascii(std::move(model))),
      client_(with_own_connections(std::move(client_options))),
      answers_(answers) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::optional<WrittenHistory> OpenAiProvider::write_history(std::span<const Message> lead,
                                                            std::span<const Message> history) const {
    WrittenHistory written;
    written.text.reserve(8 + openai::wire_estimate(lead) + openai::wire_estimate(history));
    openai::append_messages_wire(written.text, lead, history);
    written.count = lead.size() + history.size();
    return written;
}

std::optional<WrittenHistory> OpenAiProvider::write_context(std::span<const Message> lead, Context& context) const {
    static constexpr char kFormat = 0;  // this provider's form of a message
    const std::string_view kept = context.written_messages(&kFormat, &openai::append_message_wire);
    WrittenHistory written;
    written.text.reserve(2 + openai::wire_estimate(lead) + kept.size());
    written.text += '[';
    for (const auto& m : lead) {
        if (written.text.size() > 1) written.text += ',';
        openai::append_message_wire(written.text, m);
    }
    if (written.text.size() > 1 && !kept.empty()) written.text += ',';
    written.text += kept;
    written.text += ']';
    written.count = lead.size() + context.messages.size();
    return written;
}

boost::asio::awaitable<Result<StreamReceiver, InferenceError>> OpenAiProvider::complete(InferenceRequest request) {
    const std::string model = request.model.empty() ? model_ : request.model;
    const std::string url = base_url_ + "/chat/completions";
    const bool deepseek = base_url_.find("deepseek") != std::string::npos;
    log::debug(kProviderLogTarget, "streaming inference",
               {{"url", url},
                {"model", model},
                {"msg_count", request.written ? request.written->count : request.messages.size()}});

    auto ex = co_await boost::asio::this_coro::executor;
    using Clock = std::chrono::steady_clock;
    for (int attempt = 1;; ++attempt) {
        // Each attempt's request goes with its transfer: a later attempt has it made again.
        http::Request http_request;
        http_request.method = "POST";
        http_request.url = url;
        http_request.headers = {{"Authorization", "Bearer " + api_key_}, {"Content-Type", "application/json"}};
        http_request.body = openai::request_body(request, model, deepseek, answers_.stream_usage);
        const std::uint64_t request_bytes = http_request.body.size();
        if (request.deadline) {
            // Each attempt gets what is left of the call, at most its usual limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - Clock::now());
            if (left.count() <= 0) co_return Err{InferenceError::provider("HTTP error: the call's time limit has passed")};
            http_request.timeout = std::min(left, client_.options().timeout);
        }
        auto sent = co_await client_.send(std::move(http_request));
        if (!sent.ok()) {
            auto delay = std::chrono::milliseconds(500 * attempt);
            const bool fits = !request.deadline || Clock::now() + delay < *request.deadline;
            if (attempt >= 3 || !fits) co_return Err{InferenceError::provider("HTTP error: " + sent.error())};
            log::warn(kProviderLogTarget, "inference request failed at transport level, retrying",
                      {{"attempt", attempt}, {"error", sent.error()}, {"delay_ms", delay.count()}});
            boost::asio::steady_timer timer(ex, delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
            continue;
        }
        auto& response = sent.value();
        if (response.status < 200 || response.status > 299) {
            // An error answer is a short text: a provider that sends more
            // costs this call a bounded read, never the server's memory.
            std::string body = co_await response.read_at_most(kErrorBodyBytes);
            if (response.status == 401 || response.status == 403) co_return Err{InferenceError::auth_failed()};
            auto error = response.status == 429
                             ? InferenceError::rate_limited()
                             : InferenceError::provider("HTTP " + std::to_string(response.status) + " " +
                                                        http::reason_phrase(response.status) + ": " + body);
            if (response.status == 429 || response.status == 503)
                if (auto wait = http::retry_after_wait(response.headers, platform::utc_now()))
                    error = std::move(error).with_retry_after(*wait);
            co_return Err{std::move(error)};
        }
        const openai::ReaderOptions reading{answers_.max_line_bytes, answers_.think_tags, request_bytes};
        co_return StreamReceiver(std::make_unique<BodyStream>(std::move(response), reading));
    }
}

}  // namespace corvane

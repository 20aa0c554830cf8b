#include "corvane/provider/openai_provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "corvane/log/log.hpp"
#include "corvane/provider/openai_stream.hpp"

namespace corvane {
namespace openai {

nlohmann::json messages_wire_json(const std::vector<Message>& messages) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& m : messages) {
        nlohmann::json o = nlohmann::json::object();
        o["role"] = std::string(role_name(m.role));
        bool with_calls = m.role == Role::Assistant && m.tool_calls && !m.tool_calls->empty();
        if (with_calls) {
            if (!m.content.empty()) o["content"] = m.content;
            nlohmann::json calls = nlohmann::json::array();
            for (const auto& c : *m.tool_calls)
                calls.push_back({{"id", c.id},
                                 {"type", "function"},
                                 {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
            o["tool_calls"] = std::move(calls);
        } else {
            o["content"] = m.content;
        }
        if (m.tool_call_id) o["tool_call_id"] = *m.tool_call_id;
        arr.push_back(std::move(o));
    }
    return arr;
}

std::string request_body(const InferenceRequest& request, const std::string& model, bool deepseek) {
    // The unordered document type keeps object members sorted by name at every level.
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model;
    body["messages"] = messages_wire_json(request.messages);
    body["max_tokens"] = request.max_tokens;
    body["stream"] = true;
    if (request.temperature && std::isfinite(*request.temperature))
        body["temperature"] = static_cast<double>(*request.temperature);
    if (!request.tools.empty()) {
        nlohmann::json tools = nlohmann::json::array();
        for (const auto& t : request.tools) {
            nlohmann::json params = nlohmann::json::parse(to_json_text(t.parameters));
            tools.push_back({{"type", "function"},
                             {"function", {{"name", t.name}, {"description", t.description}, {"parameters", params}}}});
        }
        body["tools"] = std::move(tools);
    }
    if (deepseek) body["thinking"] = {{"type", "disabled"}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

boost::asio::awaitable<void> read_stream(async::UnboundedReceiver<http::BodyItem> body, StreamSender out) {
    openai::StreamReader reader([&out](StreamItem item) { out.send(std::move(item)); });
    for (;;) {
        auto item = co_await body.recv();
        if (!item) co_return;
        if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
            reader.feed(bytes->data);  // after a finish reason the rest is ignored
        } else if (auto* err = std::get_if<http::BodyError>(&*item)) {
            reader.fail(err->message);
            co_return;
        } else {
            co_return;  // the body ended: no usage, pending tool calls dropped
        }
        if (reader.stopped()) co_return;
    }
}

}  // namespace

OpenAiProvider::OpenAiProvider(std::string api_key, std::string base_url, std::string model,
                               http::ClientOptions client_options)
    : api_key_(trim_ascii(std::move(api_key))),
      base_url_(std::move(base_url)),
      model_(trim_ascii(std::move(model))),
      client_(std::move(client_options)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

boost::asio::awaitable<Result<StreamReceiver, InferenceError>> OpenAiProvider::complete(InferenceRequest request) {
    const std::string model = request.model.empty() ? model_ : request.model;
    const std::string url = base_url_ + "/chat/completions";
    const bool deepseek = base_url_.find("deepseek") != std::string::npos;
    http::Request http_request;
    http_request.method = "POST";
    http_request.url = url;
    http_request.headers = {{"Authorization", "Bearer " + api_key_}, {"Content-Type", "application/json"}};
    http_request.body = openai::request_body(request, model, deepseek);
    log::debug(kProviderLogTarget, "streaming inference",
               {{"url", url}, {"model", model}, {"msg_count", request.messages.size()}});

    auto ex = co_await boost::asio::this_coro::executor;
    for (int attempt = 1;; ++attempt) {
        auto sent = co_await client_.send(http_request);
        if (!sent.ok()) {
            if (attempt >= 3) co_return Err{InferenceError::provider("HTTP error: " + sent.error())};
            auto delay = std::chrono::milliseconds(500 * attempt);
            log::warn(kProviderLogTarget, "inference request failed at transport level, retrying",
                      {{"attempt", attempt}, {"error", sent.error()}, {"delay_ms", delay.count()}});
            boost::asio::steady_timer timer(ex, delay);
            co_await timer.async_wait(boost::asio::use_awaitable);
            continue;
        }
        auto& response = sent.value();
        if (response.status < 200 || response.status > 299) {
            std::string body = co_await response.read_all();
            if (response.status == 401 || response.status == 403) co_return Err{InferenceError::auth_failed()};
            if (response.status == 429) co_return Err{InferenceError::rate_limited()};
            co_return Err{InferenceError::provider("HTTP " + std::to_string(response.status) + " " +
                                                   http::reason_phrase(response.status) + ": " + body)};
        }
        auto [tx, rx] = async::make_unbounded<StreamItem>();
        boost::asio::co_spawn(ex, read_stream(std::move(response.body), std::move(tx)), boost::asio::detached);
        co_return std::move(rx);
    }
}

}  // namespace corvane

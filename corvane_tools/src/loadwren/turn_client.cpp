#include "loadwren/turn_client.hpp"

#include <cstdio>
#include <limits>
#include <variant>

#include "corvane/http/client.hpp"
#include "corvane/util/json.hpp"

namespace loadwren {

namespace asio = boost::asio;
using corvane::Err;
using corvane::Json;

void trace_to_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string turn_request_body(const std::vector<Json>& messages, const std::string& model,
                              const std::string& session_id) {
    Json body = Json::object();
    body["messages"] = Json(messages);
    body["model"] = model;
    body["session"] = session_id;
    body["stream"] = true;
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string status_text(int status) { return std::to_string(status) + " " + corvane::http::reason_phrase(status); }

// The client's time limit in milliseconds, held below what its transfer
// option can take.
std::chrono::milliseconds client_limit(std::chrono::seconds timeout) {
    constexpr auto most = std::chrono::milliseconds(std::numeric_limits<int>::max());
    if (timeout >= std::chrono::duration_cast<std::chrono::seconds>(most)) return most;
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
}

}  // namespace

asio::awaitable<corvane::Result<TurnAnswer, TurnError>> run_turn(std::chrono::seconds timeout, std::string base_url,
                                                                 std::string model, std::string session_id,
                                                                 const std::vector<Json>& messages, TraceSink trace) {
    const auto started = std::chrono::steady_clock::now();
    corvane::http::ClientOptions options;
    options.timeout = client_limit(timeout);
    corvane::http::Client client(options);

    const std::string url = base_url + "/v1/chat/completions";
    corvane::http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = turn_request_body(messages, model, session_id);
    trace("  [http] POST " + url + " session=" + session_id);

    auto response = co_await client.send(std::move(request));
    if (!response) co_return Err{TurnError{"POST " + url + ": " + response.error()}};
    trace("  [http] status=" + status_text(response->status) + " reading stream...");
    if (response->status < 200 || response->status > 299) co_return Err{TurnError{"HTTP " + status_text(response->status)}};

    TurnStream stream(std::move(trace));
    for (;;) {
        auto item = co_await response->body.recv();
        if (!item) break;
        if (auto* bytes = std::get_if<corvane::http::BodyBytes>(&*item)) {
            if (stream.feed(bytes->data)) co_return stream.finish_done();
            continue;
        }
        if (auto* failure = std::get_if<corvane::http::BodyError>(&*item)) {
            // The client's own time limit ends the transfer no earlier than
            // the turn's, which began before it.
            if (options.timeout > std::chrono::milliseconds::zero() &&
                std::chrono::steady_clock::now() - started >= options.timeout)
                co_return Err{TurnError{"timeout", true}};
            co_return Err{TurnError{"stream: " + failure->message}};
        }
        break;  // the end of the body
    }
    co_return stream.finish_estimate(messages);
}

}  // namespace loadwren

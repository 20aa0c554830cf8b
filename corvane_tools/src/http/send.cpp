#include "corvane_tools/http/send.hpp"

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/tool_reach.hpp"

namespace corvane::tools::http {

boost::asio::awaitable<Result<corvane::http::StreamedResponse, SendError>> send(const corvane::http::Client& client,
                                                                               corvane::http::Request request, Aim aim) {
    auto sent = co_await corvane::http::send_guarded(client, std::move(request), tool_reach()->addresses,
                                                     aim == Aim::operators);
    if (!sent) {
        // 400 and 403 are the guard's own answers about the address; the rest
        // (resolution, the exchange) may pass another time.
        const bool refused = sent.error().status == 400 || sent.error().status == 403;
        co_return Err{SendError{sent.error().text(), refused}};
    }
    co_return std::move(*sent);
}

boost::asio::awaitable<Result<ToolBody, std::string>> read_body(corvane::http::StreamedResponse& response) {
    const std::uint64_t limit = tool_reach()->max_body_bytes;
    ToolBody body;
    for (;;) {
        auto item = co_await response.body.recv();
        if (!item) break;
        if (auto* bytes = std::get_if<corvane::http::BodyBytes>(&*item)) {
            if (limit != 0 && body.bytes.size() + bytes->data.size() > limit) {
                body.bytes.append(bytes->data, 0, static_cast<std::size_t>(limit - body.bytes.size()));
                body.cut = true;
                response.body = {};  // ends the transfer
                break;
            }
            body.bytes += bytes->data;
        } else if (auto* error = std::get_if<corvane::http::BodyError>(&*item)) {
            co_return Err{error->message};
        } else {
            break;
        }
    }
    co_return body;
}

std::string cut_note() {
    return "response cut at " + std::to_string(tool_reach()->max_body_bytes) +
           " bytes (tools.max_body_bytes); the rest was not read";
}

}  // namespace corvane::tools::http

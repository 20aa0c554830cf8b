#include "corvane_tools/http/send.hpp"

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/tool_reach.hpp"

namespace corvane::tools::http {

boost::asio::awaitable<Result<corvane::http::StreamedResponse, SendError>> send(const corvane::http::Client& client,
                                                                               corvane::http::Request request,
                                                                               bool guarded) {
    if (!guarded) {
        auto sent = co_await client.send(std::move(request));
        if (!sent) co_return Err{SendError{std::move(sent.error()), false}};
        co_return std::move(*sent);
    }
    auto sent = co_await corvane::http::send_guarded(client, std::move(request), tool_reach()->addresses);
    if (!sent) {
        // 400 and 403 are the guard's own answers about the address; the rest
        // (resolution, the exchange) may pass another time.
        const bool refused = sent.error().status == 400 || sent.error().status == 403;
        co_return Err{SendError{sent.error().text(), refused}};
    }
    co_return std::move(*sent);
}

}  // namespace corvane::tools::http

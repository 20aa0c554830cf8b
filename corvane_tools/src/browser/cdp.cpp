/*
 * Sends commands to a browser as JSON over a WebSocket and waits for the answers.
 * CdpConnection::connect opens the socket, cdp_call sends one request under a fresh id and races
 * read_reply against a timer, and evaluate uses cdp_call to run a script in the page. Calls on one
 * connection have to follow one another, since read_reply drops messages that don't carry its own
 * id.
 */
#include "corvane_tools/browser/cdp.hpp"
#include "corvane/util/json_parse.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>


namespace corvane::tools::browser {

namespace asio = boost::asio;

namespace {

// The reply to request `id`: the first text message that is an object whose
// `id` is that number, written as a plain non-negative integer.
asio::awaitable<Result<Json, std::string>> read_reply(CdpConnection& connection, std::uint64_t id) {
    // Binary messages, events without an id and replies to other requests are passed over. A
    // closed socket or text that isn't JSON ends the wait with an error.
    for (;;) {
        auto message = co_await connection.socket().read();
        if (!message) co_return Err{"cdp read: " + message.error()};
        if (!*message) co_return Err{std::string("cdp websocket closed")};
        if (!(*message)->text) continue;
        auto read = read_json((*message)->data);
        if (!read) co_return Err{"cdp parse: " + read.error().message};
        Json& value = *read;
        if (!value.is_object()) continue;
        auto found = value.find("id");
        if (found == value.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() != id) continue;
        co_return std::move(value);
    }
}

}  // namespace

// Adding 1000 keeps the leading zeros of the fraction: 1050 ms has a rest of 50, which gives
// "050", then "05", and so "1.05". 1500 gives "1.5" and 30000 gives "30". The trimming stops in
// time because the rest isn't zero.
std::string seconds_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    std::string text = std::to_string(ms / 1000);
    if (const auto rest = ms % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// reply_wait doesn't limit the connection attempt, which has its own ten seconds; it is kept for
// the calls made later.
asio::awaitable<Result<CdpConnection, std::string>> CdpConnection::connect(std::string url,
                                                                           std::chrono::milliseconds reply_wait) {
    http::WebSocketOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    auto socket = co_await http::WebSocketClient::connect(co_await asio::this_coro::executor, url, options);
    if (!socket) co_return Err{socket.error()};
    co_return CdpConnection(std::move(*socket), reply_wait);
}

asio::awaitable<Result<Json, std::string>> cdp_call(CdpConnection& connection, std::string_view method, Json params) {
    using namespace asio::experimental::awaitable_operators;
    const std::uint64_t id = connection.take_id();
    Json request = Json::object();
    request["id"] = id;
    request["method"] = method;
    request["params"] = std::move(params);
    if (auto sent = co_await connection.socket().send_text(to_json_text(request)); !sent)
        co_return Err{"cdp send: " + sent.error()};

    // Started after the send, so the time spent sending doesn't count towards the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, connection.reply_wait());
    // Whichever finishes first cancels the other; index 1 means the timer won. A read error comes
    // back as a value, so it ends the race at once instead of waiting for the timer.
    auto first = co_await (read_reply(connection, id) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
        // The read was broken off and the reply may still arrive later, so the connection records
        // the timeout.
        connection.mark_timed_out();
        co_return Err{"cdp timeout: " + std::string(method) + " gave no reply within " +
                      seconds_text(connection.reply_wait()) + "s"};
    }
    auto reply = std::get<0>(std::move(first));
    if (!reply) co_return Err{reply.error()};
    // A reply with an error member is a failure even when it has no usable message; the text is
    // then "unknown".
    if (auto error = reply->find("error"); error != reply->end()) {
        std::string message = "unknown";
        if (error->is_object()) {
            auto text = error->find("message");
            if (text != error->end() && text->is_string()) message = text->get<std::string>();
        }
        co_return Err{"CDP " + std::string(method) + ": " + message};
    }
    if (auto result = reply->find("result"); result != reply->end()) co_return std::move(*result);
    // A reply with neither error nor result counts as success with null.
    co_return Json(nullptr);
}

asio::awaitable<Result<Json, std::string>> evaluate(CdpConnection& connection, std::string_view expression) {
    Json params = Json::object();
    params["expression"] = expression;
    // Asks for the value itself as JSON instead of a handle to an object in the page; awaitPromise
    // below makes the browser wait for a promise to settle first.
    params["returnByValue"] = true;
    params["awaitPromise"] = true;
    auto result = co_await cdp_call(connection, "Runtime.evaluate", std::move(params));
    if (!result) co_return Err{result.error()};
    // A script that throws still gets a normal reply, so cdp_call succeeds and the exception has
    // to be looked for here.
    if (result->is_object() && result->contains("exceptionDetails")) {
        const Json& details = (*result)["exceptionDetails"];
        const Json::json_pointer where("/exception/description");
        // The path is tested before at(), which throws when it is missing.
        if (details.is_object() && details.contains(where) && details.at(where).is_string())
            co_return Err{"page script error: " + details.at(where).get<std::string>()};
        co_return Err{std::string("page script error: page script threw an exception")};
    }
    // A script that yields undefined has no value member, so the caller gets null.
    const Json::json_pointer value("/result/value");
    if (result->is_object() && result->contains(value)) co_return result->at(value);
    co_return Json(nullptr);
}

}  // namespace corvane::tools::browser

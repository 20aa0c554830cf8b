#pragma once
// What a test of the HTTP client compares of a response: its status and
// body, read piece by piece to its end, then "|error:" and the body's failure
// when it failed.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "corvane/http/client.hpp"

namespace corvane::testkit {

inline boost::asio::awaitable<std::string> status_and_body(http::StreamedResponse& response) {
    std::string out = std::to_string(response.status) + " ";
    for (;;) {
        auto item = co_await response.body.recv();
        if (!item) break;
        if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
            out += bytes->data;
            continue;
        }
        if (auto* failure = std::get_if<http::BodyError>(&*item)) out += "|error:" + failure->message;
        break;
    }
    co_return out;
}

}  // namespace corvane::testkit

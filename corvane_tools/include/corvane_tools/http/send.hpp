#pragma once
// How a tool sends a request: straight through its client when the operator
// fixed the host (a tool file's base_url, its feeds, a URL template whose
// host is literal), through the address guard with the server's rules when
// the call's arguments chose it (corvane/http/address_guard.hpp).
#include <boost/asio/awaitable.hpp>
#include <string>

#include "corvane/http/client.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::http {

struct SendError {
    std::string message;   // the client's text, or the guard's naming the address and its range
    bool refused = false;  // the guard refused the address: trying again changes nothing
};

// The response head, or why there is none.
boost::asio::awaitable<Result<corvane::http::StreamedResponse, SendError>> send(const corvane::http::Client& client,
                                                                               corvane::http::Request request,
                                                                               bool guarded);

// A response body as a tool reads it.
struct ToolBody {
    std::string bytes;
    bool cut = false;  // the body went on past the limit: the rest was not read
};

// Reads the body; when the call chose the address (`guarded`), at most the
// server's limit for such fetches (ToolReach::max_body_bytes), ending the
// transfer there. The error is the client's message.
boost::asio::awaitable<Result<ToolBody, std::string>> read_body(corvane::http::StreamedResponse& response,
                                                               bool guarded);

// What a result says of a body cut at the limit: "response cut at N bytes
// (tools.max_body_bytes); the rest was not read".
std::string cut_note();

}  // namespace corvane::tools::http

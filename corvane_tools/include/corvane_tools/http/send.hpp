#pragma once
// How a tool sends a request: through the address guard with the server's
// rules (corvane/http/address_guard.hpp) whoever chose the address. When the
// operator fixed the host (a tool file's base_url, its feeds, a URL template
// whose host is literal) the first address is the operator's and goes
// unchecked; every redirect after it is checked like an address a call
// chose. Every body is read up to the server's limit.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "corvane/http/client.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::http {

// Who chose the address of a request.
enum class Aim {
    chosen,     // the call's arguments: every hop is checked
    operators,  // the operator's tool file: the first hop is not, every later one is
};

struct SendError {
    std::string message;   // the client's text, or the guard's naming the address and its range
    bool refused = false;  // the guard refused the address: trying again changes nothing
};

// The response head, or why there is none.
boost::asio::awaitable<Result<corvane::http::StreamedResponse, SendError>> send(const corvane::http::Client& client,
                                                                               corvane::http::Request request, Aim aim);

// A response body as a tool reads it.
struct ToolBody {
    std::string bytes;
    bool cut = false;  // the body went on past the limit: the rest was not read
};

// Reads the body, at most the server's limit for tools' fetches
// (ToolReach::max_body_bytes), ending the transfer there. The error is the
// client's message.
boost::asio::awaitable<Result<ToolBody, std::string>> read_body(corvane::http::StreamedResponse& response);

// What a result says of a body cut at the limit: "response cut at N bytes
// (tools.max_body_bytes); the rest was not read".
std::string cut_note();

}  // namespace corvane::tools::http

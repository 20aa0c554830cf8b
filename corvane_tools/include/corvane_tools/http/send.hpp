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

}  // namespace corvane::tools::http

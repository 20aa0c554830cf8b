#pragma once
// POST /v1/continuations.
#include <boost/asio/awaitable.hpp>

#include "brenlow/chat/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::chat {

// 200 {"blocks": [...]}, 404 {"error": "unknown continuation"}, or 400 with
// the kernel's error text.
boost::asio::awaitable<listener::HttpResponse> continuations(std::shared_ptr<const chat::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::chat

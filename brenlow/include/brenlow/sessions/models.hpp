#pragma once
// GET /v1/models: the names a chat client may address.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/server/router.hpp"
#include "brenlow/sessions/services.hpp"

namespace brenlow::sessions {

boost::asio::awaitable<listener::HttpResponse> list_models(std::shared_ptr<const Services> services,
                                                         server::RequestContext& ctx);

}  // namespace brenlow::sessions

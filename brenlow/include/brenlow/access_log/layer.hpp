#pragma once
// The router's outermost layer: records every request routed or answered by
// the fallback in the access log.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/access_log/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::access_log {

boost::asio::awaitable<listener::HttpResponse> access_log_layer(std::shared_ptr<const Services> services,
                                                              server::RequestContext& ctx,
                                                              const server::RouteHandler& next);

}  // namespace brenlow::access_log

/*
 * Wraps a route handler to log the request it answers. The request's facts are gathered before the
 * handler runs, the status and route info after it, and the entry is recorded before the response
 * goes back. Without an enabled log the handler simply runs.
 */
#include "brenlow/access_log/layer.hpp"

#include "brenlow/access_log/access_log.hpp"

namespace brenlow::access_log {

boost::asio::awaitable<listener::HttpResponse> access_log_layer(std::shared_ptr<const Services> services,
                                                              server::RequestContext& ctx,
                                                              const server::RouteHandler& next) {
    const auto& log = services->access_log;
    if (!log || !log->enabled()) co_return co_await next(ctx);
    std::string_view method(ctx.request.method_string().data(), ctx.request.method_string().size());
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    // Stays empty when the client is not known, so that an unset address is not logged as the
    // peer's.
    std::optional<boost::asio::ip::address> peer;
    if (ctx.client.known) peer = ctx.client.address;
    auto facts = access_log::request_facts(method, target, ctx.request.base(), peer, services->admin_tokens,
                                                  *services->login_sessions);
    listener::HttpResponse res = co_await next(ctx);
    auto entry = access_log::finish_entry(std::move(facts), static_cast<unsigned>(res.status), ctx.route_info);
    co_await log->record(std::move(entry));
    co_return res;
}

}  // namespace brenlow::access_log

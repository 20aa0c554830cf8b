#include "brenlow/identity/login_routes.hpp"

#include "brenlow/identity/login.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/user_registry.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::identity {

using boost::asio::awaitable;
using listener::HttpResponse;
using server::RequestContext;
using server::to_response;

// Wrong passwords are throttled per client address (the socket's peer: the
// forwarding headers are the client's to choose).
awaitable<HttpResponse> admin_login_route(std::shared_ptr<const Access> access, RequestContext& ctx) {
    auto& throttle = *access->login_throttle;
    const std::string address = ctx.connection.peer.address().to_string();
    if (auto wait = throttle.wait_for(address); wait > corvane::platform::MonoDuration::zero())
        co_return to_response(identity::login_throttled(wait));
    auto body = server::read_body<corvane::api::LoginRequest>(ctx);
    if (!body) co_return body.error();
    server::HandlerReply reply = identity::admin_login(*access->login_sessions, access->users, *body);
    if (reply.status == 200) throttle.succeeded(address);
    if (reply.status == 401) throttle.failed(address);
    co_return to_response(std::move(reply));
}

awaitable<HttpResponse> logout_route(std::shared_ptr<const Access> access, RequestContext& ctx) {
    co_return to_response(identity::logout(*access->login_sessions, ctx.request.base()));
}

awaitable<HttpResponse> user_ticket(std::shared_ptr<const Services> services, RequestContext& ctx) {
    auto body = server::read_json_value(ctx);
    if (!body) co_return body.error();
    auto registry = services->user_registry;
    identity::IdentityExists exists = [registry](const std::string& id) -> corvane::Result<bool> {
        if (!registry) return corvane::Err{std::string("no user registry")};
        return registry->identity_exists(id);
    };
    server::Headers headers = ctx.request.base();
    corvane::Json value = std::move(*body);
    auto issue = [services, headers, value, exists] {
        return identity::issue_user_ticket(services->web_user_secret, headers, value, exists);
    };
    server::HandlerReply reply = co_await server::run_blocking(std::move(issue));
    co_return to_response(reply);
}

}  // namespace brenlow::identity

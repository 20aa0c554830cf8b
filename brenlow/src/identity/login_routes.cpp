/*
 * Connects the login, logout and user ticket requests to the code that answers them. A login
 * passes the throttle first, then waits for a permit, and then has its password checked off the
 * coroutine by run_blocking; a success is reported back to the throttle. The shared pointers to
 * Access and Services are captured by the blocking jobs, which keeps the state alive while they
 * run.
 */
#include "brenlow/identity/login_routes.hpp"

#include "brenlow/identity/login.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/user_registry.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/text.hpp"
#include "brenlow/identity/login_throttle.hpp"
#include "corvane/async/fair_semaphore.hpp"

namespace brenlow::identity {

using boost::asio::awaitable;
using listener::HttpResponse;
using server::RequestContext;
using server::to_response;

namespace {

std::string_view limit_name(LoginThrottle::Limit limit) {
    return limit == LoginThrottle::Limit::Account ? "account" : "address";
}

}  // namespace

awaitable<HttpResponse> admin_login_route(std::shared_ptr<const Access> access, RequestContext& ctx) {
    auto body = server::read_body<corvane::api::LoginRequest>(ctx);
    if (!body) co_return body.error();
    const LoginClient client{ctx.client.address.to_string(), ctx.client.tls};
    LoginThrottle::Attempt attempt;
    const std::string name(corvane::util::trim_unicode(body->username));
    // The account is set just for a configured name. Made-up names thus create no account entries
    // in the throttle and count against the address alone.
    for (const auto& user : access->users)
        if (user.name == name) attempt.account = name;
    attempt.address = client.address;
    attempt.device = device_token(ctx.request.base());
    auto& throttle = *access->login_throttle;
    // begin books the attempt as a failure before the password is looked at, so parallel guesses
    // cannot all slip in under the limit. It comes before the permit, so a refused attempt costs
    // neither a wait nor a hash.
    const LoginThrottle::Verdict verdict = throttle.begin(attempt);
    if (!verdict.heard()) {
        corvane::log::warn(kLoginLogTarget, "login refused: too many failed logins",
                           {{"address", client.address}, {"username", logged_name(name)},
                            {"limit", std::string(limit_name(verdict.limit))}});
        co_return to_response(identity::login_throttled(verdict.wait));
    }
    // Password hashing is slow and memory-hungry by design; the permits bound how many checks run
    // at once.
    auto permit = co_await access->password_checks->acquire();
    // body is moved from here on. The attempt holds its own copy of the name, which succeeded
    // still needs.
    auto check = [access, request = std::move(*body), client] {
        return identity::admin_login(*access->login_sessions, access->users, request, client);
    };
    server::HandlerReply reply = co_await server::run_blocking(std::move(check));
    permit.release();
    // After a 401 nothing is called: the failure booked by begin simply stands.
    if (reply.status == 200) {
        const std::string device = throttle.succeeded(attempt);
        // This adds a second set-cookie header beside the session cookie from admin_login.
        reply.headers.emplace_back("set-cookie", device_cookie(device, client.tls));
    }
    co_return to_response(std::move(reply));
}

awaitable<HttpResponse> logout_route(std::shared_ptr<const Access> access, RequestContext& ctx) {
    co_return to_response(identity::logout(*access->login_sessions, ctx.request.base(), ctx.client.tls));
}

awaitable<HttpResponse> user_ticket(std::shared_ptr<const Services> services, RequestContext& ctx) {
    if (!services->web_user_secret) co_return to_response(identity::user_ticket_not_configured());
    auto body = server::read_json_value(ctx);
    if (!body) co_return body.error();
    auto registry = services->user_registry;
    identity::IdentityExists exists = [registry](const std::string& id) -> corvane::Result<bool> {
        // Without a registry the answer is an error, not false, so "cannot tell" stays distinct
        // from "no such identity".
        if (!registry) return corvane::Err{std::string("no user registry")};
        return registry->identity_exists(id);
    };
    server::Headers headers = ctx.request.base();
    corvane::Json value = std::move(*body);
    // The job owns copies of the headers and the body and does not touch ctx from the blocking
    // thread.
    auto issue = [services, headers, value, exists] {
        return identity::issue_user_ticket(services->web_user_secret, headers, value, exists);
    };
    server::HandlerReply reply = co_await server::run_blocking(std::move(issue));
    co_return to_response(reply);
}

}  // namespace brenlow::identity

#include "brenlow/identity/login.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/api/response_bodies.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/log/log.hpp"
#include "corvane/kernel/pid.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::identity {
namespace {

struct LoginOk {
    bool ok = true;
    std::string username;
};

}  // namespace
}  // namespace brenlow::identity

namespace corvane::config {

template <>
struct Describe<brenlow::identity::LoginOk> {
    using T = brenlow::identity::LoginOk;
    static constexpr std::string_view name = "LoginOk";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(ok), CORVANE_FIELD(username)};
};

}  // namespace corvane::config

namespace brenlow::identity {

namespace log = corvane::log;

void LoginSessions::insert(std::string token, LoginSession session) {
    std::lock_guard lock(mu_);
    sessions_.insert_or_assign(std::move(token), std::move(session));
}

std::optional<std::string> LoginSessions::lookup(std::string_view token, corvane::platform::MonoInstant now) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(token));
    if (it == sessions_.end()) return std::nullopt;
    if (now >= it->second.expires_at) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second.username;
}

void LoginSessions::remove(std::string_view token) {
    std::lock_guard lock(mu_);
    sessions_.erase(std::string(token));
}

std::size_t LoginSessions::size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

std::string new_session_token() {
    std::string token;
    for (char c : corvane::Uuid::new_v4().hyphenated())
        if (c != '-') token.push_back(c);
    return token;
}

std::string create_login_session(LoginSessions& sessions, const std::string& username) {
    std::string token = new_session_token();
    sessions.insert(token, LoginSession{username, corvane::platform::mono_now() + kSessionLifetime});
    return token;
}

std::optional<std::string> lookup_login_session(LoginSessions& sessions, std::string_view token) {
    return sessions.lookup(token, corvane::platform::mono_now());
}

void remove_login_session(LoginSessions& sessions, std::string_view token) { sessions.remove(token); }

std::string login_cookie(std::string_view token) {
    return std::string(kSessionCookie) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
           std::to_string(kSessionLifetime.count());
}

std::string logout_cookie() { return std::string(kSessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0"; }

server::HandlerReply admin_login(LoginSessions& sessions, const std::vector<identity::LoginUser>& users,
                         const corvane::api::LoginRequest& request) {
    const std::string name(corvane::util::trim_unicode(request.username));
    const identity::LoginUser* match = nullptr;
    if (!name.empty()) {
        for (const auto& user : users) {
            // Every entry's password is compared, so the time taken does not
            // tell which names exist.
            const bool password_ok = secrets_equal(user.password, request.password);
            if (match == nullptr && user.name == name && password_ok && !request.password.empty()) match = &user;
        }
    }
    server::HandlerReply reply;
    if (match == nullptr) {
        log::warn(kLoginLogTarget, "failed admin login", {{"username", name}});
        reply.status = 401;
        reply.body = server::authentication_error_body(401, "invalid username or password");
        return reply;
    }
    const std::string token = create_login_session(sessions, name);
    log::info(kLoginLogTarget, "admin login", {{"username", name}});
    reply.headers.emplace_back("set-cookie", login_cookie(token));
    reply.body = corvane::config::json_text(LoginOk{true, name});
    return reply;
}

server::HandlerReply login_throttled(corvane::platform::MonoDuration wait) {
    const auto whole = std::chrono::ceil<std::chrono::seconds>(wait);
    server::HandlerReply reply;
    reply.status = 429;
    reply.headers.emplace_back("retry-after", std::to_string(std::max<std::int64_t>(whole.count(), 1)));
    reply.body = server::authentication_error_body(429, "too many failed logins; try again later");
    return reply;
}

server::HandlerReply logout(LoginSessions& sessions, const server::Headers& headers) {
    if (auto token = server::session_cookie_token(headers, kSessionCookie)) remove_login_session(sessions, *token);
    server::HandlerReply reply;
    reply.headers.emplace_back("set-cookie", logout_cookie());
    reply.body = corvane::config::json_text(corvane::api::OkResponse{});
    return reply;
}

}  // namespace brenlow::identity

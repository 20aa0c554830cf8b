/*
 * Keeps the admin console's login sessions in memory and builds the replies and cookies around
 * them. A correct password makes admin_login store a random token with the user's name and hand
 * the token out as a cookie; later requests turn that cookie back into a name through lookup, and
 * logout drops it. One mutex guards the session table. A second, longer-named device cookie
 * carries a token of the same form, which the login throttle uses to recognise a returning
 * browser.
 */
#include "brenlow/identity/login.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "brenlow/server/ok_body.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::identity {
namespace {

struct LoginOk {
    bool ok = true;
    std::string username;
};

}  // namespace
}  // namespace brenlow::identity

namespace corvane::config {

// The specialization has to stand in corvane::config and before the first json_text of a LoginOk,
// which is why the namespace above is closed and opened again.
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
    // The end is exclusive: a session looked up exactly at expires_at is already over. An expired
    // entry is dropped here, on its first lookup after the end.
    if (now >= it->second.expires_at) {
        sessions_.erase(it);
        return std::nullopt;
    }
    // The name is returned as a copy, since the entry may be erased by another thread once the
    // lock is gone.
    return it->second.username;
}

void LoginSessions::remove(std::string_view token) {
    std::lock_guard lock(mu_);
    sessions_.erase(std::string(token));
}

// Counts the entries held, which may include expired sessions that have not been looked up since
// they ended.
std::size_t LoginSessions::size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

std::string new_session_token() {
    std::string token;
    // A hyphenated UUID has 36 characters; without its four hyphens 32 hex digits remain, the
    // length token_form asks for.
    for (char c : corvane::Uuid::new_v4().hyphenated())
        if (c != '-') token.push_back(c);
    return token;
}

std::string create_login_session(LoginSessions& sessions, const std::string& username) {
    std::string token = new_session_token();
    // The expiry is set on the monotonic clock, and lookup_login_session must read the same one. A
    // change of the wall clock therefore neither ends nor extends a session.
    sessions.insert(token, LoginSession{username, corvane::platform::mono_now() + kSessionLifetime});
    return token;
}

std::optional<std::string> lookup_login_session(LoginSessions& sessions, std::string_view token) {
    return sessions.lookup(token, corvane::platform::mono_now());
}

void remove_login_session(LoginSessions& sessions, std::string_view token) { sessions.remove(token); }

namespace {

std::string with_secure(std::string cookie, bool secure) {
    if (secure) cookie += "; Secure";
    return cookie;
}

// Accepts the shape new_session_token produces: 32 lower-case hex digits. A device token from a
// request can end up in a set-cookie header again, so no other character may get through.
bool token_form(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string login_cookie(std::string_view token, bool secure) {
    // Max-Age is read as seconds by browsers, so kSessionLifetime has to count in seconds; the
    // same holds for kDeviceLifetime below.
    return with_secure(std::string(kSessionCookie) + "=" + std::string(token) +
                           "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(kSessionLifetime.count()),
                       secure);
}

std::string logout_cookie(bool secure) {
    // Name and path must equal those of login_cookie, or the browser would keep the old cookie
    // beside this one. Max-Age=0 makes it discard the cookie at once.
    return with_secure(std::string(kSessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0", secure);
}

std::string device_cookie(std::string_view token, bool secure) {
    // With Path=/login the browser sends this cookie to the login path and what lies below it, not
    // with other requests.
    return with_secure(std::string(kDeviceCookie) + "=" + std::string(token) +
                           "; HttpOnly; SameSite=Strict; Path=/login; Max-Age=" + std::to_string(kDeviceLifetime.count()),
                       secure);
}

std::optional<std::string> device_token(const server::Headers& headers) {
    auto token = server::session_cookie_token(headers, kDeviceCookie);
    if (!token || !token_form(*token)) return std::nullopt;
    return token;
}

std::string logged_name(std::string_view name) {
    return corvane::util::debug_quote(corvane::util::utf8_prefix(name, 64));
}

server::HandlerReply admin_login(LoginSessions& sessions, const std::vector<identity::LoginUser>& users,
                         const corvane::api::LoginRequest& request, const LoginClient& client) {
    const std::string name(corvane::util::trim_unicode(request.username));
    // The name is trimmed but the password is passed on exactly as typed, since blanks may belong
    // to it. An empty name fails without a search.
    const identity::LoginUser* match = name.empty() ? nullptr : match_web_user(users, name, request.password);
    server::HandlerReply reply;
    if (match == nullptr) {
        // The client's address first: what a log watcher (fail2ban) reads.
        log::warn(kLoginLogTarget, "failed admin login", {{"address", client.address}, {"username", logged_name(name)}});
        // An unknown name and a wrong password get the same answer, so the reply does not tell
        // which names exist.
        reply.status = 401;
        reply.body = server::authentication_error_body(401, "invalid username or password");
        return reply;
    }
    const std::string token = create_login_session(sessions, name);
    log::info(kLoginLogTarget, "admin login", {{"username", name}, {"address", client.address}});
    reply.headers.emplace_back("set-cookie", login_cookie(token, client.tls));
    reply.body = corvane::config::json_text(LoginOk{true, name});
    return reply;
}

server::HandlerReply login_throttled(corvane::platform::MonoDuration wait) {
    const auto whole = std::chrono::ceil<std::chrono::seconds>(wait);
    server::HandlerReply reply;
    reply.status = 429;
    // Rounding up keeps a client from coming back too early: 1500 ms gives 2. A wait of zero still
    // gives 1.
    reply.headers.emplace_back("retry-after", std::to_string(std::max<std::int64_t>(whole.count(), 1)));
    reply.body = server::authentication_error_body(429, "too many failed logins; try again later");
    return reply;
}

server::HandlerReply logout(LoginSessions& sessions, const server::Headers& headers, bool secure) {
    // A missing or unknown session is no error: the reply is the same and the cookie is cleared
    // either way.
    if (auto token = server::session_cookie_token(headers, kSessionCookie)) remove_login_session(sessions, *token);
    server::HandlerReply reply;
    reply.headers.emplace_back("set-cookie", logout_cookie(secure));
    reply.body = corvane::config::json_text(server::OkResponse{});
    return reply;
}

}  // namespace brenlow::identity

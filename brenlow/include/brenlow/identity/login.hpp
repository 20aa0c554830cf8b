#pragma once
// Web login: the login page, POST /login and POST /logout, and the
// in-memory login sessions that the `corvane_session` cookie names.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/server/types.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::identity {

// A web-login user (auth.users) is a WebUser; admin tokens are AdminToken.
using LoginUser = WebUser;

inline constexpr std::string_view kLoginLogTarget = "brenlow::server_login";
inline constexpr std::string_view kSessionCookie = "corvane_session";
// A login session lives 12 hours from its creation and is never extended.
inline constexpr std::chrono::seconds kSessionLifetime{43200};
// The cookie that tells a browser which logged in before (the login limit
// lets it through an account's lock-out); sent to /login only, kept a year.
inline constexpr std::string_view kDeviceCookie = "corvane_device";
inline constexpr std::chrono::seconds kDeviceLifetime{31536000};

struct LoginSession {
    std::string username;
    corvane::platform::MonoInstant expires_at;  // live while now < expires_at
};

// The login sessions of the whole server, by token, behind a blocking mutex
// held for one insert, lookup or removal. In memory only.
class LoginSessions {
public:
    // Inserts under `token` (replacing an entry with the same token).
    void insert(std::string token, LoginSession session);
    // The username of a live session. An expired session is removed and gives nothing.
    std::optional<std::string> lookup(std::string_view token, corvane::platform::MonoInstant now);
    void remove(std::string_view token);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, LoginSession> sessions_;
};

// A new session token: a random version-4 UUID as 32 lower-case hex digits.
std::string new_session_token();

// Creates a session for `username` expiring 12 hours from now (monotonic clock); its token.
std::string create_login_session(LoginSessions& sessions, const std::string& username);
// The username of the token's live session, or nothing.
std::optional<std::string> lookup_login_session(LoginSessions& sessions, std::string_view token);
void remove_login_session(LoginSessions& sessions, std::string_view token);

// The `set-cookie` values of login and logout, and of the device cookie;
// `secure` (a request that came over TLS) adds "; Secure".
std::string login_cookie(std::string_view token, bool secure = false);
std::string logout_cookie(bool secure = false);
std::string device_cookie(std::string_view token, bool secure = false);

// The device cookie's token, when the request carries one of a token's form.
std::optional<std::string> device_token(const server::Headers& headers);

// Who tries to log in: the client address (named in the log lines) and
// whether the request came over TLS.
struct LoginClient {
    std::string address;
    bool tls = false;
};

// POST /login with its body already read: 200 with the session cookie, or
// 401 (same answer whatever failed). Checks a hashed password (tens of
// milliseconds): call it off the I/O threads.
server::HandlerReply admin_login(LoginSessions& sessions, const std::vector<identity::LoginUser>& users,
                         const corvane::api::LoginRequest& request, const LoginClient& client = {});

// The user name as the failed-login lines write it: quoted, escaped, at
// most 64 characters, so that no name can pass for another field or line.
std::string logged_name(std::string_view name);

// The answer to a login attempt that the login limit refuses: 429 with
// `retry-after` in whole seconds (at least 1).
server::HandlerReply login_throttled(corvane::platform::MonoDuration wait);

// POST /logout: drops the cookie's session, if any; always 200 with the clearing cookie.
server::HandlerReply logout(LoginSessions& sessions, const server::Headers& headers, bool secure = false);

}  // namespace brenlow::identity

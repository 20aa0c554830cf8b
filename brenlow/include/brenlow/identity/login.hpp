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

// Wrong passwords slow their sender down: after kFreeFailures failed logins
// in a row from one client address, each further failure makes the address
// wait before it is heard again, twice as long each time (1 s, 2 s, 4 s ...
// up to kLongestWait). A successful login forgets the address. Times come
// from the monotonic clock (a test's manual clock).
class LoginThrottle {
public:
    static constexpr unsigned kFreeFailures = 3;
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{300};
    // Addresses kept at most; beyond it the ones whose wait is long over go.
    static constexpr std::size_t kMaxAddresses = 10000;

    // How long `address` must still wait; zero when its attempt is heard now.
    corvane::platform::MonoDuration wait_for(const std::string& address) const;
    void failed(const std::string& address);
    void succeeded(const std::string& address);

private:
    struct Entry {
        unsigned failures = 0;
        corvane::platform::MonoInstant heard_again{};  // no attempt is heard before it
    };
    void forget_stale(corvane::platform::MonoInstant now);

    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

// A new session token: a random version-4 UUID as 32 lower-case hex digits.
std::string new_session_token();

// Creates a session for `username` expiring 12 hours from now (monotonic clock); its token.
std::string create_login_session(LoginSessions& sessions, const std::string& username);
// The username of the token's live session, or nothing.
std::optional<std::string> lookup_login_session(LoginSessions& sessions, std::string_view token);
void remove_login_session(LoginSessions& sessions, std::string_view token);

// The `set-cookie` values of login and logout.
std::string login_cookie(std::string_view token);
std::string logout_cookie();

// POST /login with its body already read: 200 with the session cookie, or
// 401 (same answer whatever failed).
server::HandlerReply admin_login(LoginSessions& sessions, const std::vector<identity::LoginUser>& users,
                         const corvane::api::LoginRequest& request);

// The answer to a login attempt from an address that must still wait: 429
// with `retry-after` in whole seconds (at least 1).
server::HandlerReply login_throttled(corvane::platform::MonoDuration wait);

// POST /logout: drops the cookie's session, if any; always 200 with the clearing cookie.
server::HandlerReply logout(LoginSessions& sessions, const server::Headers& headers);

}  // namespace brenlow::identity

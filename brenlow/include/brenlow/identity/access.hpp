#pragma once
// What the credential checks read: the admin tokens and web-login users
// resolved at start-up, the live login sessions, the limits on failed
// logins, the bound on password checks running at once and the secret that
// signs web user tickets. The session table, the throttle and the bound are
// only named here (login.hpp, login_throttle.hpp, fair_semaphore.hpp).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/identity/admin_auth.hpp"

namespace corvane {
class UserRegistry;
}

namespace corvane::async {
class FairSemaphore;
}

namespace brenlow::identity {

class LoginSessions;
class LoginThrottle;

// Fresh parts of an Access: an empty session table, a throttle with no
// failures counted, and the bound of `permits` password checks at once.
std::shared_ptr<LoginSessions> new_login_sessions();
std::shared_ptr<LoginThrottle> new_login_throttle();
std::shared_ptr<corvane::async::FairSemaphore> new_password_checks(std::size_t permits);

struct Access {
    std::optional<std::vector<AdminToken>> admin_tokens;
    std::vector<WebUser> users;
    std::shared_ptr<identity::LoginSessions> login_sessions = new_login_sessions();
    std::shared_ptr<identity::LoginThrottle> login_throttle = new_login_throttle();
    // Password checks (a hash takes tens of milliseconds of a blocking
    // thread) running at once; more wait their turn.
    static constexpr std::size_t kPasswordChecks = 4;
    std::shared_ptr<corvane::async::FairSemaphore> password_checks = new_password_checks(kPasswordChecks);
    std::optional<std::string> web_user_secret;
};

// The login routes and the user ticket: the credentials and the user
// registry that knows the identities (none without a user database).
struct Services : Access {
    std::shared_ptr<corvane::UserRegistry> user_registry;
};

}  // namespace brenlow::identity

#pragma once
// What the credential checks read: the admin tokens and web-login users
// resolved at start-up, the live login sessions, the limits on failed
// logins, the bound on password checks running at once and the secret that
// signs web user tickets.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/login.hpp"
#include "brenlow/identity/login_throttle.hpp"
#include "corvane/async/fair_semaphore.hpp"

namespace corvane {
class UserRegistry;
}

namespace brenlow::identity {

struct Access {
    std::optional<std::vector<AdminToken>> admin_tokens;
    std::vector<WebUser> users;
    std::shared_ptr<identity::LoginSessions> login_sessions = std::make_shared<identity::LoginSessions>();
    std::shared_ptr<identity::LoginThrottle> login_throttle = std::make_shared<identity::LoginThrottle>();
    // Password checks (a hash takes tens of milliseconds of a blocking
    // thread) running at once; more wait their turn.
    static constexpr std::size_t kPasswordChecks = 4;
    std::shared_ptr<corvane::async::FairSemaphore> password_checks =
        std::make_shared<corvane::async::FairSemaphore>(kPasswordChecks);
    std::optional<std::string> web_user_secret;
};

// The login routes and the user ticket: the credentials and the user
// registry that knows the identities (none without a user database).
struct Services : Access {
    std::shared_ptr<corvane::UserRegistry> user_registry;
};

}  // namespace brenlow::identity

#include "brenlow/identity/access.hpp"

#include "brenlow/identity/login.hpp"
#include "brenlow/identity/login_throttle.hpp"
#include "corvane/async/fair_semaphore.hpp"

namespace brenlow::identity {

std::shared_ptr<LoginSessions> new_login_sessions() { return std::make_shared<LoginSessions>(); }

std::shared_ptr<LoginThrottle> new_login_throttle() { return std::make_shared<LoginThrottle>(); }

std::shared_ptr<corvane::async::FairSemaphore> new_password_checks(std::size_t permits) {
    return std::make_shared<corvane::async::FairSemaphore>(permits);
}

}  // namespace brenlow::identity

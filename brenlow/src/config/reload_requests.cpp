/*
 * Turns reload requests into reloads that run one at a time behind the plan's gate. A request is
 * turned down while stopping, before a plan is set, or while an earlier one still waits for the
 * gate. An accepted one runs as a detached coroutine, and the mutex guards the state shared
 * between the two.
 */
#include "brenlow/config/reload_requests.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>

#include "corvane/log/log.hpp"

namespace brenlow::config {

namespace log = corvane::log;

void ReloadRequests::set_plan(ReloadPlan plan, boost::asio::any_io_executor executor) {
    std::lock_guard lock(mu_);
    plan_ = std::move(plan);
    executor_ = std::move(executor);
}

// This affects later requests only; a reload already queued still runs.
void ReloadRequests::stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
}

bool ReloadRequests::request(std::string_view why) {
    // The text is copied because the coroutine can outlive the caller's view.
    const std::string signal(why);
    ReloadPlan plan;
    boost::asio::any_io_executor executor;
    {
        std::lock_guard lock(mu_);
        if (stopped_) {
            log::info(kReloadLogTarget, signal + " received while the server stops: no reload");
            return false;
        }
        if (!plan_) {
            log::info(kReloadLogTarget, signal + " received during start-up: the configuration is being loaded now");
            return false;
        }
        if (queued_) {
            log::info(kReloadLogTarget, signal + " received: a reload is about to start already");
            return false;
        }
        queued_ = true;
        plan = *plan_;
        executor = *executor_;
    }
    log::info(kReloadLogTarget, signal + " received — reloading the configuration", {{"signal", signal}});
    // The captured self keeps this object alive until the reload ends. The permit is held across
    // plan.reload(), so a request accepted meanwhile waits at the gate.
    boost::asio::co_spawn(
        executor,
        [self = shared_from_this(), plan, signal]() -> boost::asio::awaitable<void> {
            auto permit = co_await plan.gate->acquire();
            {
                // From here on a new request means a new reload: it may find
                // changes this one started too early to see.
                std::lock_guard lock(self->mu_);
                self->queued_ = false;
            }
            co_await plan.reload();
            log::info(kReloadLogTarget, signal + ": configuration reloaded", {{"signal", signal}});
        },
        boost::asio::detached);
    return true;
}

}  // namespace brenlow::config

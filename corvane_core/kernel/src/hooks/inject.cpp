/*
 * Adds configured messages, and optionally a notice, to a user turn, counting turns per `pid` so
 * that `first_n` can limit this to the first ones.
 */
#include "corvane/hooks/inject.hpp"

#include <limits>

#include "corvane/hooks/template_text.hpp"

namespace corvane::hooks {
namespace {

Role inject_role(const std::string& role) {
    if (role == "assistant") return Role::Assistant;
    if (role == "user") return Role::User;
    return Role::System;
}

}  // namespace

boost::asio::awaitable<HookOutcome> InjectHook::before_user_message(HookContext ctx, Message& message) {
    std::uint32_t count = 0;
    {
        std::lock_guard lock(mutex_);
        auto& seen = seen_[ctx.pid];
        // Stops at the maximum, since wrapping to 0 would start the injections again.
        if (seen < std::numeric_limits<std::uint32_t>::max()) ++seen;
        count = seen;
    }
    HookOutcome out;
    // With `first_n` 2, calls 1 and 2 inject and call 3 returns an empty outcome.
    if (config_.first_n && count > *config_.first_n) co_return out;
    for (const auto& m : config_.messages)
        out.inject.push_back(Message{inject_role(m.role), fill_question(m.content, message.content), {}, {}});
    if (config_.notice) out.notice = fill_question(*config_.notice, message.content);
    co_return out;
}

}  // namespace corvane::hooks

#include "brenlow/chat/session_quota.hpp"

#include <algorithm>

namespace brenlow::chat {

std::shared_ptr<SessionQuota> new_session_quota() { return std::make_shared<SessionQuota>(); }

corvane::Result<server::LiveCount::Lease, QuotaRefusal> admit_session(SessionQuota& quota, const ChatConfig& config,
                                                                     const std::string& client,
                                                                     std::uint64_t live_wait_secs) {
    // The live count first: a client at its live limit spends none of its minute.
    auto lease = quota.live.acquire(client, config.live_sessions_per_client);
    if (!lease)
        return corvane::Err{QuotaRefusal{"too many live sessions from this address (at most " +
                                             std::to_string(config.live_sessions_per_client) +
                                             "); end one or try again later",
                                         std::max<std::uint64_t>(live_wait_secs, 1)}};
    if (auto wait = quota.opened.take(client, config.new_sessions_per_minute))
        return corvane::Err{QuotaRefusal{"too many new sessions from this address (at most " +
                                             std::to_string(config.new_sessions_per_minute) +
                                             " a minute); try again later",
                                         *wait}};
    return std::move(*lease);
}

}  // namespace brenlow::chat

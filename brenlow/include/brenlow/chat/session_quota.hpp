#pragma once
// The sessions one client may open: at most `chat.new_sessions_per_minute`
// new ones a minute and `chat.live_sessions_per_client` live at once, by the
// request's client address (a trusted proxy's X-Forwarded-For read, as the
// router found it). A new session holds its lease on the live count in its
// record, so whatever ends the session (a close, the idle sweep) gives its
// place back; a session the server makes again after a restart is a new
// record and counts like any other. Administrators are not counted.
#include <cstdint>
#include <memory>
#include <string>

#include "brenlow/chat/settings.hpp"
#include "brenlow/server/client_limits.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::chat {

struct SessionQuota {
    server::RateLimit opened;  // new sessions, by client
    server::LiveCount live;    // live sessions, by client
};
std::shared_ptr<SessionQuota> new_session_quota();

// Why a client may not open a session now: the message and the whole
// seconds it waits (Retry-After).
struct QuotaRefusal {
    std::string message;
    std::uint64_t retry_after_secs = 1;
};

// The lease of one more session of `client`, or why not. `live_wait_secs`:
// the wait a client over its live limit is told (the idle sweep's period,
// the soonest one of its sessions may end).
corvane::Result<server::LiveCount::Lease, QuotaRefusal> admit_session(SessionQuota& quota, const ChatConfig& config,
                                                                     const std::string& client,
                                                                     std::uint64_t live_wait_secs);

}  // namespace brenlow::chat

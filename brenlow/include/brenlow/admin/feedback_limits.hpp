#pragma once
// The votes counted for POST /v1/feedback: by client address and by session.
#include "brenlow/server/client_limits.hpp"

namespace brenlow::admin {

struct VoteLimits {
    server::RateLimit by_client;
    server::RateLimit by_session;
};

}  // namespace brenlow::admin

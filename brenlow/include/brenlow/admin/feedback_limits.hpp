#pragma once
// The votes counted for POST /v1/feedback: by client address and by session.
#include <memory>

#include "brenlow/server/client_limits.hpp"

namespace brenlow::admin {

struct VoteLimits {
    server::RateLimit by_client;
    server::RateLimit by_session;
};
std::shared_ptr<VoteLimits> new_vote_limits();

}  // namespace brenlow::admin

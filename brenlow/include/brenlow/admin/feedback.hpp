#pragma once
// Votes on answers. POST /v1/feedback (public) files a reader's like,
// dislike or withdrawal in the message store and the event database and
// offers it to every hook; GET /v1/feedback/stats (admin) counts the
// recorded votes overall, per template, per user and per session.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/api/request_bodies.hpp"

namespace brenlow::admin {

inline constexpr std::string_view kFeedbackLogTarget = "brenlow::server_feedback";

// "like" or "dislike" when `value` is exactly that; "cleared" otherwise.
std::string normalise_vote(const std::optional<std::string>& value);

// The message-store scope of a vote: "session:" and the session when one is
// given and not empty; else "feedback:" and the widget's conversation id
// when given and not empty; else "feedback:anonymous".
std::string feedback_scope(const corvane::api::FeedbackRequest& request);

// POST /v1/feedback: always {"ok": true} once the body reads; store and hook
// failures are only logged.
boost::asio::awaitable<listener::HttpResponse> post_feedback(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

// GET /v1/feedback/stats (admin route): a restricted caller counts only the
// votes of its templates. 500 with an empty body when the database fails.
boost::asio::awaitable<listener::HttpResponse> feedback_stats(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::admin

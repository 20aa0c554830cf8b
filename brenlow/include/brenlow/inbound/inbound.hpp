#pragma once
// POST /v1/inbound/:template (public, its own bearer token): an outside
// system puts one message into a session of an agent template and gets the
// agent's answer in the response.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "brenlow/inbound/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::inbound {

// The session key of a request: an id beginning with "inbound:" as sent;
// another non-blank id as "inbound:" + template + ":" + the id (so a token
// holder reaches no other channel's sessions); without one a fresh
// "inbound:" + template + ":" + a new UUID.
std::string session_key(const std::string& template_name, const std::optional<std::string>& session_id);

// 401 {"error": "unauthorized"} unless the inbound token check admits the
// request; 400 for a blank message; 503 {"error": "process busy"} when the
// session's previous turn does not end within chat.turn_wait_secs; 500 for
// a kernel refusal. Otherwise 200 with the turn's answer, or with the
// suppressed answer when a hook swallowed the message.
boost::asio::awaitable<listener::HttpResponse> post_inbound(std::shared_ptr<const inbound::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::inbound

#pragma once
// Closing sessions from outside and the list of agent templates.
//
// DELETE /v1/sessions/:session_id (admin) tests the caller's templates and
// closes; POST /v1/sessions/:session_id (public, the chat widget's beacon)
// closes without any test; GET /v1/templates (public) lists the templates
// with what a chat client needs to greet its user.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "brenlow/sessions/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::sessions {

inline constexpr std::string_view kLogTarget = "brenlow::server_agents";
inline constexpr std::uint64_t kDefaultTemplateLimit = 100;
inline constexpr std::uint64_t kDefaultAgentLimit = 100;

// GET /v1/agents (query: limit, offset, model): the processes the caller may
// see, in the process table's order, paged: {"agents": [...], "total": n}.
// With `model`, only the process named so (or so and "#...") shows its welcome.
boost::asio::awaitable<listener::HttpResponse> list_agents(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

// POST /v1/agents: starts a process from a name and instructions, outside
// any session. 403 for a template the caller may not see, or a tool outside
// that template's tools for a restricted caller; 400 for a parent that is not
// a process id; 500 when the kernel refuses.
boost::asio::awaitable<listener::HttpResponse> create_agent(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

// DELETE /v1/agents/:pid: kills the process and its descendants: {"killed":
// n, "ok": true}. A session rooted at the process is closed with it.
boost::asio::awaitable<listener::HttpResponse> kill_agent(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

// Closes the live session `session_id` through the kernel: 200 {"ok": true},
// or 404 {"error": "session not found"}. No permission test.
boost::asio::awaitable<listener::HttpResponse> close_session(const sessions::Services& state,
                                                           const std::string& session_id);

// DELETE /v1/sessions/:session_id: 403 {"error": "access denied for this
// template"} for an existing session of a template the caller may not see,
// else the answer of close_session.
boost::asio::awaitable<listener::HttpResponse> delete_session(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

// POST /v1/sessions/:session_id: the answer of close_session. Public (a
// browser's beacon carries no headers), but a session that belongs to a
// signed web user is closed only for that user, proven by `x-user-token` or
// by the body's `user_token` (the beacon's form), or for an admin credential
// that may see the session's template; otherwise 403.
boost::asio::awaitable<listener::HttpResponse> close_session_by_post(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

// GET /v1/templates (query: model, limit, offset): {"templates": [...], "total": n}.
boost::asio::awaitable<listener::HttpResponse> list_templates(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::sessions

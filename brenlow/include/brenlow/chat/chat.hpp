#pragma once
// POST /v1/chat/completions: a client chats with an agent; the answer is
// always a stream of server-sent events.
//
// Session mode (`session` given): the session of that id, created from the
// template `model` when it does not exist yet. Without `session`, `model`
// names a process the caller may reach (full id, its 8-character short form
// or exact name); else an administrator, or an operator for its own
// templates, gets one spawned from the template `model` and kept for later
// requests; a signed user gets a session of its own for that user and
// template (its id made by the server, the same for the same user and
// template); anyone else is refused. No caller's request ever reaches a
// process that served another user.
//
// Only callers the operator trusts (administrators, and admin credentials
// for the template they chat with) add `system` messages; another caller's
// `system` message is added as a user message.
//
// Turns of one process never overlap: a request for a process whose turn is
// running stops that turn and waits for it to end, at most the configured
// time, before its own messages go in.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/chat/services.hpp"
#include "brenlow/server/router.hpp"
#include "brenlow/chat/turn.hpp"
#include "corvane/api/request_bodies.hpp"
#include "brenlow/chat/session_quota.hpp"

namespace brenlow::chat {

// The client's address for its geo-IP look-up (the request's client, a
// trusted proxy's X-Forwarded-For read), except the loopback texts
// "127.0.0.1" and "::1", which give nothing, as does a request without a peer.
std::optional<std::string> client_ip(const listener::ClientAddress& client);

// "*" for a principal without a template list, else its templates joined
// with ","; nothing without a principal.
std::optional<std::string> admin_templates(const std::optional<server::Principal>& principal);

// Who asks, as the chat tells callers apart.
struct ChatCaller {
    std::optional<std::string> user_id;           // the proven web user, canonical
    bool admin = false;                           // an administrator (identity::caller_is_admin)
    std::optional<server::Principal> principal;   // the admin credential, with or without templates
    std::string client{};                         // the client's address, whose sessions are counted
};

// The key a client's sessions are counted under: the request's client
// address (a trusted proxy's X-Forwarded-For read) as text; "unknown"
// without a peer.
std::string client_key(const listener::ClientAddress& client);

// Why a request reaches no process: the text its stream tells the client,
// or, for a client over its session limits, the refusal answered 429.
struct NoProcess {
    NoProcess(std::string text) : text(std::move(text)) {}
    NoProcess(QuotaRefusal refusal) : text(refusal.message), quota(std::move(refusal)) {}
    std::string text;
    std::optional<QuotaRefusal> quota;
};

// Whether a request without `session` of `caller` may reach `pid`: a process
// serving a session (or under one) only when that session is the caller's
// own; any other process for an administrator, for an operator when it is
// of one of its templates, else never.
bool reachable_without_session(const corvane::ProcessTable& processes, const corvane::SessionTable& sessions,
                               const corvane::Pid& pid, const ChatCaller& caller);

// The process a `model` without `session` names: its id (any standard UUID
// form), the 8-character short form of its id, or its exact name; processes
// that `caller` may not reach are passed over.
std::optional<corvane::Pid> find_agent_pid(const corvane::ProcessTable& processes, const corvane::SessionTable& sessions,
                                           std::string_view reference, const ChatCaller& caller);

// The id of the session a signed user's request without `session` goes to:
// "own-" and 24 hexadecimal digits of the HMAC-SHA256 of the user and the
// template under the web-user secret (the empty key without one), so that
// no client names another's beforehand.
std::string own_session_id(const std::optional<std::string>& secret, std::string_view user_id,
                           std::string_view model);

// Whether `caller` may add `system` messages to `pid`'s conversation: an
// administrator, or an admin credential that may see the process's template.
bool adds_system_messages(const corvane::ProcessTable& processes, const corvane::Pid& pid, const ChatCaller& caller);

// A new process from the template `model` (without `session`): parent, pinned model
// configuration and budget group as the template says. Nothing when there is
// no such template or the spawn fails.
boost::asio::awaitable<std::optional<corvane::Pid>> spawn_agent_from_template(const chat::Services& services,
                                                                              const std::string& model);

// The process `request` speaks to, as the top of this file says: its
// session's (created when new; another user's is refused), or without one
// the agent `model` names, spawns or gives the signed user; else why not. A
// new session of a caller who is no administrator is opened only within the
// client's session limits (session_quota.hpp).
boost::asio::awaitable<corvane::Result<corvane::Pid, NoProcess>> process_for_request(const chat::Services& state,
                                                                          const ChatCaller& caller,
                                                                          const corvane::api::ChatCompletionRequest& request,
                                                                          const std::optional<std::string>& ip);

struct ChatSettings {
    std::chrono::milliseconds keep_alive = kKeepAliveInterval;
    std::chrono::milliseconds turn_wait{60000};
};

// The endpoint with its body already read, for the request's client; the
// request's headers are read until the answer's head is made (they are not
// copied: the caller keeps them until then).
boost::asio::awaitable<listener::HttpResponse> chat_completions(std::shared_ptr<const chat::Services> state,
                                                              listener::ClientAddress client,
                                                              const server::Headers& headers,
                                                              corvane::api::ChatCompletionRequest request);

// The route: reads the body (a malformed one is refused before anything
// else happens), then runs chat_completions.
boost::asio::awaitable<listener::HttpResponse> chat_completions_route(std::shared_ptr<const chat::Services> services, server::RequestContext& ctx);

// The chat settings of the server configuration.
ChatSettings chat_settings(const chat::Services& state);

}  // namespace brenlow::chat

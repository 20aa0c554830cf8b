#pragma once
// POST /v1/chat/completions: a client chats with an agent; the answer is
// always a stream of server-sent events.
//
// Session mode (`session` given): the session of that id, created from the
// template `model` when it does not exist yet. Legacy mode: the process that
// `model` names (full id, its 8-character short form or exact name), else one
// spawned from the template `model` and kept for later requests. A process of
// another user's session is never reached in legacy mode.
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
#include "corvane/kernel/kernel.hpp"

namespace brenlow::chat {

// The client's address: the first entry of "x-forwarded-for" (else
// "x-real-ip"), trimmed, when the header holds only visible ASCII and tabs;
// otherwise the peer's address, except the loopback texts "127.0.0.1" and
// "::1", which give nothing.
std::optional<std::string> client_ip(const server::Headers& headers, const boost::asio::ip::tcp::endpoint& peer);

// "*" for a principal without a template list, else its templates joined
// with ","; nothing without a principal.
std::optional<std::string> admin_templates(const std::optional<server::Principal>& principal);

// Whether a legacy request of `user_id` may reach `pid`: not when the process
// (or an ancestor) serves a session, unless that session is the caller's own.
bool reachable_in_legacy_mode(const corvane::Kernel& kernel, const corvane::Pid& pid,
                              const std::optional<std::string>& user_id);

// The process a legacy `model` names: its id (any standard UUID form), the
// 8-character short form of its id, or its exact name; processes that
// `user_id` may not reach are passed over.
std::optional<corvane::Pid> find_agent_pid(const corvane::Kernel& kernel, std::string_view reference,
                                           const std::optional<std::string>& user_id);

// A new process from the template `model` (legacy mode): parent, pinned model
// configuration and budget group as the template says. Nothing when there is
// no such template or the spawn fails.
boost::asio::awaitable<std::optional<corvane::Pid>> spawn_agent_from_template(corvane::Kernel& kernel,
                                                                              const std::string& model);

struct ChatSettings {
    std::chrono::milliseconds keep_alive = kKeepAliveInterval;
    std::chrono::milliseconds turn_wait{60000};
};

// The endpoint with its body already read.
boost::asio::awaitable<listener::HttpResponse> chat_completions(std::shared_ptr<const chat::Services> state,
                                                              boost::asio::ip::tcp::endpoint peer, server::Headers headers,
                                                              corvane::api::ChatCompletionRequest request);

// The route: reads the body (a malformed one is refused before anything
// else happens), then runs chat_completions.
boost::asio::awaitable<listener::HttpResponse> chat_completions_route(std::shared_ptr<const chat::Services> services, server::RequestContext& ctx);

// The chat settings of the server configuration.
ChatSettings chat_settings(const chat::Services& state);

}  // namespace brenlow::chat

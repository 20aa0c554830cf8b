#pragma once
// A conversation as the message store keeps it, read back to go on with it
// in a new process: whose it is, which agent speaks in it, and the messages
// of its context. The store holds every session's messages under the scope
// "session:<id>"; a user message records the session's user and agent in its
// meta, a tool's answer is a row of kind "tool_result", and a closed session
// ends with a row of kind "session_closed" (what comes after it belongs to a
// new conversation under the same id).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/values/event.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/services.hpp"

namespace corvane {

inline constexpr std::string_view kToolResultKind = "tool_result";
inline constexpr std::string_view kSessionClosedKind = "session_closed";

// The store's scope of a session's messages.
std::string session_scope(std::string_view session_id);

// The meta of a stored user message: the session's user and agent (and its
// variables, when it has any).
std::string user_message_meta(const std::optional<std::string>& user_id, const std::string& template_name,
                              const std::optional<TemplateVars>& vars);
// The meta of a stored tool answer.
std::string tool_result_meta(const std::string& call_id, std::uint64_t round);

struct StoredConversation {
    std::optional<std::string> user_id;  // none: a session made without a user
    std::string template_name;
    std::optional<TemplateVars> template_vars;
    std::vector<Message> messages;  // oldest first, as the context had them
};

// The conversation the newest rows of a scope (oldest first) hold: nothing
// when they end with its closing, or when no user message since the last
// closing names the session's owner (rows written before owners were
// recorded). A tool call whose answers are missing (a turn cut short, an
// older file) keeps its text only; an answer without its call is left out.
std::optional<StoredConversation> stored_conversation(const std::vector<StoredMessage>& rows);

// How many of a scope's newest rows a context of `max_tokens` can draw
// from: every message costs at least one token, and a few rows of each turn
// (notices, warnings) never enter it.
std::size_t resume_row_limit(std::uint32_t max_tokens);
// The context size whose rows are read when only the owner matters (a close).
inline constexpr std::uint32_t kOwnerTokens = 64;

}  // namespace corvane

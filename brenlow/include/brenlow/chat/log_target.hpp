#pragma once
// The log target of the chat endpoints and everything they start.
#include <string_view>

namespace brenlow::chat {

inline constexpr std::string_view kLogTarget = "brenlow::server_chat";

}  // namespace brenlow::chat

#pragma once
// The `chat` section of server.yaml: timing of the streamed chat endpoint
// and the sessions one client may open.
// Registered with the server configuration's reader (`kServerChat`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::chat {

struct ChatConfig {
    // Silence after which a streamed chat answer gets a keep-alive comment.
    std::uint64_t keep_alive_ms = 15000;
    // How long a chat request waits for the earlier turn of its agent to end
    // before it gives up with an error event.
    std::uint64_t turn_wait_secs = 60;
    // New sessions one client address may open a minute, and sessions it may
    // hold live at once; 0: no limit.
    std::uint64_t new_sessions_per_minute = 30;
    std::uint64_t live_sessions_per_client = 100;
    friend bool operator==(const ChatConfig&, const ChatConfig&) = default;
};

}  // namespace brenlow::chat

namespace corvane::config {

template <>
struct Describe<brenlow::chat::ChatConfig> {
    using T = brenlow::chat::ChatConfig;
    static constexpr std::string_view name = "ChatConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(keep_alive_ms),
        CORVANE_FIELD(turn_wait_secs),
        CORVANE_FIELD(new_sessions_per_minute),
        CORVANE_FIELD(live_sessions_per_client),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::chat::ChatConfig>;

namespace brenlow::chat {

// The `chat` section of server.yaml, written after `widget`.
inline const corvane::config::Section<corvane::config::ServerConfig, ChatConfig> kServerChat{"chat", 50};

}  // namespace brenlow::chat

#pragma once
// Whether and how a chat channel (Telegram, VK) shows a tool result.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "corvane/util/json_fwd.hpp"

namespace corvane {
class ToolCatalog;
}

namespace brenlow::channels {

// Whether a tool result is shown at all: it carries a visual value, or the
// tool's `ui` names a chart, a table or result blocks.
bool result_has_blocks(const corvane::Json* ui, const std::optional<corvane::Json>& visual);

// The registered tool's `ui` hints, read from the kernel's tool catalog now.
boost::asio::awaitable<std::optional<corvane::Json>> tool_ui(corvane::ToolCatalog& tools, const std::string& tool);

}  // namespace brenlow::channels

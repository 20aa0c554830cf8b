#pragma once
// Whether and how a chat channel (Telegram, VK) shows a tool result.
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "corvane/kernel/kernel.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::channels {

// Whether a tool result is shown at all: it carries a visual value, or the
// tool's `ui` names a chart, a table or result blocks.
bool result_has_blocks(const corvane::Json* ui, const std::optional<corvane::Json>& visual);

// The registered tool's `ui` hints, read from the kernel's registry now.
boost::asio::awaitable<std::optional<corvane::Json>> tool_ui(corvane::Kernel& kernel, const std::string& tool);

// The `ui` hints of every registered tool that has them, by tool name, read
// from the registry now: a turn takes them when it starts, so a reload that
// replaced a tool shows in the next turn.
boost::asio::awaitable<std::map<std::string, corvane::Json>> tool_ui_hints(corvane::Kernel& kernel);

}  // namespace brenlow::channels

#pragma once
// The VK tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/vk/vk_tool_config.hpp"
#include "corvane_tools/vk/vk_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::vk_tool {

struct VkToolKind {
    static constexpr std::string_view name = "vk_tool";
    static constexpr int rank = 230;
    static constexpr auto read = read_vk_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<VkTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<VkToolKind> kVkToolKind;

}  // namespace corvane::tools::vk_tool

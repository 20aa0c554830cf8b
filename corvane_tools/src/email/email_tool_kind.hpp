#pragma once
// The e-mail tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/email/email_tool_config.hpp"
#include "corvane_tools/email/email_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::email_tool {

struct EmailToolKind {
    static constexpr std::string_view name = "email_tool";
    static constexpr int rank = 150;
    static constexpr auto read = read_email_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<EmailTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<EmailToolKind> kEmailToolKind;

}  // namespace corvane::tools::email_tool

#pragma once
// The office-documents tool's kind: its record's reader and its factory (the
// tool object is shared by the handler's calls), registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"
#include "corvane_tools/tessfold/tessfold_config.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::tessfold {

struct TessfoldKind {
    static constexpr std::string_view name = "tessfold";
    static constexpr int rank = 210;
    static constexpr auto read = read_tessfold_config;

    static ToolDefinition define(const ToolPtr& tool) { return definition(*tool); }
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<TessfoldHandler, load_config, define>(name); }
};
inline const ToolKindRegistration<TessfoldKind> kTessfoldKind;

}  // namespace corvane::tools::tessfold

#pragma once
// The geo tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/geo/geo_config.hpp"
#include "corvane_tools/geo/geo_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::geo_tool {

struct GeoToolKind {
    static constexpr std::string_view name = "geo_tool";
    static constexpr int rank = 70;
    static constexpr auto read = read_geo_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<GeoTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<GeoToolKind> kGeoToolKind;

}  // namespace corvane::tools::geo_tool

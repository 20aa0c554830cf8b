#pragma once
// The PDF tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/pdf/pdf_tool_config.hpp"
#include "corvane_tools/pdf/pdf_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::pdf_tool {

struct PdfToolKind {
    static constexpr std::string_view name = "pdf_tool";
    static constexpr int rank = 20;
    static constexpr auto read = read_pdf_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return claimed_tool_factory<PdfTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<PdfToolKind> kPdfToolKind;

}  // namespace corvane::tools::pdf_tool

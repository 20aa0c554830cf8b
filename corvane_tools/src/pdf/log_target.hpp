#pragma once
// The log target of the PDF tool and its text extraction.
#include <string_view>

namespace corvane::tools::pdf_tool {

inline constexpr std::string_view kLogTarget = "corvane_tools::pdf";

}  // namespace corvane::tools::pdf_tool

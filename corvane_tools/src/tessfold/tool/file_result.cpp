/*
 * Wraps a finished document's bytes as a successful tool result: a short text, the same facts as
 * structured data, and the whole content in base64 inside a file block. The type follows from the
 * name's extension; the bytes are not examined.
 */
#include "corvane/api/block.hpp"
#include "corvane/util/base64.hpp"
#include "corvane_tools/file/file_tool.hpp"
#include "corvane_tools/tessfold/documents.hpp"

namespace corvane::tools::tessfold {

ToolResult file_result(const std::string& name, std::string_view bytes) {
    const std::string mime = file_tool::mime_for_extension(name);
    ToolResult result = ToolResult::ok("File '" + name + "' (" + std::to_string(bytes.size()) + " bytes, " + mime +
                                       ") ready.");
    result.data = Json{{"bytes", bytes.size()}, {"mime", mime}, {"name", name}};
    const api::Block block{api::Block::File{name, mime, util::base64_encode(bytes)}};
    result.visual = Json::array({block.serialize()});
    return result;
}

}  // namespace corvane::tools::tessfold

/*
 * Builds one factory for each registered tool kind, in registry order, with a pending_factory for
 * a kind that brings none.
 */
#include "corvane_tools/factory/tool_factories.hpp"

#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools {

std::vector<std::shared_ptr<const ToolFactory>> tool_factories() {
    std::vector<std::shared_ptr<const ToolFactory>> list;
    list.reserve(tool_kinds().size());
    for (const ToolKind* kind : tool_kinds()) list.push_back(kind->factory ? kind->factory() : pending_factory(kind->name));
    return list;
}

}  // namespace corvane::tools

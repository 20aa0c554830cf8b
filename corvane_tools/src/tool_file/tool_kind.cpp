#include "corvane_tools/tool_file/tool_kind.hpp"

#include <algorithm>

namespace corvane::tools {

// Defined in the unit the build makes of the library's kind headers
// (corvane_tool_kinds in corvane_tools/CMakeLists.txt): calling it links
// that unit, and with it every kind's registration.
void link_library_tool_kinds();

namespace {

struct Registry {
    std::vector<const ToolKind*> kinds;   // in the loader's order
    std::vector<std::string_view> names;  // theirs, in the same order
};

Registry& registry() {
    static Registry r;
    return r;
}

const Registry& linked() {
    link_library_tool_kinds();
    return registry();
}

}  // namespace

bool register_tool_kind(const ToolKind& kind) {
    Registry& r = registry();
    if (std::find(r.names.begin(), r.names.end(), kind.name) != r.names.end()) return false;
    const auto place = std::upper_bound(r.kinds.begin(), r.kinds.end(), &kind, [](const ToolKind* a, const ToolKind* b) {
        return a->rank != b->rank ? a->rank < b->rank : a->name < b->name;
    });
    r.names.insert(r.names.begin() + (place - r.kinds.begin()), kind.name);
    r.kinds.insert(place, &kind);
    return true;
}

const std::vector<const ToolKind*>& tool_kinds() { return linked().kinds; }

const ToolKind* find_tool_kind(std::string_view name) {
    for (const ToolKind* kind : linked().kinds)
        if (kind->name == name) return kind;
    return nullptr;
}

const std::string_view* ToolKindNames::begin() const { return linked().names.data(); }
const std::string_view* ToolKindNames::end() const { return begin() + size(); }
std::size_t ToolKindNames::size() const { return linked().names.size(); }

}  // namespace corvane::tools

/*
 * Places an error from an inner read in the outer document, joining the paths and taking a missing
 * position from the node, with aliases followed to their target.
 */
#include "corvane/config/json_first.hpp"

namespace corvane::config {

ConfigError nest_error(const ReadContext& cx, const Node* at, ConfigError inner) {
    std::string path = cx.path();
    if (!inner.path.empty()) {
        // Below "tools", the inner path "name" gives "tools.name", but "[0]" gives "tools[0]".
        if (!path.empty() && inner.path.front() != '[') path += '.';
        path += inner.path;
    }
    inner.path = std::move(path);
    if (!inner.mark.known()) {
        const Node* n = at;
        while (n->kind == NodeKind::Alias) n = n->target;
        inner.mark = n->mark;
        if (cx.rules().unplaced_start && inner.mark == Mark{1, 1}) inner.mark = {};
    }
    return inner;
}

}  // namespace corvane::config

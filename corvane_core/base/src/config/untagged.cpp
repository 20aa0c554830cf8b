/*
 * Checks a node by skipping through it, keeping only the status.
 */
#include "corvane/config/untagged.hpp"

namespace corvane::config {

Status check_untagged_input(ReadContext& cx, const Node* node) { return cx.skip(node, true); }

}  // namespace corvane::config

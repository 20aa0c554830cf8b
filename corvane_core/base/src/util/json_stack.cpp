// How deeply JSON values nest, against the stack the current thread has left.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "corvane/platform/stack_guard.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane {

namespace {

// Stack one level of recursive JSON work may take (the deepest of copying,
// dumping and the script engines' conversions, sanitizer builds included).
constexpr std::size_t kStackPerLevel = 4096;

}  // namespace

std::size_t json_nesting(const Json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool nesting_fits_stack(std::size_t depth) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t limit = platform::stack_limit_for_this_thread();
    if (here <= limit) return depth == 0;
    return depth <= (here - limit) / kStackPerLevel;
}

}  // namespace corvane

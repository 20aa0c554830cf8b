#pragma once
// Small checks shared by the evaluator and the standard library.
#include <algorithm>
#include <cstdint>
#include <cstddef>

#include "corvane/rhai/value_ops.hpp"
#include "interp.hpp"

namespace corvane::rhai {

// The bool a condition or a predicate gave; anything else is a type error.
inline bool truthy(const Value& v, Position pos) {
    const Value& f = flatten_shared(v);
    if (auto* b = f.as<bool>()) return *b;
    raise_type("bool", f, pos);
}

// Start position: negative counts from the end; clamped to [0, len].
inline std::size_t start_pos(std::int64_t start, std::int64_t len) {
    if (start < 0) start = std::max<std::int64_t>(0, len + start);
    return static_cast<std::size_t>(std::min(start, len));
}

}  // namespace corvane::rhai

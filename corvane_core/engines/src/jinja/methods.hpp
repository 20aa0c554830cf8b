#pragma once
// Methods of texts and maps that templates commonly call:
//   texts: upper lower strip lstrip rstrip startswith endswith split replace
//          title capitalize
//   maps:  items keys values get
#include <optional>
#include <string_view>

#include "corvane/jinja/value.hpp"

namespace corvane::jinja::detail {

// `self.name` as a callable bound method, when `self` has that method.
std::optional<Value> bound_method(const Value& self, std::string_view name);

// The (key, value) pairs of a map as a sequence of two-item sequences.
Value map_items(const Value& map);

}  // namespace corvane::jinja::detail

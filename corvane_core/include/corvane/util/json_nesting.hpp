#pragma once
// How deeply a JSON value nests, and whether recursive work over it (copying,
// writing it as text, converting it for a script engine) is safe on the
// current thread's stack.
#include <cstddef>

#include "corvane/util/json.hpp"

namespace corvane {

// The deepest nesting of arrays and objects ("[[1]]" nests two, a scalar
// none), found without recursion.
std::size_t json_nesting(const Json& value);

// True when the value's nesting leaves recursive work over it within the
// stack this thread has left.
bool json_fits_stack(const Json& value);

}  // namespace corvane

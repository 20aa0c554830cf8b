#pragma once
// What a filter, test or function sees of the render that calls it.
#include <string_view>

#include "corvane/jinja/args.hpp"
#include "corvane/jinja/value.hpp"

namespace corvane::jinja {

class Environment;

class State {
public:
    virtual ~State() = default;

    virtual const Environment& environment() const = 0;

    // Applies a filter or test of the environment by name.
    virtual Result<Value, Error> apply_filter(std::string_view name, const Value& input, Args& args) = 0;
    virtual Result<bool, Error> apply_test(std::string_view name, const Value& input, Args& args) = 0;

    // Calls a callable value (macro, function, bound method).
    virtual Result<Value, Error> call_value(const Value& callee, Args& args) = 0;
};

}  // namespace corvane::jinja

#pragma once
// The variables a template is rendered with.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/jinja/value.hpp"

namespace corvane::jinja {

class Context {
public:
    Context() = default;

    // Each top-level member of a JSON object becomes a variable of the same
    // name. A JSON value that is not an object gives no variables.
    static Result<Context, Error> from_json(const Json& object);

    // Adds or replaces a variable.
    Context& set(std::string name, Value value);
    // Adds or replaces a variable holding the JSON value converted.
    Result<void, Error> set_json(std::string name, const Json& value);

    const Value* find(std::string_view name) const;
    const std::vector<std::pair<std::string, Value>>& variables() const { return vars_; }

private:
    std::vector<std::pair<std::string, Value>> vars_;
};

}  // namespace corvane::jinja

#pragma once
// Objects: values with behaviour (macros, functions, the loop variable,
// namespaces, cyclers). A subsystem may register its own as globals.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/args.hpp"
#include "corvane/jinja/value.hpp"
#include "corvane/util/json.hpp"

namespace corvane::jinja {

class State;

class Object {
public:
    virtual ~Object() = default;

    // Short name used in messages and in the default display text.
    virtual std::string_view type_name() const = 0;

    // `obj.name`; undefined when there is no such attribute.
    virtual Value get_attr(std::string_view name) const { return Value(); }

    // `obj.name = value` (only namespaces allow it).
    virtual Result<void, Error> set_attr(std::string_view name, Value value);

    virtual bool is_callable() const { return false; }
    virtual Result<Value, Error> call(State& state, Args& args);

    // Text printed by `{{ obj }}`.
    virtual void append_display(std::string& out) const;

    // JSON form; empty when the object has none.
    virtual std::optional<Json> to_json() const { return std::nullopt; }
};

}  // namespace corvane::jinja

#include "corvane/jinja/context.hpp"

#include "corvane/util/json.hpp"

namespace corvane::jinja {

Result<Context, Error> Context::from_json(const Json& object) {
    Context ctx;
    if (!object.is_object()) return ctx;
    ctx.vars_.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto v = Value::from_json(it.value());
        if (!v) return Err{std::move(v.error())};
        ctx.set(it.key(), std::move(*v));
    }
    return ctx;
}

Context& Context::set(std::string name, Value value) {
    for (auto& [k, v] : vars_)
        if (k == name) {
            v = std::move(value);
            return *this;
        }
    vars_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Result<void, Error> Context::set_json(std::string name, const Json& value) {
    auto v = Value::from_json(value);
    if (!v) return Err{std::move(v.error())};
    set(std::move(name), std::move(*v));
    return {};
}

const Value* Context::find(std::string_view name) const {
    for (const auto& [k, v] : vars_)
        if (k == name) return &v;
    return nullptr;
}

}  // namespace corvane::jinja

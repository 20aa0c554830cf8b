#include "corvane_tools/pagedrift/extract_fields.hpp"

#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"
#include "corvane_tools/pagedrift/transforms.hpp"

namespace corvane::tools::pagedrift {
namespace {

struct Field {
    Json value;
    std::optional<std::string> message;
};

bool matches(const Json& item, const config::OrderedMap<Json>& wanted) {
    for (const auto& [name, expected] : wanted) {
        if (!item.is_object()) return false;
        auto it = item.find(name);
        if (it == item.end() || !json_strictly_equal(*it, expected)) return false;
    }
    return true;
}

Field simple(const SimpleFieldMap& field, const Json& document, const CountResolver& counts,
             const jinja::Environment& env, const Json& input) {
    Field out{nullptr, std::nullopt};
    if (field.pointer) {
        auto found = render_with_context(document, *field.pointer, &env, &input);
        if (!found) {
            out.message = "pointer '" + *field.pointer + "' not found in data";
        } else if (field.value) {
            auto sub = render_with_context(*found, *field.value, &env, &input);
            if (!sub) out.message = "sub-path '" + *field.value + "' not found";
            else out.value = std::move(*sub);
        } else {
            out.value = std::move(*found);
        }
    }
    if (field.transform) out.value = apply_transforms(out.value, field.transform->steps, counts, &input, &env);
    if (out.value.is_null()) {
        if (field.fallback && !field.fallback->is_null()) out.value = *field.fallback;
        else if (!out.message) out.message = "resolved to null";
    }
    return out;
}

Field array(const ArrayField& field, const Json& document, const CountResolver& counts, const jinja::Environment& env,
            const Json& input) {
    auto list = render_with_context(document, field.pointer, &env, &input);
    if (!list || !list->is_array()) return {nullptr, "pointer '" + field.pointer + "' not found or not an array"};
    Field out{nullptr, std::nullopt};
    if (field.collect_all) {
        Json collected = Json::array();
        const CountResolver zero = [](const TransformCount&) { return std::uint64_t{0}; };
        for (const auto& item : *list) {
            if (!matches(item, field.array_match)) continue;
            if (field.item_fields) {
                Json object = Json::object();
                for (const auto& [name, sub] : *field.item_fields) {
                    Json value = nullptr;
                    if (sub.pointer) {
                        if (auto found = render_with_context(item, *sub.pointer, &env, &input)) value = std::move(*found);
                    }
                    if (sub.transform) value = apply_transforms(value, sub.transform->steps, zero);
                    object[name] = std::move(value);
                }
                collected.push_back(std::move(object));
            } else if (field.value) {
                auto found = render_with_context(item, *field.value, &env, &input);
                collected.push_back(found ? std::move(*found) : Json(nullptr));
            } else {
                collected.push_back(item);
            }
        }
        if (!list->empty() && collected.empty()) out.message = "no items matched array_filter";
        out.value = std::move(collected);
    } else {
        const Json* first = nullptr;
        for (const auto& item : *list) {
            if (matches(item, field.array_match)) {
                first = &item;
                break;
            }
        }
        if (!first) {
            out.message = "no item matched array_filter";
        } else if (field.value) {
            auto found = render_with_context(*first, *field.value, &env, &input);
            if (found) out.value = std::move(*found);
        } else {
            out.value = *first;
        }
    }
    if (field.transform) out.value = apply_transforms(out.value, field.transform->steps, counts, &input, &env);
    return out;
}

bool condition_holds(const ComputeCondition& condition, const Json& document) {
    if (const auto* not_null = std::get_if<ComputeCondition::NotNull>(&condition.value)) {
        const Json* found = find_at_path(document, not_null->pointer);
        return found && !found->is_null();
    }
    const auto& equals = std::get<ComputeCondition::Equals>(condition.value);
    const Json* found = find_at_path(document, equals.pointer);
    return found && json_strictly_equal(*found, equals.value);
}

Field computed(const ComputeField& field, const Json& document) {
    for (const auto& rule : field.compute)
        if (condition_holds(rule.when, document)) return {rule.then_, std::nullopt};
    return {field.default_value ? *field.default_value : Json(nullptr), std::nullopt};
}

}  // namespace

std::optional<Json> render_with_context(const Json& value, std::string_view path, const jinja::Environment* env,
                                        const Json* input) {
    std::string rendered(path);
    if (env && input) {
        auto text = render_template(*env, path, *input);
        if (text && !text->empty()) rendered = std::move(*text);
    }
    return select_pointer(value, rendered);
}

ExtractedFields extract_fields(const Json& document, const config::OrderedMap<FieldConfig>& extract,
                               const jinja::Environment& env, const Json& input) {
    ExtractedFields out;
    const CountResolver counts = [&](const TransformCount& c) { return render_optional_template(c, env, input); };
    for (const auto& [name, config] : extract) {
        Field field = std::visit(
            [&](const auto& f) -> Field {
                using T = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<T, ComputeField>) return computed(f, document);
                else if constexpr (std::is_same_v<T, ArrayField>) return array(f, document, counts, env, input);
                else return simple(f, document, counts, env, input);
            },
            config.value);
        if (field.message) out.warnings.push_back(name + ": " + *field.message);
        out.result[name] = std::move(field.value);
    }
    return out;
}

}  // namespace corvane::tools::pagedrift

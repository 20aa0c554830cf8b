/*
 * Works on the JSON context that steps share: it evaluates conditions, looks up dotted paths,
 * renders values that contain text and stores step outputs. Conditions and values go through the
 * shared template environment. Object keys are kept in ascending byte order, by sorted_copy for
 * unrendered values and by set_context_key for the context.
 */
#include "brenlow/workflow/values.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "brenlow/workflow/jinja.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/retype.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::workflow {

namespace {

// Any string counts, with or without template marks, at any depth. Object keys are not looked at.
bool holds_text(const corvane::Json& value) {
    if (value.is_string()) return true;
    if (value.is_array() || value.is_object())
        for (const auto& v : value)
            if (holds_text(v)) return true;
    return false;
}

// A copy with every object's keys in ascending byte order, as the rendering walk writes them.
corvane::Json sorted_copy(const corvane::Json& value) {
    if (value.is_array()) {
        corvane::Json out = corvane::Json::array();
        for (const auto& v : value) out.push_back(sorted_copy(v));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    corvane::Json out = corvane::Json::object();
    for (const auto& k : keys) out[k] = sorted_copy(value.at(k));
    return out;
}

}  // namespace

corvane::Result<bool, std::string> eval_condition(std::string_view expression, const corvane::Json& context) {
    auto rendered = render(expression, context);
    if (!rendered) return corvane::Err{std::move(rendered.error())};
    // Gets the source expression along with its rendered text.
    return corvane::jinja::read_condition_text(expression, *rendered);
}

// Follows the keys through nested objects and returns a copy. Arrays cannot be entered, and a key
// that itself contains a dot cannot be reached. A key that holds null gives a JSON null, not
// nullopt.
std::optional<corvane::Json> resolve_path(const corvane::Json& context, std::string_view path) {
    const corvane::Json* at = &context;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        // For "input.user" the first pass has the dot at 5 and takes "input"; the second starts at
        // 6, finds no dot and takes "user".
        const std::string key(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(key);
        if (it == at->end()) return std::nullopt;
        at = &*it;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return *at;
}

corvane::Result<corvane::Json, std::string> render_value(const corvane::Json& value, const corvane::Json& context) {
    // Nothing to render: the context is not converted.
    if (!holds_text(value)) return sorted_copy(value);
    auto vars = corvane::jinja::Context::from_json(context);
    if (!vars) return corvane::Err{"template error: " + vars.error().to_string()};
    auto out = corvane::jinja::render_json_template(*JINJA, value, *vars, corvane::jinja::RetypeRule::JsonOnly);
    if (!out) return corvane::Err{"template error: " + out.error().to_string()};
    return std::move(*out);
}

// Replaces the value in place if the key exists, otherwise inserts the key at its sorted position.
// This relies on the context's keys being in order already.
void set_context_key(corvane::Json& context, const std::string& key, corvane::Json value) {
    if (!context.is_object()) context = corvane::Json::object();
    if (auto it = context.find(key); it != context.end()) {
        *it = std::move(value);
        return;
    }
    // A key beyond the last one can simply be appended.
    if (context.empty() || std::prev(context.end()).key() < key) {
        context[key] = std::move(value);
        return;
    }
    // Rebuilds the object to insert in the middle: b added to a and c gives a, b, c. The last key
    // is greater than the new one here, so the loop is sure to place it.
    corvane::Json next = corvane::Json::object();
    bool placed = false;
    for (auto it = context.begin(); it != context.end(); ++it) {
        if (!placed && key < it.key()) {
            next[key] = std::move(value);
            placed = true;
        }
        next[it.key()] = std::move(*it);
    }
    context = std::move(next);
}

}  // namespace brenlow::workflow

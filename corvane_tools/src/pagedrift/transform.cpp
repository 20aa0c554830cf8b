// The `transform` steps of the extraction rules, read from JSON values.
#include <vector>

#include "corvane/config/json_first.hpp"
#include "corvane_tools/pagedrift/field_config.hpp"

namespace corvane::config {
namespace {

using tools::TransformCount;
using tools::ValueTransform;

// Shared by the single-step and the list reader, so both word the failure alike.
constexpr std::string_view kNotATransform = "transform must be a string, object, or array";

std::vector<std::string_view> names(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// Reads a step written as a bare string. The position in kSimple is cast straight to the enum, so
// the list and the enumerators must keep the same order; the writer relies on the same match in
// reverse.
Status read_simple(ReadContext& cx, const Node* n, ValueTransform& out) {
    for (std::size_t i = 0; i < ValueTransform::kSimple.size(); ++i) {
        if (n->text == ValueTransform::kSimple[i]) {
            out.value = static_cast<ValueTransform::Simple>(i);
            return {};
        }
    }
    return Err{cx.unknown_variant(n, n->text, names(ValueTransform::kSimple))};
}

// Reads a step written as a map with a single key, where the key names the step and the value is
// its argument. An empty map is refused as well as one with two keys.
Status read_with_argument(ReadContext& cx, const Node* n, ValueTransform& out) {
    if (n->entries.size() != 1) return Err{cx.error(n, "transform object must have exactly one key")};
    auto key = cx.resolve(n->entries[0].first);
    if (!key) return Err{std::move(key.error())};
    const std::string name = (*key)->text;
    const Node* value = n->entries[0].second;
    // The list size stands for "not found", since no valid index can equal it.
    std::size_t kind = ValueTransform::kWithArgument.size();
    for (std::size_t i = 0; i < ValueTransform::kWithArgument.size(); ++i)
        if (name == ValueTransform::kWithArgument[i]) kind = i;
    if (kind == ValueTransform::kWithArgument.size())
        return Err{cx.unknown_variant(*key, name, names(ValueTransform::kWithArgument))};
    // Handled by name before the switch, so the filter never reaches the default case below. Its
    // expression is stored as text and not compiled or checked here.
    if (name == "filter") {
        auto v = cx.resolve(value);
        if (!v) return Err{std::move(v.error())};
        if ((*v)->kind != NodeKind::String) return Err{cx.error(*v, "filter: expected a string expression")};
        out.value = ValueTransform::Filter{(*v)->text};
        return {};
    }
    // Puts the step name on the path while its argument is being read.
    cx.push(name);
    Status st;
    // The case numbers are positions in kWithArgument, so reordering that list would make a name
    // read the wrong type of argument. A new name also needs its own case, or it would be read as
    // a skip.
    switch (kind) {
        case 0: {
            ValueTransform::Lookup lookup;
            st = read_value(cx, value, lookup.table);
            out.value = std::move(lookup);
            break;
        }
        case 1: {
            ValueTransform::Truncate truncate;
            st = read_value(cx, value, truncate.chars);
            out.value = truncate;
            break;
        }
        case 2: {
            ValueTransform::Take take;
            st = read_value(cx, value, take.count);
            out.value = std::move(take);
            break;
        }
        default: {
            ValueTransform::Skip skip;
            st = read_value(cx, value, skip.count);
            out.value = std::move(skip);
            break;
        }
    }
    // Popped only on success; after a failure the name stays on the path. The list reader below
    // treats its indexes in the same way.
    if (st) cx.pop();
    return st;
}

}  // namespace

// A count is either a number, kept as such, or a string, kept unrendered as a template until
// resolve_count sees the input.
Status ValueReader<TransformCount>::read(ReadContext& cx, const Node* node, TransformCount& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    switch (n->kind) {
        case NodeKind::Int:
            // Checked before to_u64, so a negative number or one above 64 bits is an error and is
            // not wrapped.
            if (!n->integer.fits(64, false)) return Err{cx.error(n, "not a valid usize")};
            out.value = n->integer.to_u64();
            return {};
        case NodeKind::Float:
            // Floats are refused even when they are whole, so 3.0 is not accepted for 3.
            return Err{cx.error(n, "not a valid usize")};
        case NodeKind::String:
            out.value = n->text;
            return {};
        default:
            return Err{cx.error(n, "expected number or template string")};
    }
}

// Writes whichever alternative is held, a number or a template string; these are the two forms the
// reader accepts.
Json ValueWriter<TransformCount>::write(const TransformCount& value, const WriteOptions&) {
    return std::visit([](const auto& v) { return Json(v); }, value.value);
}

// The node kind picks the form: a string is a step without argument, a map is a step with one.
Status ValueReader<ValueTransform>::read(ReadContext& cx, const Node* node, ValueTransform& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->kind == NodeKind::String) return read_simple(cx, n, out);
    if (n->kind != NodeKind::Map) return Err{cx.error(n, std::string(kNotATransform))};
    // enter is paired with leave on success only; an error returns with the node still entered.
    if (auto st = cx.enter(n); !st) return st;
    if (auto st = read_with_argument(cx, n, out); !st) return st;
    cx.leave();
    return {};
}

// The inverse of the reader: steps with an argument become a map with one key, the others a bare
// string. The keys are spelled out here and must match the names in kWithArgument, or written
// config could not be read back.
Json ValueWriter<ValueTransform>::write(const ValueTransform& value, const WriteOptions& options) {
    struct Visit {
        const WriteOptions& options;
        Json operator()(const ValueTransform::Lookup& v) const {
            return Json{{"lookup", write_value(v.table, options)}};
        }
        Json operator()(const ValueTransform::Truncate& v) const { return Json{{"truncate", v.chars}}; }
        Json operator()(const ValueTransform::Take& v) const { return Json{{"take", write_value(v.count, options)}}; }
        Json operator()(const ValueTransform::Skip& v) const { return Json{{"skip", write_value(v.count, options)}}; }
        Json operator()(const ValueTransform::Filter& v) const { return Json{{"filter", v.expression}}; }
        Json operator()(ValueTransform::Simple v) const {
            return std::string(ValueTransform::kSimple[static_cast<std::size_t>(v)]);
        }
    };
    return std::visit(Visit{options}, value.value);
}

// Accepts a lone step as well as a sequence, so "len" and ["len"] would both give a list with one
// step.
Status ValueReader<tools::TransformList>::read(ReadContext& cx, const Node* node, tools::TransformList& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    // Clears first, so reading into a used list replaces its steps instead of adding to them.
    out.steps.clear();
    if (n->kind == NodeKind::String || n->kind == NodeKind::Map) {
        ValueTransform step;
        if (auto st = read_value(cx, n, step); !st) return st;
        out.steps.push_back(std::move(step));
        return {};
    }
    if (n->kind != NodeKind::Seq) return Err{cx.error(n, std::string(kNotATransform))};
    if (auto st = cx.enter(n); !st) return st;
    for (std::size_t i = 0; i < n->items.size(); ++i) {
        // The index is on the path while its step is read, which tells the steps of a long list
        // apart.
        cx.push(i);
        ValueTransform step;
        if (auto st = read_value(cx, n->items[i], step); !st) return st;
        out.steps.push_back(std::move(step));
        cx.pop();
    }
    cx.leave();
    return {};
}

// Always writes a list, even if the config gave a lone step.
Json ValueWriter<tools::TransformList>::write(const tools::TransformList& value, const WriteOptions& options) {
    return write_value(value.steps, options);
}

}  // namespace corvane::config

namespace corvane::tools::pagedrift {

// Entry point for a step that is already JSON. It uses the same reader as the config files, so
// both accept the same forms.
Result<ValueTransform, std::string> parse_transform(const Json& value) {
    // The result starts out holding a default step that the reader fills in place; on failure it
    // is dropped in favour of the error text.
    Result<ValueTransform, std::string> out{ValueTransform{}};
    if (auto st = config::read_from_json(value, *out); !st) return Err{st.error().text()};
    return out;
}

}  // namespace corvane::tools::pagedrift

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "corvane/config/read.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::config {
namespace {

std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

ReadContext::ReadContext(const Document& doc, Flavor flavor, const ReadRules& rules)
    : source_(doc.source()), flavor_(flavor), rules_(rules), alias_budget_(doc.events() * 100) {}

std::string ReadContext::path() const {
    std::string out;
    for (const auto& seg : path_) {
        if (seg.is_index) {
            out += fmt::format("[{}]", seg.index);
        } else {
            if (!out.empty()) out += '.';
            out += seg.key;
        }
    }
    return out;
}

Result<const Node*, ConfigError> ReadContext::resolve(const Node* node) {
    while (node->kind == NodeKind::Alias) {
        if (++aliases_followed_ > alias_budget_) return Err{error(node, "repetition limit exceeded")};
        node = node->target;
    }
    return node;
}

Status ReadContext::enter(const Node* at) {
    if (depth_ >= kMaxDepth) return Err{error(at, "recursion limit exceeded")};
    ++depth_;
    return {};
}

Status ReadContext::skip(const Node* node, bool refuse_tags) {
    auto r = resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (refuse_tags && n->has_custom_tag())
        return Err{error(n, "untagged and internally tagged enums do not support enum input")};
    if (n->kind == NodeKind::Opaque) return Err{invalid_type(n, "a plain script value")};
    if (!n->is_collection()) return {};
    if (auto st = enter(n); !st) return st;
    for (const Node* item : n->items)
        if (auto st = skip(item, refuse_tags); !st) return st;
    for (const auto& [k, v] : n->entries) {
        if (auto st = skip(k, refuse_tags); !st) return st;
        if (auto st = skip(v, refuse_tags); !st) return st;
    }
    leave();
    return {};
}

Status ReadContext::skip_entry(const Node* key, const Node* value, bool refuse_tags) {
    const Node* k = key;
    while (k->kind == NodeKind::Alias) k = k->target;
    if (k->yaml_scalar) {
        push(k->raw);
    } else if (k->kind == NodeKind::String) {
        push(k->text);
    } else {
        push(describe(k));
    }
    Status st = skip(value, refuse_tags);
    if (st) pop();
    return st;
}

Result<std::optional<std::size_t>, ConfigError> ReadContext::field_key(const Node* key,
                                                                         std::span<const std::string_view> names,
                                                                         bool strict) {
    auto r = resolve(key);
    if (!r) return Err{std::move(r.error())};
    const Node* k = *r;
    auto by_name = [&](std::string_view text) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return i;
        return std::nullopt;
    };
    if (flavor_ == Flavor::Yaml) {
        if (k->yaml_scalar) return std::optional<std::size_t>(by_name(k->raw));
        return Err{invalid_type(k, "field identifier")};
    }
    if (k->kind == NodeKind::String || (flavor_ == Flavor::Content && k->kind == NodeKind::Bytes))
        return std::optional<std::size_t>(by_name(k->text));
    if (flavor_ == Flavor::Content && k->kind == NodeKind::Int && !k->integer.negative) {
        if (k->integer.magnitude < names.size())
            return std::optional<std::size_t>(static_cast<std::size_t>(k->integer.magnitude));
        if (strict) return Err{invalid_value(k, "field index 0 <= i < " + std::to_string(names.size()))};
        return std::optional<std::size_t>{};
    }
    return Err{invalid_type(k, "field identifier")};
}

std::string ReadContext::describe(const Node* n) const {
    while (n->kind == NodeKind::Alias) n = n->target;
    if (n->has_custom_tag()) return "tagged value `" + n->tag + "`";
    const bool hide = secret_;
    switch (n->kind) {
        case NodeKind::Null:
            return source_ == Source::Json ? "null" : "unit value";
        case NodeKind::Bool:
            return hide ? "boolean" : std::string("boolean `") + (n->boolean ? "true" : "false") + "`";
        case NodeKind::Int:
            return hide ? "integer" : "integer `" + util::to_string(n->integer) + "`";
        case NodeKind::Float:
            return hide ? "floating point" : "floating point `" + format_float(n->number) + "`";
        case NodeKind::Char: {
            if (hide) return "character";
            std::string c;
            util::append_utf8(c, n->character);
            return "character `" + c + "`";
        }
        case NodeKind::String:
            return hide ? "string" : "string " + util::debug_quote(n->text);
        case NodeKind::Bytes:
            return "byte array";
        case NodeKind::Seq:
            return "sequence";
        case NodeKind::Map:
            return "map";
        case NodeKind::Opaque:
            return n->text;
        case NodeKind::Alias:
            break;
    }
    return "value";
}

ConfigError ReadContext::error(const Node* at, std::string message) const {
    ConfigError e;
    e.message = std::move(message);
    e.path = path();
    if (at) e.mark = at->mark;
    if (rules_.unplaced_start && e.mark == Mark{1, 1}) e.mark = {};
    return e;
}

ConfigError ReadContext::invalid_type(const Node* at, std::string_view expected) const {
    return error(at, "invalid type: " + describe(at) + ", expected " + std::string(expected));
}

ConfigError ReadContext::invalid_value(const Node* at, std::string_view expected) const {
    return error(at, "invalid value: " + describe(at) + ", expected " + std::string(expected));
}

ConfigError ReadContext::invalid_length(const Node* at, std::size_t length, std::string_view expected) const {
    return error(at, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

ConfigError ReadContext::missing_field(const Node* at, std::string_view key) const {
    return error(at, "missing field `" + std::string(key) + "`");
}

ConfigError ReadContext::duplicate_field(const Node* at, std::string_view key) const {
    return error(at, "duplicate field `" + std::string(key) + "`");
}

ConfigError ReadContext::unknown_variant(const Node* at, std::string_view found,
                                         const std::vector<std::string_view>& names) const {
    return error(at, unknown_variant_message(found, names));
}

ConfigError ReadContext::unknown_field(const Node* key, std::span<const std::string_view> names) const {
    const Node* k = key;
    while (k->kind == NodeKind::Alias) k = k->target;
    const std::string& text = (flavor_ == Flavor::Yaml && k->yaml_scalar) ? k->raw : k->text;
    return error(k, unknown_field_message(text, names));
}

std::string unknown_field_message(std::string_view found, std::span<const std::string_view> names) {
    std::string out = "unknown field `" + std::string(found) + "`, ";
    auto quoted = [](std::string_view s) { return fmt::format("`{}`", s); };
    if (names.empty()) return out + "there are no fields";
    out += "expected ";
    if (names.size() == 1) return out + quoted(names[0]);
    if (names.size() == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

std::string unknown_variant_message(std::string_view found, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(found) + "`, expected ";
    auto quoted = [](std::string_view s) { return fmt::format("`{}`", s); };
    if (names.empty()) return out + "no variant";
    if (names.size() == 1) return out + quoted(names[0]);
    if (names.size() == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

std::string too_many_elements(const ReadContext& cx, std::size_t field_count) {
    if (cx.flavor() == Flavor::Json) return "fewer elements in array";
    return std::to_string(field_count) + (field_count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace corvane::config

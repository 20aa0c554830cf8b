// The value rules of the reader's flavours for scalars, optionals and the
// shapes of collections.
#include "corvane/config/read.hpp"

#include <fmt/format.h>

#include "corvane/util/utf8.hpp"
#include "yaml_scalar.hpp"

namespace corvane::config {
namespace {

// A plain YAML scalar without a tag: the only form whose core-schema kind a
// typed read accepts for booleans and numbers.
bool plain_untagged(const Node* n) { return n->yaml_scalar && n->plain && !n->has_custom_tag(); }

std::string int_type_name(unsigned bits, bool is_signed) {
    return fmt::format("{}{}", is_signed ? 'i' : 'u', bits);
}

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// The content of a tagged scalar as the failure describes it: what it would
// be without the tag.
std::string describe_content(const ReadContext& cx, const Node* n) {
    Node content = *n;
    content.tag.clear();
    if (content.plain) {
        yaml_scalar::resolve_plain(content);
    } else {
        content.kind = NodeKind::String;
    }
    content.text = content.raw;
    return cx.describe(&content);
}

}  // namespace

Status read_text(ReadContext& cx, const Node* node, std::string& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.invalid_type(n, "a string")};
    if (cx.flavor() == Flavor::Yaml && n->yaml_scalar) {
        out = n->raw;
        return {};
    }
    if (n->kind == NodeKind::String) {
        out = n->text;
        return {};
    }
    if (n->kind == NodeKind::Bytes && cx.flavor() == Flavor::Content) {
        if (!util::is_valid_utf8(n->text)) return Err{cx.invalid_value(n, "a string")};
        out = n->text;
        return {};
    }
    return Err{cx.invalid_type(n, "a string")};
}

Status identifier_within_bound(ReadContext& cx, const Node* node, const std::string& text) {
    if (text.size() <= kMaxIdentifierBytes) return {};
    ConfigError error = cx.invalid_length(node, text.size(),
                                          "an identifier of at most " + std::to_string(kMaxIdentifierBytes) + " bytes");
    error.over_limit = true;
    return Err{std::move(error)};
}

Status read_bool(ReadContext& cx, const Node* node, bool& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    const bool accepted = n->kind == NodeKind::Bool && (cx.flavor() != Flavor::Yaml || plain_untagged(n));
    if (!accepted) return Err{cx.invalid_type(n, "a boolean")};
    out = n->boolean;
    return {};
}

Status read_integer(ReadContext& cx, const Node* node, unsigned bits, bool is_signed, util::WideInt& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    const std::string expected = cx.expected().empty() ? int_type_name(bits, is_signed) : std::string(cx.expected());
    if (n->kind != NodeKind::Int || (cx.flavor() == Flavor::Yaml && !plain_untagged(n)))
        return Err{cx.invalid_type(n, expected)};
    if (cx.flavor() == Flavor::Script && n->int_origin == IntOrigin::Host) {
        // A host integer is taken only at exactly the key's own type.
        if (n->host_bits != bits || n->host_signed != is_signed) return Err{cx.invalid_type(n, expected)};
    }
    // Buffered values hold integers of at most 64 bits; a wider one is of a kind they cannot hold.
    if (cx.flavor() == Flavor::Content && !n->integer.fits(64, true) && !n->integer.fits(64, false))
        return Err{cx.invalid_type(n, expected)};
    if (cx.flavor() == Flavor::Yaml && cx.rules().range_as_type) {
        if (!n->integer.fits(64, true) && !n->integer.fits(64, false)) return Err{cx.invalid_type(n, expected)};
        if (!is_signed && n->integer.negative) return Err{cx.invalid_type(n, expected)};
    }
    if (!n->integer.fits(bits, is_signed)) {
        if (cx.flavor() == Flavor::Yaml && cx.key_range_as_type()) return Err{cx.invalid_type(n, expected)};
        return Err{cx.invalid_value(n, expected)};
    }
    out = n->integer;
    return {};
}

Status read_float(ReadContext& cx, const Node* node, double& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (cx.flavor() == Flavor::Yaml && !plain_untagged(n)) return Err{cx.invalid_type(n, "f64")};
    if (n->kind == NodeKind::Int) {
        out = n->integer.to_double();
        return {};
    }
    if (n->kind == NodeKind::Float) {
        out = n->number;
        return {};
    }
    if (cx.flavor() == Flavor::Yaml && n->kind == NodeKind::String) {
        // Leading zeros are allowed in a float key: `007` is 7.0.
        if (auto d = yaml_scalar::parse_decimal(n->raw)) {
            out = *d;
            return {};
        }
    }
    return Err{cx.invalid_type(n, "f64")};
}

Result<bool, ConfigError> read_absent(ReadContext& cx, const Node* node) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    // `!!null` holds only a null word.
    if (cx.flavor() == Flavor::Yaml && n->null_tag) {
        if (!n->raw.empty() && is_null_word(n->raw)) return true;
        return Err{cx.invalid_value(n, "null")};
    }
    if (n->kind != NodeKind::Null) return false;
    return cx.flavor() != Flavor::Yaml || plain_untagged(n);
}

Result<std::string, ConfigError> read_variant_name(ReadContext& cx, const Node* node) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (cx.flavor() == Flavor::Yaml) {
        if (n->has_custom_tag()) {
            // A local tag names the value (`!queue`); what follows the tag
            // must be nothing or a null.
            if (n->tag.size() > 1 && n->tag[0] == '!') {
                if (!n->yaml_scalar) {
                    const std::string found = n->kind == NodeKind::Seq ? "sequence" : "map";
                    return Err{cx.error(n, "invalid type: " + found + ", expected unit")};
                }
                if (n->plain && is_null_word(n->raw)) return n->tag.substr(1);
                return Err{cx.error(n, "invalid value: " + describe_content(cx, n) + ", expected null")};
            }
            return Err{cx.invalid_type(n, "variant identifier")};
        }
        if (n->yaml_scalar) return n->raw;
        return Err{cx.invalid_type(n, cx.rules().enum_expectation)};
    }
    if (n->kind == NodeKind::String) return n->text;
    if (n->kind == NodeKind::Map) {
        if (n->entries.size() != 1) return Err{cx.invalid_length(n, n->entries.size(), "map with a single key")};
        auto key = cx.resolve(n->entries[0].first);
        if (!key) return Err{std::move(key.error())};
        if ((*key)->kind != NodeKind::String) return Err{cx.invalid_type(*key, "variant identifier")};
        auto value = cx.resolve(n->entries[0].second);
        if (!value) return Err{std::move(value.error())};
        if ((*value)->kind != NodeKind::Null) return Err{cx.invalid_type(*value, "unit variant")};
        return (*key)->text;
    }
    return Err{cx.invalid_type(n, "string or map")};
}

Result<Shape, ConfigError> expect_seq(ReadContext& cx, const Node* node) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (cx.flavor() == Flavor::Yaml && n->is_empty_plain()) return Shape{};
    if (n->kind == NodeKind::Seq && !n->has_custom_tag()) return Shape{n};
    return Err{cx.invalid_type(n, "a sequence")};
}

Result<Shape, ConfigError> expect_map(ReadContext& cx, const Node* node, std::string_view expected) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (cx.flavor() == Flavor::Yaml && n->is_empty_plain()) return Shape{};
    if (n->kind == NodeKind::Map && !n->has_custom_tag()) return Shape{n};
    return Err{cx.invalid_type(n, expected)};
}

Result<Shape, ConfigError> expect_struct(ReadContext& cx, const Node* node, std::string_view expected, bool positional) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    switch (cx.flavor()) {
        case Flavor::Yaml:
            // An empty value reads as an empty mapping, also when a tag of
            // its own stands before it (`auth: !x`).
            if (n->yaml_scalar && n->plain && n->raw.empty()) return Shape{};
            if (n->kind == NodeKind::Map && !n->has_custom_tag()) return Shape{n};
            break;
        case Flavor::Json:
        case Flavor::Content:
            if (n->kind == NodeKind::Map || (positional && n->kind == NodeKind::Seq)) return Shape{n};
            break;
        case Flavor::Script:
            if (n->kind == NodeKind::Map) return Shape{n};
            return Err{cx.invalid_type(n, "a map")};
    }
    return Err{cx.invalid_type(n, expected)};
}

}  // namespace corvane::config

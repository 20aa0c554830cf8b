/*
 * Splits a tagged enum into its variant index and its remaining content, without reading that
 * content into a value. The input is either a map with a tag key or a list whose first item is the
 * tag. enter_tagged comes first, read_tagged_body then works on the node it returned, and
 * leave_tagged ends the read. As enter_tagged lets only maps and sequences through,
 * read_tagged_body can treat whatever is not a map as a list.
 */
#include "corvane/config/tagged.hpp"

namespace corvane::config {
namespace {

constexpr std::string_view kTagRefused = "untagged and internally tagged enums do not support enum input";

// The text of a key, when it is a text (a YAML scalar or a string).
std::optional<std::string_view> key_text(const Node* k) {
    // A YAML scalar whose kind is not String gives no text and cannot match the tag key. read_tag
    // is looser with the tag's value and takes any YAML scalar as written.
    if (k->yaml_scalar && k->kind == NodeKind::String) return std::string_view(k->text);
    if (k->kind == NodeKind::String || k->kind == NodeKind::Bytes) return std::string_view(k->text);
    return std::nullopt;
}

// The tag's value: a YAML scalar as written, otherwise a string.
Result<std::size_t, ConfigError> read_tag(ReadContext& cx, const Node* node, std::span<const std::string_view> tags) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.error(n, std::string(kTagRefused))};
    std::string text;
    if (n->yaml_scalar) {
        text = n->raw;
    } else if (n->kind == NodeKind::String) {
        text = n->text;
    } else {
        return Err{cx.invalid_type(n, "variant identifier")};
    }
    auto index = tag_index(text, tags);
    if (!index) return Err{cx.error(n, index.error())};
    return *index;
}

Result<TaggedBody, ConfigError> read_map_form(ReadContext& cx, const Node* n, std::string_view tag_key,
                                              std::span<const std::string_view> tags) {
    TaggedBody body;
    bool found = false;
    // The tag may stand anywhere, and the loop runs to the end to catch a second one. With tag key
    // "type", {a: 1, type: x, b: 2} gives the index of x and the entries a and b.
    for (const auto& [key, value] : n->entries) {
        auto k = cx.resolve(key);
        if (!k) return Err{std::move(k.error())};
        if ((*k)->has_custom_tag()) return Err{cx.error(*k, std::string(kTagRefused))};
        if (key_text(*k) == std::optional<std::string_view>(tag_key)) {
            if (found) return Err{cx.duplicate_field(*k, tag_key)};
            // The key is on the path while its value is read, so an error can be placed there.
            cx.push(tag_key);
            auto tag = read_tag(cx, value, tags);
            if (!tag) return Err{std::move(tag.error())};
            cx.pop();
            body.index = *tag;
            found = true;
            continue;
        }
        // The variant may not be known yet, so the value is only skipped over here and the pair is
        // kept for later.
        if (auto st = cx.skip_entry(*k, value, true); !st) return Err{std::move(st.error())};
        body.entries.emplace_back(key, value);
    }
    if (!found) return Err{cx.missing_field(n, tag_key)};
    return body;
}

Result<TaggedBody, ConfigError> read_list_form(ReadContext& cx, const Node* n, std::string_view tag_key,
                                               std::span<const std::string_view> tags) {
    // Without a first item there is no tag, so an empty list counts as a missing field.
    if (n->items.empty()) return Err{cx.missing_field(n, tag_key)};
    TaggedBody body;
    body.list = true;
    cx.push(std::size_t{0});
    auto tag = read_tag(cx, n->items[0], tags);
    if (!tag) return Err{std::move(tag.error())};
    cx.pop();
    body.index = *tag;
    for (std::size_t i = 1; i < n->items.size(); ++i) {
        cx.push(i);
        if (auto st = cx.skip(n->items[i], true); !st) return Err{std::move(st.error())};
        cx.pop();
    }
    // For [x, 1, 2] this views 1 and 2, and for [x] it is empty. It is a view into the node's own
    // items, so the body must not outlive the document.
    body.items = std::span<const Node* const>(n->items.data() + 1, n->items.size() - 1);
    return body;
}

}  // namespace

Result<std::size_t, std::string> tag_index(std::string_view tag, std::span<const std::string_view> tags) {
    // The result is a position in tags, so the order of tags must match the order in which the
    // caller numbers its variants.
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == tag) return i;
    return Err{unknown_variant_message(tag, std::vector<std::string_view>(tags.begin(), tags.end()))};
}

Result<TaggedBody, ConfigError> read_tagged_body(ReadContext& cx, const Node* n, std::string_view key,
                                                 std::span<const std::string_view> tags) {
    return n->kind == NodeKind::Map ? read_map_form(cx, n, key, tags) : read_list_form(cx, n, key, tags);
}

Result<const Node*, ConfigError> enter_tagged(ReadContext& cx, const Node* node, std::string_view expected) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.error(n, std::string(kTagRefused))};
    if (n->kind != NodeKind::Map && n->kind != NodeKind::Seq) return Err{cx.invalid_type(n, expected)};
    cx.set_flavor(Flavor::Content);
    if (auto st = cx.enter(n); !st) return Err{std::move(st.error())};
    return n;
}

// Call it after an enter_tagged that succeeded. outer is the flavor from before that call, which
// the caller must have saved, since enter_tagged overwrites it.
void leave_tagged(ReadContext& cx, Flavor outer) {
    cx.leave();
    cx.set_flavor(outer);
}

}  // namespace corvane::config

/*
 * Reads a tagged sink out of a parsed node tree and writes it back as JSON. read_cron_sink
 * resolves the node and hands a map to read_map_form or a sequence to read_list_form. Both get an
 * index from read_tag, and dispatch turns that run-time index into the compile-time variant
 * alternative whose fields are then read. The same index serves CronSink::kTags and
 * CronSink::Variant, so the two must list their entries in the same order.
 */
#include "corvane/config/cron_sink.hpp"

#include "corvane/config/readers.hpp"

namespace corvane::config {
namespace {

constexpr std::string_view kExpected = "internally tagged enum CronSink";
constexpr std::string_view kTagRefused = "untagged and internally tagged enums do not support enum input";

std::vector<std::string_view> tag_names() { return {CronSink::kTags.begin(), CronSink::kTags.end()}; }

// The text of a key, when it is a text (a YAML scalar or a string).
std::optional<std::string_view> key_text(const Node* k) {
    if (k->yaml_scalar && k->kind == NodeKind::String) return std::string_view(k->text);
    // A byte string counts as text too, so a "type" key held as bytes is still found as the tag.
    if (k->kind == NodeKind::String || k->kind == NodeKind::Bytes) return std::string_view(k->text);
    return std::nullopt;
}

// The tag's value: a YAML scalar as written, otherwise a string.
Result<std::size_t, ConfigError> read_tag(ReadContext& cx, const Node* node) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.error(n, std::string(kTagRefused))};
    std::string text;
    if (n->yaml_scalar) {
        // Matching the scalar as written means a plain true is looked up as the tag "true",
        // whatever kind the parser gave it.
        text = n->raw;
    } else if (n->kind == NodeKind::String) {
        text = n->text;
    } else {
        return Err{cx.invalid_type(n, "variant identifier")};
    }
    auto index = CronSink::deserialize_variant(text);
    if (!index) return Err{cx.error(n, index.error())};
    return *index;
}

template <std::size_t I>
Status read_variant_entries(ReadContext& cx, const Node* at,
                            const std::vector<std::pair<const Node*, const Node*>>& entries, CronSink& out) {
    using V = std::variant_alternative_t<I, CronSink::Variant>;
    // Filled locally and moved into out only after the whole read succeeds, so a failed read
    // leaves out.value as it was.
    V value{};
    if (auto st = read_entries<V>(cx, at, entries, value); !st) return st;
    out.value = std::move(value);
    return {};
}

template <std::size_t I>
Status read_variant_items(ReadContext& cx, const Node* at, std::span<const Node* const> items, CronSink& out) {
    using V = std::variant_alternative_t<I, CronSink::Variant>;
    V value{};
    if (auto st = read_items<V>(cx, at, items, value); !st) return st;
    out.value = std::move(value);
    return {};
}

// Calls f with the integral constant equal to index. The fold over || stops at the first match,
// since the comma expression yields true even when f fails: index 1 skips I = 0, runs I = 1 and
// never tests I = 2. An index beyond the sequence would call nothing and return a default Status,
// which reads as success, so pass only an index found in kTags.
template <class F, std::size_t... I>
Status dispatch(std::size_t index, F&& f, std::index_sequence<I...>) {
    Status st;
    ((index == I ? (st = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return st;
}

// The tag may stand anywhere in the map, so other entries are held until the alternative is known:
// {a: 1, type: x, b: 2} holds a and b, then reads both as fields of x.
Status read_map_form(ReadContext& cx, const Node* n, CronSink& out) {
    std::optional<std::size_t> index;
    std::vector<std::pair<const Node*, const Node*>> held;
    for (const auto& [key, value] : n->entries) {
        auto k = cx.resolve(key);
        if (!k) return Err{std::move(k.error())};
        if ((*k)->has_custom_tag()) return Err{cx.error(*k, std::string(kTagRefused))};
        if (key_text(*k) == std::optional<std::string_view>("type")) {
            // A second tag is refused even when it repeats the same value.
            if (index) return Err{cx.duplicate_field(*k, "type")};
            cx.push("type");
            auto tag = read_tag(cx, value);
            if (!tag) return Err{std::move(tag.error())};
            cx.pop();
            index = *tag;
            continue;
        }
        // Entries are walked here in document order, so whatever skip_entry refuses is reported
        // ahead of a missing tag or a bad field.
        if (auto st = cx.skip_entry(*k, value, true); !st) return st;
        held.emplace_back(key, value);
    }
    // An empty map ends here as well.
    if (!index) return Err{cx.missing_field(n, "type")};
    return dispatch(
        *index, [&](auto i) { return read_variant_entries<decltype(i)::value>(cx, n, held, out); },
        std::make_index_sequence<std::variant_size_v<CronSink::Variant>>{});
}

// Item 0 is the tag and the rest are fields by position: [x, a, b] reads a and b as the first two
// items of x.
Status read_list_form(ReadContext& cx, const Node* n, CronSink& out) {
    if (n->items.empty()) return Err{cx.missing_field(n, "type")};
    cx.push(0);
    auto tag = read_tag(cx, n->items[0]);
    if (!tag) return Err{std::move(tag.error())};
    cx.pop();
    // Starting at 1 keeps the pushed index equal to the item's place in the whole list, tag
    // included.
    for (std::size_t i = 1; i < n->items.size(); ++i) {
        cx.push(i);
        if (auto st = cx.skip(n->items[i], true); !st) return st;
        cx.pop();
    }
    // The empty check above keeps size() - 1 from wrapping round; a list with only a tag gives an
    // empty span.
    std::span<const Node* const> rest(n->items.data() + 1, n->items.size() - 1);
    return dispatch(
        *tag, [&](auto i) { return read_variant_items<decltype(i)::value>(cx, n, rest, out); },
        std::make_index_sequence<std::variant_size_v<CronSink::Variant>>{});
}

}  // namespace

// The match is exact and case-sensitive. The error text is built from the refused tag and the full
// list of known ones.
Result<std::size_t, std::string> CronSink::deserialize_variant(std::string_view tag) {
    for (std::size_t i = 0; i < kTags.size(); ++i)
        if (kTags[i] == tag) return i;
    return Err{unknown_variant_message(tag, tag_names())};
}

Status read_cron_sink(ReadContext& cx, const Node* node, CronSink& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    if (n->has_custom_tag()) return Err{cx.error(n, std::string(kTagRefused))};
    if (n->kind != NodeKind::Map && n->kind != NodeKind::Seq) return Err{cx.invalid_type(n, kExpected)};
    // Kept so that whatever the caller reads after this sink uses its own flavor again. Both leave
    // and this restore happen only on success; an error returns with the context still inside the
    // node.
    const Flavor outer = cx.flavor();
    cx.set_flavor(Flavor::Content);
    if (auto st = cx.enter(n); !st) return st;
    Status st = n->kind == NodeKind::Map ? read_map_form(cx, n, out) : read_list_form(cx, n, out);
    if (!st) return st;
    cx.leave();
    cx.set_flavor(outer);
    return {};
}

Json write_cron_sink(const CronSink& sink, const WriteOptions& options) {
    Json out = Json::object();
    // Set before the fields, so the tag goes in first. Moving out inside the lambda is sound
    // because visit calls it once.
    out["type"] = std::string(sink.tag());
    return std::visit([&](const auto& v) { return write_struct(v, options, std::move(out)); }, sink.value);
}

Result<CronSink, ConfigError> CronSink::from_json_text(std::string_view text) { return read_json_text<CronSink>(text); }

Result<CronSink, ConfigError> CronSink::from_json_value(const Json& value) { return read_json_value<CronSink>(value); }

Result<CronSink, ConfigError> CronSink::from_dynamic(const script::Value& value) {
    return config::from_dynamic<CronSink>(value);
}

Json CronSink::serialize() const { return json_value(*this); }

}  // namespace corvane::config

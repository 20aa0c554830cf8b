#pragma once
// Internally tagged unions: a map that carries its variant's name under the
// key "type" (or the key the union names), in any position, with the variant's own keys beside it (or a
// list: the tag, then the variant's values in declared order). The body is
// read from buffered values whatever the surrounding input, so its values
// keep their own kinds (a text must be a string) and YAML tags are refused.
//
// A union declares itself with its variants in tag order:
//
//     struct SourceSpec {
//         struct Rss { ... };  struct Plugin { ... };   // each a described struct
//         using Variant = std::variant<Rss, Plugin>;
//         static constexpr std::array<std::string_view, 2> kTags{"rss", "plugin"};
//         Variant value;
//     };
// A variant whose members have default initializers must be declared
// outside the union's class (and named inside it), or the union is not
// default-constructible while its class is incomplete.
//
//     template <> struct Describe<SourceSpec> {
//         static constexpr std::string_view name = "SourceSpec";  // "internally tagged enum SourceSpec"
//         static constexpr bool tagged = true;
//         static constexpr std::string_view tag_key = "op";  // optional: the tag's key when not "type"
//     };
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::config {

inline constexpr std::string_view kTagKey = "type";

template <class T>
concept DescribedTagged = requires {
    Describe<T>::name;
    Describe<T>::tagged;
    T::kTags;
    typename T::Variant;
};

template <DescribedTagged T>
constexpr std::string_view tag_key() {
    if constexpr (requires { Describe<T>::tag_key; }) return Describe<T>::tag_key;
    return kTagKey;
}

// The variant index of a tag text (exact, case-sensitive), or the
// unknown-variant message listing every tag.
Result<std::size_t, std::string> tag_index(std::string_view tag, std::span<const std::string_view> tags);

// The parts of a tagged body once its tag has been found: the variant index
// and either the other entries of the map or the values after the tag.
struct TaggedBody {
    std::size_t index = 0;
    bool list = false;
    std::vector<std::pair<const Node*, const Node*>> entries;
    std::span<const Node* const> items;
};

// Finds the tag (under `key` in a map) of a resolved map or list in
// buffered-value flavour.
Result<TaggedBody, ConfigError> read_tagged_body(ReadContext& cx, const Node* n, std::string_view key,
                                                 std::span<const std::string_view> tags);

// Resolves the node, refuses tags and anything but a map or a list, and
// switches to buffered values; pair with leave_tagged on success.
Result<const Node*, ConfigError> enter_tagged(ReadContext& cx, const Node* node, std::string_view expected);
void leave_tagged(ReadContext& cx, Flavor outer);

namespace detail {

template <class T, std::size_t I>
Status read_tagged_variant(ReadContext& cx, const Node* at, const TaggedBody& body, T& out) {
    using V = std::variant_alternative_t<I, typename T::Variant>;
    V value{};
    Status st = body.list ? read_items<V>(cx, at, body.items, value) : read_entries<V>(cx, at, body.entries, value);
    if (!st) return st;
    out.value = std::move(value);
    return {};
}

template <class T, std::size_t... I>
Status dispatch_tagged(ReadContext& cx, const Node* at, const TaggedBody& body, T& out, std::index_sequence<I...>) {
    Status st;
    (void)((body.index == I ? (st = read_tagged_variant<T, I>(cx, at, body, out), true) : false) || ...);
    return st;
}

}  // namespace detail

template <DescribedTagged T>
std::string tagged_expectation() {
    return "internally tagged enum " + std::string(Describe<T>::name);
}

template <DescribedTagged T>
Status read_tagged(ReadContext& cx, const Node* node, T& out) {
    const Flavor outer = cx.flavor();
    auto n = enter_tagged(cx, node, tagged_expectation<T>());
    if (!n) return Err{std::move(n.error())};
    auto body = read_tagged_body(cx, *n, tag_key<T>(), T::kTags);
    if (!body) return Err{std::move(body.error())};
    Status st = detail::dispatch_tagged(cx, *n, *body, out,
                                        std::make_index_sequence<std::variant_size_v<typename T::Variant>>{});
    if (!st) return st;
    leave_tagged(cx, outer);
    return {};
}

template <DescribedTagged T>
struct ValueReader<T> {
    static Status read(ReadContext& cx, const Node* node, T& out) { return read_tagged(cx, node, out); }
};

// The tag first, then the variant's keys in declared order.
template <DescribedTagged T>
struct ValueWriter<T> {
    static constexpr bool by_declaration = true;
    static Json write(const T& value, const WriteOptions& options) {
        Json out = Json::object();
        out[std::string(tag_key<T>())] = std::string(T::kTags[value.value.index()]);
        return std::visit([&](const auto& v) { return write_struct(v, options, std::move(out)); }, value.value);
    }
};

template <DescribedTagged T>
    requires(writable_by_declaration<T>())
struct TextWriter<T> {
    static void append(std::string& out, const T& value, const WriteOptions& options) {
        out += "{\"";
        out += tag_key<T>();
        out += "\":";
        util::append_json_string(out, T::kTags[value.value.index()]);
        std::visit([&](const auto& v) { append_struct_fields(out, v, options, false); }, value.value);
        out.push_back('}');
    }
};

}  // namespace corvane::config

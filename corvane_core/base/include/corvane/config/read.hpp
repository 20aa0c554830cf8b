#pragma once
// The typed reader: one walk over a document tree that fills a configuration
// structure by its declaration (describe.hpp), with the shared rules of every
// configuration type: keys matched exactly, unknown keys skipped with their
// value, a repeated key refused, missing keys defaulted or refused in declared
// order, and every failure located by key path and position.
//
// The value rules differ by flavour:
// - Yaml: a typed read of YAML text. Text keys take any scalar as written,
//   booleans and numbers only plain scalars; an empty value is an empty
//   structure or list; `~`, null and an empty value make an optional absent.
// - Json: a JSON text or value. Values keep their JSON kinds; a structure may
//   also be an array of its values in key order.
// - Content: the buffered body of a tagged union (a cron sink), whatever the
//   input: every value keeps the kind its input gave it, integer keys select a
//   field by position, and a structure may be a sequence of its values.
// - Script: a script value read straight into a structure: maps only, script
//   integers or host integers of exactly the key's width.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/node.hpp"
#include "corvane/config/sections.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

enum class Flavor : std::uint8_t { Yaml, Json, Content, Script };

using Status = Result<void, ConfigError>;

// The rules in which families of documents differ, fixed for a whole read.
struct ReadRules {
    // Direct YAML reads: an integer outside the key's range is an invalid
    // value. When set, a negative integer for an unsigned key and an integer
    // beyond the 64-bit range are of the wrong type instead, and only a
    // number that is too large for a narrower key is an invalid value.
    bool range_as_type = false;
    // Direct YAML reads: what a mapping or sequence given for an enumeration
    // is said to lack.
    std::string_view enum_expectation = "variant identifier";
    // A failure at the very start of the text (line 1, column 1) carries no
    // position: a document whose mapping starts there reports a missing
    // top-level key bare.
    bool unplaced_start = false;
    // Keys whose values are never quoted in a failure, wherever they stand
    // (a password, a connection URL that may hold one).
    std::span<const std::string_view> secret_keys{};
};

class ReadContext {
public:
    ReadContext(const Document& doc, Flavor flavor, const ReadRules& rules = {});

    Source source() const { return source_; }
    Flavor flavor() const { return flavor_; }
    void set_flavor(Flavor f) { flavor_ = f; }
    const ReadRules& rules() const { return rules_; }

    // The value kind an integer failure names instead of the width's own
    // ("usize" for "u64"); empty for the width's name. Set per key.
    std::string_view expected() const { return expected_; }
    void set_expected(std::string_view e) { expected_ = e; }

    // Whether the key being read takes any out-of-range integer as a value
    // of the wrong type. Set per key.
    bool key_range_as_type() const { return key_range_as_type_; }
    void set_key_range_as_type(bool b) { key_range_as_type_ = b; }

    // Key path, for failures.
    void push(std::string_view key) { path_.push_back({std::string(key), 0, false}); }
    void push(std::size_t index) { path_.push_back({{}, index, true}); }
    void pop() { path_.pop_back(); }
    std::string path() const;

    // The walk's position (key path, nesting, flavour, secrecy), to go back
    // to after a failed attempt at one form of an untagged union.
    struct Checkpoint {
        std::size_t path_size;
        int depth;
        Flavor flavor;
        bool secret;
    };
    Checkpoint checkpoint() const { return {path_.size(), depth_, flavor_, secret_}; }
    void restore(const Checkpoint& c) {
        path_.resize(c.path_size);
        depth_ = c.depth;
        flavor_ = c.flavor;
        secret_ = c.secret;
    }

    // While set, values are not quoted in failures.
    bool secret() const { return secret_; }
    void set_secret(bool s) { secret_ = s; }

    // Follows an alias to its node; counts against the alias budget.
    Result<const Node*, ConfigError> resolve(const Node* node);
    // One more level of nesting; fails past 128. Pair with leave().
    Status enter(const Node* at);
    void leave() { --depth_; }

    // Passes over a value: follows its aliases and refuses what cannot be
    // read at all (opaque script values; with `refuse_tags`, YAML tags).
    Status skip(const Node* node, bool refuse_tags = false);

    // Passes over the value of a key that names no field, with the key in the path.
    Status skip_entry(const Node* key, const Node* value, bool refuse_tags = false);

    // The field a key names: its index, nothing for an unknown key, or a
    // failure. In a strict structure an integer key past the last field is a
    // failure too ("field index 0 <= i < N").
    Result<std::optional<std::size_t>, ConfigError> field_key(const Node* key, std::span<const std::string_view> names,
                                                               bool strict = false);

    // "integer `5`", "string \"x\"", "sequence", ...
    std::string describe(const Node* node) const;

    ConfigError error(const Node* at, std::string message) const;
    ConfigError invalid_type(const Node* at, std::string_view expected) const;
    ConfigError invalid_value(const Node* at, std::string_view expected) const;
    ConfigError invalid_length(const Node* at, std::size_t length, std::string_view expected) const;
    ConfigError missing_field(const Node* at, std::string_view key) const;
    ConfigError duplicate_field(const Node* at, std::string_view key) const;
    ConfigError unknown_variant(const Node* at, std::string_view found, const std::vector<std::string_view>& names) const;
    // "unknown field `k`, expected one of `a`, `b`, `c`", at the key.
    ConfigError unknown_field(const Node* key, std::span<const std::string_view> names) const;

private:
    struct Segment {
        std::string key;
        std::size_t index;
        bool is_index;
    };
    Source source_;
    Flavor flavor_;
    ReadRules rules_;
    std::string_view expected_;
    bool key_range_as_type_ = false;
    std::size_t alias_budget_;
    std::size_t aliases_followed_ = 0;
    int depth_ = 0;
    bool secret_ = false;
    std::vector<Segment> path_;
};

// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`").
std::string unknown_variant_message(std::string_view found, const std::vector<std::string_view>& names);
// "unknown field `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`", or "`a`").
std::string unknown_field_message(std::string_view found, std::span<const std::string_view> names);

// Readers of the value kinds; each takes an unresolved node.
Status read_text(ReadContext& cx, const Node* node, std::string& out);
Status read_bool(ReadContext& cx, const Node* node, bool& out);
Status read_integer(ReadContext& cx, const Node* node, unsigned bits, bool is_signed, util::WideInt& out);
Status read_float(ReadContext& cx, const Node* node, double& out);
Status read_json(ReadContext& cx, const Node* node, Json& out);
Result<std::string, ConfigError> read_variant_name(ReadContext& cx, const Node* node);
// True when the value stands for an absent optional.
Result<bool, ConfigError> read_absent(ReadContext& cx, const Node* node);

// The shape of a collection as the flavour reads it: `node` is the resolved
// Seq or Map, or null for a YAML empty value (an empty collection).
struct Shape {
    const Node* node = nullptr;
};
Result<Shape, ConfigError> expect_seq(ReadContext& cx, const Node* node);
Result<Shape, ConfigError> expect_map(ReadContext& cx, const Node* node, std::string_view expected);
// A structure: a Map, a Seq (array form, where the flavour allows it), or
// null for an empty value.
Result<Shape, ConfigError> expect_struct(ReadContext& cx, const Node* node, std::string_view expected, bool positional);

template <class T>
struct ValueReader;

// The bound of an identifier key (kIdentifier) on the text just read.
Status identifier_within_bound(ReadContext& cx, const Node* node, const std::string& text);
inline Status identifier_within_bound(ReadContext& cx, const Node* node, const std::optional<std::string>& text) {
    return text ? identifier_within_bound(cx, node, *text) : Status{};
}

template <class T>
Status read_value(ReadContext& cx, const Node* node, T& out) {
    return ValueReader<T>::read(cx, node, out);
}

template <DescribedStruct T, class Field>
Status read_field(ReadContext& cx, const Node* value, T& out, const Field& f) {
    using V = typename Field::value_type;
    cx.push(f.key);
    const bool was_secret = cx.secret();
    const std::string_view was_expected = cx.expected();
    const bool was_range_as_type = cx.key_range_as_type();
    cx.set_secret(was_secret || f.secret());
    cx.set_expected(f.expected);
    cx.set_key_range_as_type(f.range_as_type());
    Status st;
    if constexpr (is_optional<V>::value) {
        if (f.always_set()) {
            typename V::value_type inner{};
            st = read_value(cx, value, inner);
            if (st) out.*(f.member) = std::move(inner);
        } else {
            st = read_value(cx, value, out.*(f.member));
        }
    } else {
        st = read_value(cx, value, out.*(f.member));
    }
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>) {
        if (st && f.identifier()) st = identifier_within_bound(cx, value, out.*(f.member));
    }
    cx.set_secret(was_secret);
    cx.set_expected(was_expected);
    cx.set_key_range_as_type(was_range_as_type);
    if (st) cx.pop();
    return st;
}

// Fills `out` from map entries; `at` is the map (for a missing key).
template <DescribedStruct T>
Status read_entries(ReadContext& cx, const Node* at, std::span<const std::pair<const Node*, const Node*>> entries,
                    T& out) {
    constexpr std::size_t N = field_count<T>();
    static constexpr auto names = field_names<T>();
    std::array<bool, N> seen{};
    for (const auto& entry : entries) {
        const Node* key = entry.first;
        const Node* value = entry.second;  // a plain name: lambdas below capture it
        auto index = cx.field_key(key, names, is_strict<T>());
        if (!index) return Err{std::move(index.error())};
        if (!*index) {
            if constexpr (SectionedRecord<T>) {
                auto section = read_section_entry(cx, Describe<T>::name, key, value, out.*(Describe<T>::sections));
                if (!section) return Err{std::move(section.error())};
                if (*section) continue;
            }
            if constexpr (is_strict<T>()) return Err{cx.unknown_field(key, names)};
            if (auto st = cx.skip_entry(key, value); !st) return st;
            continue;
        }
        const std::size_t i = **index;
        if (seen[i]) return Err{cx.duplicate_field(key, names[i])};
        seen[i] = true;
        Status st;
        with_field<T>(i, [&](const auto& f) { st = read_field(cx, value, out, f); });
        if (!st) return st;
    }
    std::size_t i = 0;
    Status st;
    for_each_field<T>([&](const auto& f) {
        if (st && f.required() && !seen[i]) st = Err{cx.missing_field(at, f.key)};
        ++i;
    });
    return st;
}

// "fewer elements in array" (JSON) or "N elements in sequence" (buffered values).
std::string too_many_elements(const ReadContext& cx, std::size_t field_count);

// Fills `out` from values in declared key order; `at` is the sequence.
template <DescribedStruct T>
Status read_items(ReadContext& cx, const Node* at, std::span<const Node* const> items, T& out) {
    constexpr std::size_t N = field_count<T>();
    const std::size_t n = items.size();
    Status st;
    std::size_t i = 0;
    for_each_field<T>([&](const auto& f) {
        if (st && i < n) st = read_field(cx, items[i], out, f);
        ++i;
    });
    if (!st) return st;
    i = 0;
    for_each_field<T>([&](const auto& f) {
        if (st && i >= n && f.required())
            st = Err{cx.invalid_length(at, i, struct_expectation<T>() + " with " + std::to_string(N) +
                                                  (N == 1 ? " element" : " elements"))};
        ++i;
    });
    if (!st) return st;
    if (n > N) return Err{cx.invalid_length(at, n, too_many_elements(cx, N))};
    return {};
}

template <DescribedStruct T>
Status read_struct(ReadContext& cx, const Node* node, T& out) {
    auto shape = expect_struct(cx, node, struct_expectation<T>(), is_positional<T>());
    if (!shape) return Err{std::move(shape.error())};
    const Node* n = shape->node;
    if (!n) return read_entries<T>(cx, node, {}, out);
    if (auto st = cx.enter(n); !st) return st;
    Status st = n->kind == NodeKind::Map ? read_entries<T>(cx, n, n->entries, out) : read_items<T>(cx, n, n->items, out);
    if (st) cx.leave();
    return st;
}

template <DescribedStruct T>
struct ValueReader<T> {
    static Status read(ReadContext& cx, const Node* node, T& out) { return read_struct(cx, node, out); }
};

template <DescribedEnum E>
Status read_enum(ReadContext& cx, const Node* node, E& out) {
    auto name = read_variant_name(cx, node);
    if (!name) return Err{std::move(name.error())};
    if (auto v = from_text<E>(*name)) {
        out = *v;
        return {};
    }
    return Err{cx.unknown_variant(node, *name, variant_names<E>())};
}

template <DescribedEnum E>
struct ValueReader<E> {
    static Status read(ReadContext& cx, const Node* node, E& out) { return read_enum(cx, node, out); }
};

template <>
struct ValueReader<std::string> {
    static Status read(ReadContext& cx, const Node* node, std::string& out) { return read_text(cx, node, out); }
};

template <>
struct ValueReader<bool> {
    static Status read(ReadContext& cx, const Node* node, bool& out) { return read_bool(cx, node, out); }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct ValueReader<I> {
    static Status read(ReadContext& cx, const Node* node, I& out) {
        util::WideInt v;
        if (auto st = read_integer(cx, node, sizeof(I) * 8, std::is_signed_v<I>, v); !st) return st;
        if constexpr (std::is_signed_v<I>)
            out = static_cast<I>(v.to_i64());
        else
            out = static_cast<I>(v.to_u64());
        return {};
    }
};

template <>
struct ValueReader<double> {
    static Status read(ReadContext& cx, const Node* node, double& out) { return read_float(cx, node, out); }
};

// A 32-bit float: any number, kept as the nearest float.
template <>
struct ValueReader<float> {
    static Status read(ReadContext& cx, const Node* node, float& out) {
        double d = 0.0;
        if (auto st = read_float(cx, node, d); !st) return st;
        out = static_cast<float>(d);
        return {};
    }
};

template <>
struct ValueReader<Json> {
    static Status read(ReadContext& cx, const Node* node, Json& out) { return read_json(cx, node, out); }
};

template <class V>
struct ValueReader<std::optional<V>> {
    static Status read(ReadContext& cx, const Node* node, std::optional<V>& out) {
        auto absent = read_absent(cx, node);
        if (!absent) return Err{std::move(absent.error())};
        if (*absent) {
            out.reset();
            return {};
        }
        V value{};
        if (auto st = read_value(cx, node, value); !st) return st;
        out = std::move(value);
        return {};
    }
};

template <class V>
struct ValueReader<std::vector<V>> {
    static Status read(ReadContext& cx, const Node* node, std::vector<V>& out) {
        auto shape = expect_seq(cx, node);
        if (!shape) return Err{std::move(shape.error())};
        out.clear();
        const Node* n = shape->node;
        if (!n) return {};
        if (auto st = cx.enter(n); !st) return st;
        for (std::size_t i = 0; i < n->items.size(); ++i) {
            cx.push(i);
            V item{};
            if (auto st = read_value(cx, n->items[i], item); !st) return st;
            out.push_back(std::move(item));
            cx.pop();
        }
        cx.leave();
        return {};
    }
};

// A pair: a sequence of exactly two values.
template <class A, class B>
struct ValueReader<std::pair<A, B>> {
    static Status read(ReadContext& cx, const Node* node, std::pair<A, B>& out) {
        auto shape = expect_seq(cx, node);
        if (!shape) return Err{std::move(shape.error())};
        const Node* n = shape->node;
        const std::size_t size = n ? n->items.size() : 0;
        if (size != 2) return Err{cx.invalid_length(n ? n : node, size, "a tuple of size 2")};
        if (auto st = cx.enter(n); !st) return st;
        cx.push(std::size_t{0});
        if (auto st = read_value(cx, n->items[0], out.first); !st) return st;
        cx.pop();
        cx.push(std::size_t{1});
        if (auto st = read_value(cx, n->items[1], out.second); !st) return st;
        cx.pop();
        cx.leave();
        return {};
    }
};

// A map from text: keys are read as text; a key given twice keeps the later value.
template <class V>
struct ValueReader<std::map<std::string, V>> {
    static Status read(ReadContext& cx, const Node* node, std::map<std::string, V>& out) {
        auto shape = expect_map(cx, node, "a map");
        if (!shape) return Err{std::move(shape.error())};
        out.clear();
        const Node* n = shape->node;
        if (!n) return {};
        if (auto st = cx.enter(n); !st) return st;
        for (const auto& [key, value] : n->entries) {
            std::string name;
            if (auto st = read_text(cx, key, name); !st) return st;
            cx.push(name);
            V item{};
            if (auto st = read_value(cx, value, item); !st) return st;
            out[name] = std::move(item);
            cx.pop();
        }
        cx.leave();
        return {};
    }
};

// Reads the root of a document as T.
template <class T>
Result<T, ConfigError> read_document(const Document& doc, Flavor flavor, const ReadRules& rules = {}) {
    ReadContext cx(doc, flavor, rules);
    T out{};
    if (auto st = read_value(cx, doc.root(), out); !st) return Err{std::move(st.error())};
    return out;
}

}  // namespace corvane::config

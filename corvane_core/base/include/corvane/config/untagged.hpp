#pragma once
// Untagged unions: a value that may be written in one of several forms, told
// apart only by what the value is (a text, a map, ...), never by a tag. Each
// form is tried in declared order on the buffered value, so a form's texts
// must be strings (unquoted digits or `true` are not text); the first form
// that reads wins. When none does, one failure stands for every form:
// "data did not match any variant of untagged enum <name>".
//
// A union declares its forms as the alternatives of `Variant`:
//
//     struct AdminTokenValue {
//         using Variant = std::variant<std::string, ScopedAdminToken>;
//         Variant value;
//     };
//     template <> struct Describe<AdminTokenValue> {
//         static constexpr std::string_view name = "AdminTokenValue";
//         static constexpr bool untagged = true;
//         static constexpr bool secret = true;  // text forms are blanked when shown
//     };
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

template <class T>
concept DescribedUntagged = requires {
    Describe<T>::name;
    Describe<T>::untagged;
    typename T::Variant;
};

template <DescribedUntagged T>
constexpr bool untagged_secret() {
    if constexpr (requires { Describe<T>::secret; }) return Describe<T>::secret;
    return false;
}

// Refuses YAML tags inside the value, which no untagged form can take.
Status check_untagged_input(ReadContext& cx, const Node* node);

namespace detail {

template <class T, std::size_t I>
bool try_untagged_form(ReadContext& cx, const Node* node, T& out, const ReadContext::Checkpoint& start) {
    using V = std::variant_alternative_t<I, typename T::Variant>;
    cx.restore(start);
    cx.set_flavor(Flavor::Content);
    cx.set_secret(start.secret || untagged_secret<T>());
    V value{};
    if (!read_value(cx, node, value)) return false;
    out.value = std::move(value);
    return true;
}

template <class T, std::size_t... I>
bool read_untagged_forms(ReadContext& cx, const Node* node, T& out, std::index_sequence<I...>) {
    const auto start = cx.checkpoint();
    const bool matched = (try_untagged_form<T, I>(cx, node, out, start) || ...);
    cx.restore(start);
    return matched;
}

}  // namespace detail

template <DescribedUntagged T>
Status read_untagged(ReadContext& cx, const Node* node, T& out) {
    if (auto st = check_untagged_input(cx, node); !st) return st;
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    if (detail::read_untagged_forms(cx, *r, out, std::make_index_sequence<std::variant_size_v<typename T::Variant>>{}))
        return {};
    return Err{cx.error(*r, "data did not match any variant of untagged enum " + std::string(Describe<T>::name))};
}

template <DescribedUntagged T>
struct ValueReader<T> {
    static Status read(ReadContext& cx, const Node* node, T& out) { return read_untagged(cx, node, out); }
};

// The form that was read, as that form is written; a secret union's text
// forms are written as the empty text unless secrets are kept.
template <DescribedUntagged T>
struct ValueWriter<T> {
    static Json write(const T& value, const WriteOptions& options) {
        return std::visit(
            [&](const auto& v) -> Json {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>)
                    if (untagged_secret<T>() && !options.keep_secrets) return std::string();
                return write_value(v, options);
            },
            value.value);
    }
};

}  // namespace corvane::config

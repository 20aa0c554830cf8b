#pragma once
// How a configuration type declares itself to the readers and writers.
//
// A structure lists its keys in declared order, each bound to a member; the
// member's type decides how the value is read and written, the member's
// default initializer is the value of a missing key, and a flag marks a key
// as required or secret:
//
//     template <> struct Describe<CronRetry> {
//         static constexpr std::string_view name = "CronRetry";  // "struct CronRetry" in failures
//         static constexpr bool positional = true;  // also readable as an array of values in key order
//         static constexpr bool strict = true;      // a key it does not declare fails the read
//         static constexpr auto fields = std::tuple{
//             field("max", &CronRetry::max),
//             field("backoff_secs", &CronRetry::backoff_secs).expecting("usize"),
//         };
//     };
//
// `expecting` names the value kind in failures of an integer key when the
// width's own name ("u64") is not the one to show.
//
// A key named as its member is declared by the member's name alone, in a
// declaration that calls its record `T`; flags and `expecting` follow as
// with `field`, and a key that differs from its member keeps `field`:
//
//     template <> struct Describe<CronRetry> {
//         using T = CronRetry;
//         static constexpr std::string_view name = "CronRetry";
//         static constexpr auto fields = std::tuple{
//             CORVANE_FIELD(max, kRequired),                   // field("max", &T::max, kRequired)
//             CORVANE_FIELD(backoff_secs).expecting("usize"),
//             field("type", &T::kind),
//         };
//     };
//
// The same declaration gives a record its written forms (write.hpp: the JSON
// value; write_text.hpp: the JSON text straight into a buffer). Flags of a
// field choose how it is written (kOmitEmpty, kSortKeys, kNotInPayload); a
// record may also say:
//
//     static constexpr std::string_view tag = "turn_start";  // its name in a tagged form
//     static constexpr bool sorted = true;  // keys declared in ascending byte order (checked)
//
// A record written as one of its members alone (a wrapper) declares that
// member instead of `fields`:
//
//     static constexpr auto wraps = field("value", &Budget::value, kSortKeys);
//
// An enumeration lists its values with their texts, in declared order:
//
//     template <> struct Describe<CronOverlap> {
//         static constexpr std::string_view name = "CronOverlap";
//         static constexpr std::array variants{named(CronOverlap::Skip, "skip"), ...};
//     };
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace corvane::config {

template <class T>
struct Describe;

inline constexpr unsigned kRequired = 1u << 0;  // a missing key fails the read
inline constexpr unsigned kSecret = 1u << 1;    // blanked when shown, never quoted in failures
// An optional member that is set whenever its key is present: the value is
// read as the inner type, so a null there is that type's null (a text key
// takes `~` as the text "~"), never an absent value. With kRequired for a
// key that must be written but is held as optional by a shared type.
inline constexpr unsigned kAlwaysSet = 1u << 2;
// An integer key for which any number outside its range is of the wrong
// type (not an invalid value), as some records say of their keys.
inline constexpr unsigned kRangeAsType = 1u << 3;
// A text a caller names something by (a session, a model, a user, a job):
// one longer than kMaxIdentifierBytes fails the read with the
// invalid-length message, so that nothing is made or stored under it.
inline constexpr unsigned kIdentifier = 1u << 7;
inline constexpr std::size_t kMaxIdentifierBytes = 256;
// Written forms: the key is left out when its value is empty (an absent
// optional, false, an empty text or list, a null JSON value) instead of
// being written as null, false, "" or [].
inline constexpr unsigned kOmitEmpty = 1u << 4;
// Written forms: a generic value whose objects are written with their
// members in ascending byte order of their names, at every depth.
inline constexpr unsigned kSortKeys = 1u << 5;
// Written forms: the key is left out of the record's payload form (the
// summary of it that a store keeps; WriteOptions::payload).
inline constexpr unsigned kNotInPayload = 1u << 6;

template <class Owner, class V>
struct FieldSpec {
    using value_type = V;
    std::string_view key;
    V Owner::*member;
    unsigned flags = 0;
    std::string_view expected{};  // the value kind named in failures, when not the type's own
    constexpr bool required() const { return (flags & kRequired) != 0; }
    constexpr bool secret() const { return (flags & kSecret) != 0; }
    constexpr bool always_set() const { return (flags & kAlwaysSet) != 0; }
    constexpr bool range_as_type() const { return (flags & kRangeAsType) != 0; }
    constexpr bool omit_empty() const { return (flags & kOmitEmpty) != 0; }
    constexpr bool sort_keys() const { return (flags & kSortKeys) != 0; }
    constexpr bool not_in_payload() const { return (flags & kNotInPayload) != 0; }
    constexpr bool identifier() const { return (flags & kIdentifier) != 0; }
    constexpr FieldSpec expecting(std::string_view text) const {
        FieldSpec out = *this;
        out.expected = text;
        return out;
    }
};

template <class Owner, class V>
constexpr FieldSpec<Owner, V> field(std::string_view key, V Owner::*member, unsigned flags = 0) {
    return {key, member, flags};
}

// field("member", &T::member, flags...): see the top of this file.
#define CORVANE_FIELD(member, ...) ::corvane::config::field(#member, &T::member __VA_OPT__(, ) __VA_ARGS__)

template <class E>
struct EnumName {
    E value;
    std::string_view text;
};

template <class E>
constexpr EnumName<E> named(E value, std::string_view text) {
    return {value, text};
}

template <class T>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

template <class T>
concept DescribedStruct = requires {
    Describe<T>::name;
    Describe<T>::fields;
};

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { Describe<T>::variants; };

// A record that takes the sections higher layers register for it
// (sections.hpp): its declaration names the member that holds them.
template <class T>
concept SectionedRecord = DescribedStruct<T> && requires { Describe<T>::sections; };

// A record written as one member's value alone.
template <class T>
concept DescribedWrapper = requires { Describe<T>::wraps; };

// A record that has a name of its own in a tagged form ("type" of a kernel
// event, the event name of a streamed item).
template <class T>
concept TaggedRecord = requires {
    { Describe<T>::tag } -> std::convertible_to<std::string_view>;
};

template <TaggedRecord T>
constexpr std::string_view record_tag() {
    return Describe<T>::tag;
}

template <DescribedStruct T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Describe<T>::fields)>>;
}

template <DescribedStruct T>
constexpr bool is_positional() {
    if constexpr (requires { Describe<T>::positional; }) return Describe<T>::positional;
    return false;
}

// Whether a key the structure does not declare fails the read ("unknown
// field") instead of being skipped with its value.
template <DescribedStruct T>
constexpr bool is_strict() {
    if constexpr (requires { Describe<T>::strict; }) return Describe<T>::strict;
    return false;
}

// "struct CronJobSpec", or "struct variant CronSink::Webhook" for a variant of a tagged union.
template <DescribedStruct T>
std::string struct_expectation() {
    bool variant = false;
    if constexpr (requires { Describe<T>::variant; }) variant = Describe<T>::variant;
    return std::string(variant ? "struct variant " : "struct ") + std::string(Describe<T>::name);
}

template <DescribedStruct T, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... fs) { (f(fs), ...); }, Describe<T>::fields);
}

// Calls f with field number `index` (declared order, from 0).
template <DescribedStruct T, class F>
void with_field(std::size_t index, F&& f) {
    std::size_t k = 0;
    for_each_field<T>([&](const auto& fs) {
        if (k++ == index) f(fs);
    });
}

template <DescribedStruct T>
constexpr std::array<std::string_view, field_count<T>()> field_names() {
    std::array<std::string_view, field_count<T>()> names{};
    std::size_t k = 0;
    for_each_field<T>([&](const auto& fs) { names[k++] = fs.key; });
    return names;
}

// Whether a record's keys are to be declared in ascending byte order.
template <DescribedStruct T>
constexpr bool is_sorted_record() {
    if constexpr (requires { Describe<T>::sorted; }) return Describe<T>::sorted;
    return false;
}

// Keys that are written as they are: no character that JSON escapes.
template <DescribedStruct T>
constexpr bool keys_are_plain() {
    for (std::string_view key : field_names<T>())
        for (char c : key)
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
    return true;
}

template <DescribedStruct T>
constexpr bool keys_ascend() {
    const auto names = field_names<T>();
    for (std::size_t i = 1; i < names.size(); ++i)
        if (!(names[i - 1] < names[i])) return false;
    return true;
}

template <DescribedEnum E>
constexpr std::string_view to_text(E value) {
    for (const auto& v : Describe<E>::variants)
        if (v.value == value) return v.text;
    return {};
}

template <DescribedEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
    for (const auto& v : Describe<E>::variants)
        if (v.text == text) return v.value;
    return std::nullopt;
}

template <DescribedEnum E>
std::vector<std::string_view> variant_names() {
    std::vector<std::string_view> names;
    for (const auto& v : Describe<E>::variants) names.push_back(v.text);
    return names;
}

}  // namespace corvane::config

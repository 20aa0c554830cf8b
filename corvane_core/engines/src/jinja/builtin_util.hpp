#pragma once
// Helpers for the engine's own filters, tests and functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/args.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/state.hpp"
#include "corvane/jinja/value.hpp"
#include "ops.hpp"
#include "registry.hpp"

namespace corvane::jinja::detail {

inline Err<Error> bad_arg(std::string detail) { return Err{make_error(ErrorKind::BadArgument, std::move(detail))}; }
inline Err<Error> invalid_op(std::string detail) {
    return Err{make_error(ErrorKind::InvalidOperation, std::move(detail))};
}
inline Err<Error> too_large() {
    return Err{make_error(ErrorKind::InvalidOperation,
                          "text would exceed " + std::to_string(kMaxTextBytes) + " bytes")};
}

// An optional integer argument (ints, booleans, integral floats, numeric texts).
Result<Int, Error> int_arg(const Value* v, Int fallback, std::string_view what);
// An optional text argument: none/undefined count as not given.
std::optional<std::string> text_arg(const Value* v);
inline bool flag_arg(const Value* v, bool fallback) { return v ? v->truthy() : fallback; }

// Items of an iterable value (undefined gives none).
Result<std::vector<Value>, Error> items_of(const Value& v);

// Looks up "a.b.0" on a value as attribute/item accesses; undefined when a
// step is missing.
Value attribute_path(const Value& item, std::string_view path);

// Text used when comparing for sort/min/max/unique/groupby: texts
// lower-cased unless case-sensitive.
Value sort_key(const Value& v, bool case_sensitive);

// Registers `fn` under `name`.
inline void filter(Registry& r, std::string name, FilterFn fn) { r.filters.insert_or_assign(std::move(name), std::move(fn)); }
inline void test(Registry& r, std::string name, TestFn fn) { r.tests.insert_or_assign(std::move(name), std::move(fn)); }

// Filter groups (one file each).
void register_text_filters(Registry& r);
void register_sequence_filters(Registry& r);
void register_selection_filters(Registry& r);
void register_number_filters(Registry& r);
void register_markup_filters(Registry& r);

// HTML escaping of & < > " '.
std::string html_escape(std::string_view s);
// Compact or indented JSON text of a value, keys sorted, with the HTML-safe
// escapes of the engine's `tojson`; empty when the value has no JSON form.
std::optional<std::string> html_safe_json(const Value& v, std::optional<int> indent);

}  // namespace corvane::jinja::detail

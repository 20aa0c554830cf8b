#pragma once
// Operators and access on values, with the template language's semantics.
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/value.hpp"
#include "lexer.hpp"

namespace corvane::jinja::detail {

// + - * / // % ** ~
Result<Value, Error> binary_op(Op op, const Value& a, const Value& b);
Result<Value, Error> unary_minus(const Value& a, bool negate);

// Ordering for < <= > >= and sorting: -1, 0, 1. Numbers with numbers,
// texts with texts, sequences item by item; other pairs fail.
Result<int, Error> order_values(const Value& a, const Value& b);
Result<bool, Error> compare_op(Op op, const Value& a, const Value& b);

// `item in container`.
Result<bool, Error> contains(const Value& container, const Value& item);

// `obj.name` and `obj[key]` on anything but undefined (the caller reports
// that). A missing member gives undefined.
Value get_attr(const Value& obj, std::string_view name);
Value get_item(const Value& obj, const Value& key);
Result<Value, Error> slice_value(const Value& obj, const Value& start, const Value& stop, const Value& step);

// The items a `for` loop or a filter walks: sequence items, map keys,
// the characters of a text; nothing for undefined.
class Items {
public:
    static Result<Items, Error> of(const Value& v);
    const std::vector<Value>& get() const { return ptr_ ? *ptr_ : owned_; }
    std::size_t size() const { return get().size(); }

private:
    Value keep_;
    const std::vector<Value>* ptr_ = nullptr;
    std::vector<Value> owned_;
};

// The characters of a text, each as a text.
std::vector<std::string_view> split_chars(std::string_view text);

// A value as an integer for indices and counts (ints and booleans; floats
// with no fraction). Empty when it is none of those.
std::optional<Int> as_index(const Value& v);

Error undefined_error(const Value& undefined_value, std::string_view fallback_name = {});

}  // namespace corvane::jinja::detail

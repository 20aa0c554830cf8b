/*
 * Turns plain C++ values into one owned variant through implicit constructors, so a Params list
 * can mix types and outlive its sources.
 */
#pragma once
// A positional parameter of a prepared statement.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::duckdb {

class Param {
public:
    using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

    Param() = default;  // NULL
    Param(std::nullptr_t) {}
    Param(bool v) : v_(v) {}
    // Unsigned values past the int64_t maximum wrap: UINT64_MAX is stored as -1.
    template <class T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    Param(T v) : v_(static_cast<std::int64_t>(v)) {}
    Param(double v) : v_(v) {}
    Param(std::string v) : v_(std::move(v)) {}
    Param(std::string_view v) : v_(std::string(v)) {}
    // Without this overload a string literal would convert to bool; `v` must not be null.
    Param(const char* v) : v_(std::string(v)) {}
    // NULL when absent.
    Param(const std::optional<std::string>& v) {
        if (v) v_ = *v;
    }

    const Value& value() const { return v_; }
    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

private:
    Value v_;
};

using Params = std::vector<Param>;

}  // namespace corvane::duckdb

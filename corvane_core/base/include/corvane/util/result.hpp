/*
 * Carries either a success or a failure through one return value, so that callers branch on ok()
 * instead of catching. A failure starts as a bare Err{e}, whose error type E2 may differ from E:
 * the Result constructor moves it into an E. The Result<void, E> form holds only an optional
 * error, and its empty state is the success.
 */
#pragma once
// A value or an error. Operations that can fail return one of these instead
// of throwing across module boundaries.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E = std::string>
class Result {
public:
    // The slot is chosen by index, not by type, so a Result whose T and E are both std::string
    // still tells the two apart.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // A caller must have seen ok() first. With NDEBUG the assert is gone and std::get throws
    // std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class E>
class Result<void, E> {
public:
    Result() = default;
    template <class E2>
    Result(Err<E2> e) : e_(E(std::move(e.error))) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    E& error() & { assert(e_); return *e_; }
    const E& error() const& { assert(e_); return *e_; }

private:
    std::optional<E> e_;
};

}  // namespace corvane

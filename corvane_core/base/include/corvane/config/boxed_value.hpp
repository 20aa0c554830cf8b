#pragma once
// A value held by pointer, with the value's own semantics: a copy copies the
// value, `==` compares it, and an empty box holds nothing and allocates
// nothing. For a structure that nests a value of its own type (a condition
// whose `not` holds a condition), and for a member whose type its header only
// declares (the JSON values of the kernel's events and tool results).
//
// Copying, comparing and destroying a held value go through functions that
// this header only declares, so that a source which copies, compares or
// drops a box does not need the held type's definition (and an empty box
// calls none of them): the definitions are in boxed.hpp, with the box's
// reading and writing, and Boxed<Json> is instantiated once for the whole
// program (boxed_json.cpp).
#include <concepts>
#include <optional>
#include <utility>

namespace corvane::config {

template <class T>
class Boxed {
public:
    Boxed() noexcept = default;  // holds nothing until a value is read or given
    Boxed(std::nullopt_t) noexcept {}
    Boxed(T value) : value_(new T(std::move(value))) {}
    // The value of an optional, or nothing (a template, so that the optional
    // is only made where a source hands one over).
    template <class O>
        requires std::same_as<O, std::optional<T>>
    Boxed(O value) : value_(value ? new T(std::move(*value)) : nullptr) {}
    Boxed(const Boxed& other) : value_(other.value_ ? copy(*other.value_) : nullptr) {}
    Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Boxed& operator=(const Boxed& other) {
        if (this != &other) replace(other.value_ ? copy(*other.value_) : nullptr);
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept {
        if (this != &other) replace(std::exchange(other.value_, nullptr));
        return *this;
    }
    ~Boxed() { replace(nullptr); }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_; }
    T* operator->() { return value_; }
    void reset() noexcept { replace(nullptr); }
    // A copy of the value as an optional, for code that takes one.
    std::optional<T> as_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (!a.value_ || !b.value_) return a.value_ == b.value_;
        return equal(*a.value_, *b.value_);
    }
    // Against an optional of the value, as two optionals compare (a template,
    // so that the optional is only looked at where one is compared; it is also
    // chosen over the optional's own comparison with a value).
    template <class U>
        requires std::same_as<U, T>
    friend bool operator==(const Boxed& a, const std::optional<U>& b) {
        if (!a.value_ || !b) return !a.value_ && !b;
        return equal(*a.value_, *b);
    }
    template <class U>
        requires std::same_as<U, T>
    friend bool operator==(const std::optional<U>& b, const Boxed& a) {
        return a == b;
    }

private:
    static T* copy(const T& value);
    static bool equal(const T& a, const T& b);
    static void destroy(T* value) noexcept;
    void replace(T* value) noexcept {
        if (value_) destroy(value_);
        value_ = value;
    }

    // Owned: made by `new` or copy(), ended by destroy(). A plain pointer
    // keeps <memory> out of the headers that hold a box.
    T* value_ = nullptr;
};

}  // namespace corvane::config

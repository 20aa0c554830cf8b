#pragma once
// A value held by pointer, for a structure that nests a value of its own
// type (a condition whose `not` holds a condition). Copies copy the value.
#include <memory>
#include <utility>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

template <class T>
class Boxed {
public:
    Boxed() = default;  // holds nothing until a value is read or given
    explicit Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;

    bool has_value() const { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (!a.value_ || !b.value_) return a.value_ == b.value_;
        return *a.value_ == *b.value_;
    }

private:
    std::unique_ptr<T> value_;
};

template <class T>
struct ValueReader<Boxed<T>> {
    static Status read(ReadContext& cx, const Node* node, Boxed<T>& out) {
        T value{};
        if (auto st = read_value(cx, node, value); !st) return st;
        out = Boxed<T>(std::move(value));
        return {};
    }
};

template <class T>
struct ValueWriter<Boxed<T>> {
    static Json write(const Boxed<T>& value, const WriteOptions& options) {
        return value.has_value() ? write_value(*value, options) : Json(nullptr);
    }
};

}  // namespace corvane::config

#pragma once
// A slot that is set at most once; later sets are ignored.
#include <mutex>
#include <optional>

namespace corvane {

template <class T>
class SetOnce {
public:
    // True when this call set the slot; false (value dropped) when it was set already.
    bool set(T value) {
        std::lock_guard lk(mu_);
        if (value_) return false;
        value_.emplace(std::move(value));
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lk(mu_);
        return value_;
    }
    bool is_set() const {
        std::lock_guard lk(mu_);
        return value_.has_value();
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

}  // namespace corvane

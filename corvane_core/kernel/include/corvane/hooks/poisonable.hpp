#pragma once
// A value behind a mutex that fails for good once a holder ended by an
// exception: every later use gives the caller's failure value at once.
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane::hooks {

template <class T>
class Poisonable {
public:
    template <class... A>
    explicit Poisonable(A&&... args) : value_(std::forward<A>(args)...) {}

    // `body(value)` under the lock, or `failure` when the lock is poisoned.
    // An exception from `body` poisons the lock and gives `failure`.
    template <class R, class F>
    R with(R failure, F&& body) {
        std::lock_guard lock(mu_);
        if (poisoned_) return failure;
        try {
            PoisonOnUnwind guard{poisoned_};
            return body(value_);
        } catch (...) {
            return failure;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mu_);
        return poisoned_;
    }

private:
    // Marks the lock failed when it is left by an exception.
    struct PoisonOnUnwind {
        bool& flag;
        int pending = std::uncaught_exceptions();
        ~PoisonOnUnwind() {
            if (std::uncaught_exceptions() > pending) flag = true;
        }
    };

    mutable std::mutex mu_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace corvane::hooks

/*
 * Counts the users inside and lets one of them run a function while newcomers wait at enter().
 * Each enter() needs one leave().
 */
#include "corvane/duckdb/use_gate.hpp"

#include "per_file.hpp"

namespace corvane::duckdb {

void UseGate::enter() {
    std::unique_lock lock(mu_);
    if (alone_) {
        ++waiting_;
        cv_.wait(lock, [&] { return !alone_; });
        --waiting_;
    }
    ++inside_;
}

void UseGate::leave() {
    std::lock_guard lock(mu_);
    --inside_;
}

bool UseGate::run_alone(const std::function<void()>& alone) {
    {
        std::lock_guard lock(mu_);
        // The caller must itself be inside: a count of 1 means nobody else is.
        if (inside_ != 1 || alone_) return false;
        alone_ = true;
    }
    struct Done {
        UseGate& gate;
        // A destructor reopens the gate, so waiters are released even if alone() throws.
        ~Done() {
            {
                std::lock_guard lock(gate.mu_);
                gate.alone_ = false;
            }
            gate.cv_.notify_all();
        }
    } done{*this};
    alone();
    return true;
}

std::size_t UseGate::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

std::shared_ptr<UseGate> use_gate_for(const std::string& key) { return detail::per_file<UseGate>(key); }

}  // namespace corvane::duckdb

#pragma once
// How much of a body waits for its reader, shared by the transfer (which
// counts what it hands over) and the reader (which counts what it takes).
// Once handing over more would pass the bound the transfer holds still;
// the reader wakes it when it has taken the waiting bytes down to half the
// bound. Safe from any thread.
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvane::http::detail {

class BodyFlow {
public:
    explicit BodyFlow(std::uint64_t bound) : bound_(bound) {}

    // How the reader wakes a held transfer; set before the transfer starts.
    // Runs on the reader's thread, with no lock held.
    void on_wake(std::function<void()> wake) { wake_ = std::move(wake); }

    // Transfer side: `bytes` more are to be handed over. False, with nothing
    // counted, when they would pass the bound: the transfer is held then.
    // A piece larger than the bound passes when nothing waits, so a body is
    // never stuck.
    bool admit(std::uint64_t bytes);
    // Reader side: `bytes` were taken.
    void took(std::uint64_t bytes);

    std::uint64_t waiting() const;

private:
    mutable std::mutex mutex_;
    const std::uint64_t bound_;
    std::uint64_t waiting_ = 0;
    bool held_ = false;
    std::function<void()> wake_;
};

}  // namespace corvane::http::detail

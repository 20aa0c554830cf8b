#pragma once
// How much of a body waits for its reader, shared by the transfer (which
// counts what it hands over) and the reader (which counts what it takes).
// Once handing over more would pass the bound the transfer holds still;
// the reader wakes it when it has taken the waiting bytes down to half the
// bound. Safe from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/http/body.hpp"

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
    // admit(), and when it passes, `buffer` receives the buffer of a piece
    // its reader is done with (empty when there is none), for the piece to
    // be copied into without an allocation.
    bool admit(std::uint64_t bytes, std::string& buffer);
    // Reader side: `bytes` were taken.
    void took(std::uint64_t bytes);
    // took(), and `spare` (a piece's buffer the reader is done with) is kept
    // for the transfer when it is larger than the one kept: `spare` then
    // holds that one.
    void took(std::uint64_t bytes, std::string& spare);

    std::uint64_t waiting() const;

    // Reader side, on the only thread of the reader's context: the bytes
    // that arrive go to `taker` until disarm(), when the transfer runs on
    // this thread too.
    void arm(BodyTaker& taker) {
        taker_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        taker_.store(&taker, std::memory_order_release);
    }
    void disarm() { taker_.store(nullptr, std::memory_order_release); }
    // Transfer side: the taker armed on this thread, or null. Another
    // thread's taker is never touched (it may be gone any moment).
    BodyTaker* taker_here() const {
        BodyTaker* taker = taker_.load(std::memory_order_acquire);
        if (taker == nullptr || taker_thread_.load(std::memory_order_relaxed) != std::this_thread::get_id())
            return nullptr;
        return taker;
    }

private:
    bool admit_locked(std::uint64_t bytes);

    mutable std::mutex mutex_;
    const std::uint64_t bound_;
    std::uint64_t waiting_ = 0;
    bool held_ = false;
    std::function<void()> wake_;
    std::string spare_;  // a buffer handed back by the reader, for the next piece
    std::atomic<BodyTaker*> taker_{nullptr};
    std::atomic<std::thread::id> taker_thread_{};
};

}  // namespace corvane::http::detail

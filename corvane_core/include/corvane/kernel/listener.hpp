#pragma once
// Receivers of every kernel event (the JSONL log, the event database).
#include <boost/asio/awaitable.hpp>

#include "corvane/kernel/event.hpp"

namespace corvane {

class KernelListener {
public:
    virtual ~KernelListener() = default;
    // Handles one event. Never reports a failure: an implementation logs its own errors.
    // May be called for different events at the same time.
    virtual boost::asio::awaitable<void> on_event(const KernelEvent& event) = 0;
    // Completes once every event handed over before the call is stored where
    // a crash of the process cannot lose it. A listener that keeps nothing
    // completes at once.
    virtual boost::asio::awaitable<void> sync() { co_return; }
    // The same for the events of one process: completes once every event of
    // `pid` handed over before the call is stored that way. A listener that
    // does not keep processes apart waits for everything (sync).
    virtual boost::asio::awaitable<void> sync_process([[maybe_unused]] const Pid& pid) { return sync(); }
};

}  // namespace corvane

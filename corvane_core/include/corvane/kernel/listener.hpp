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
};

}  // namespace corvane

#pragma once
// A direct line to a process's events, for whoever runs its turn and shows
// it to a client: each event is handed over as it is emitted (after its copy
// went into the event channel, before the stores see it), so that a streamed
// piece reaches the client with nothing in between.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "corvane/values/event.hpp"

namespace corvane {

class EventTap {
public:
    virtual ~EventTap() = default;
    // Takes the event without waiting when it can (the caller runs on the
    // tap's serial executor and the client has room): true when it was
    // taken, false when the emitter must await take() instead.
    virtual bool try_take(const KernelEvent& event) = 0;
    // Takes what try_take left, on the tap's executor, waiting while the
    // client has no room. The emitter goes on only after this, so events go
    // in the order they were emitted and none waits alone.
    virtual boost::asio::awaitable<void> take(const KernelEvent& event) = 0;
    // From anywhere, without waiting: an event that may be left out (a
    // tool's progress notice) goes to the tap's executor and is dropped when
    // the client has no room for it.
    virtual void offer(KernelEvent event) = 0;
};

// The taps of one process, replaced whole when one comes or goes.
using EventTaps = std::shared_ptr<const std::vector<std::shared_ptr<EventTap>>>;

}  // namespace corvane

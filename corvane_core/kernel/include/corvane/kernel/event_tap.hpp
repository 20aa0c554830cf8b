#pragma once
// A direct line to a process's events, for whoever runs its turn and shows
// it to a client: each event is handed over as it is emitted (after its copy
// went into the event channel, before the stores see it), so that a streamed
// piece reaches the client with nothing in between.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "corvane/kernel/event.hpp"

namespace corvane {

class EventTap {
public:
    virtual ~EventTap() = default;
    // True when the caller runs on the tap's serial executor: then the
    // emitter hands the event over itself and waits for it to be taken.
    virtual bool here() const = 0;
    // Takes the event without waiting when it can (on the tap's executor):
    // true when it was taken, false when the emitter must await take().
    virtual bool try_take(const KernelEvent& event) = 0;
    // Takes the event, waiting for the client to have room (on the tap's
    // executor). The emitter goes on only after this.
    virtual boost::asio::awaitable<void> take(const KernelEvent& event) = 0;
    // From another executor: the event is taken on the tap's executor, the
    // emitter waiting until it is (as long as the client has no room), so
    // that events go in the order they were emitted and none waits alone.
    virtual boost::asio::awaitable<void> deliver(KernelEvent event) = 0;
    // From anywhere, without waiting: an event that may be left out (a
    // tool's progress notice) goes to the tap's executor and is dropped when
    // the client has no room for it.
    virtual void offer(KernelEvent event) = 0;
};

// The taps of one process, replaced whole when one comes or goes.
using EventTaps = std::shared_ptr<const std::vector<std::shared_ptr<EventTap>>>;

}  // namespace corvane

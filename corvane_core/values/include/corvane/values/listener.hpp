#pragma once
// Receivers of every kernel event (the JSONL log, the event database).
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "corvane/util/result.hpp"
#include "corvane/values/event.hpp"

namespace corvane {

class KernelListener {
public:
    virtual ~KernelListener() = default;
    // Handles one event. Never reports a failure: an implementation logs its own errors.
    // May be called for different events at the same time.
    virtual boost::asio::awaitable<void> on_event(const KernelEvent& event) = 0;
    // The same for an event of a turn that is running: the turn's end waits
    // for sync_process, so the listener may keep the event until then.
    virtual boost::asio::awaitable<void> on_turn_event(const KernelEvent& event) { return on_event(event); }
    // Takes the event of a running turn (a streamed piece) at once, without
    // waiting: true then. False, with nothing done, when on_turn_event has to
    // have it (it may wait); a listener that never takes one at once leaves
    // every piece to on_turn_event.
    virtual bool take_turn_event_now(const KernelEvent& event) {
        (void)event;
        return false;
    }
    // What takes the streamed pieces of one round of a running turn of a
    // process, made when the round begins and dropped when it ends, both on
    // the turn's thread, which is the only one that gives it pieces: what
    // the listener needs of the process is found once for the round, so a
    // piece costs no look-up and no lock.
    class TurnPieces {
    public:
        virtual ~TurnPieces() = default;
        // As take_turn_event_now, for a piece of the round.
        virtual bool take(const KernelEvent& event) = 0;
    };
    // Nothing: the round's pieces go to take_turn_event_now.
    virtual std::unique_ptr<TurnPieces> turn_pieces(const Pid& pid) {
        (void)pid;
        return nullptr;
    }
    // Whether the listener takes streamed token pieces; read once, when it is
    // added: one that does not is never called for them.
    virtual bool takes_tokens() const { return true; }
    // Completes once every event handed over before the call is stored where
    // a crash of the process cannot lose it, or with the reason it cannot be
    // now (the events stay queued and are written later). A listener that
    // keeps nothing completes at once. A listener that stores in a thread of
    // its own asks it at the call, not when the wait is awaited, so that the
    // waits of several stores, asked together, run at the same time.
    virtual boost::asio::awaitable<Result<void>> sync() { co_return Result<void>{}; }
    // The same for the events of one process: completes once every event of
    // `pid` handed over before the call is stored that way. A listener that
    // does not keep processes apart waits for everything (sync).
    virtual boost::asio::awaitable<Result<void>> sync_process([[maybe_unused]] const Pid& pid) { return sync(); }
};

}  // namespace corvane

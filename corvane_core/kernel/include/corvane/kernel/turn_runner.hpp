#pragma once
// The turn runner: what a front end asks of the kernel to run a turn. It
// opens the turn of a process (beside its turns in flight or after them),
// runs it while reading its events, either forwarding them to the front
// end's TurnSink or only collecting the outcome, and ends it. The turn engine implements it; a front end holds
// only this and the parts it reads.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/kernel/running_turn.hpp"
#include "corvane/kernel/turn_outcome.hpp"
#include "corvane/kernel/turn_sink.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

// The turn a runner runs: one its caller opened and may stop,
// or, given the process alone, a new one the runner opens.
struct TurnToRun {
    TurnToRun(Pid process) : pid(process) {}
    TurnToRun(std::shared_ptr<Turn> open) : pid(open->pid()), turn(std::move(open)) {}
    Pid pid;
    std::shared_ptr<Turn> turn;
};

// What opening a turn does with the turns of its process still in flight.
struct InFlight {
    // Left alone: the new turn opens beside them at once.
    static InFlight beside() { return {}; }
    // Awaited: the new turn opens once none is left, `wait` at most in
    // all; with a reason, each is stopped for it first (none: each ends by
    // itself).
    static InFlight awaited(std::chrono::milliseconds wait, std::optional<TurnReason> stop_for = std::nullopt) {
        return {wait, stop_for};
    }

    std::optional<std::chrono::milliseconds> wait;  // none: left alone
    std::optional<TurnReason> stop_for;
};

class TurnRunner {
public:
    virtual ~TurnRunner() = default;

    // Runs one turn and forwards its events to `sink`; `quiet` suppresses
    // progress and usage reports; without `keep_text` the outcome leaves the
    // answer's text out (the sink had it all, and a turn whose client stalls
    // keeps no second copy). Never fails: failures are in the outcome.
    virtual boost::asio::awaitable<TurnOutcome> run_and_stream(TurnToRun turn, std::shared_ptr<TurnSink> sink,
                                                               bool quiet, bool keep_text = true) = 0;
    // Runs one turn and collects its outcome. With a time limit (seconds, 0 =
    // none) a turn still running when it strikes is cancelled and rolled back,
    // and the outcome says "timeout"; a stop abandons the turn where it waits
    // and rolls it back the same way.
    virtual boost::asio::awaitable<TurnOutcome> run_and_collect(TurnToRun turn,
                                                                std::optional<std::uint64_t> timeout_secs) = 0;
    // Runs one turn of `pid` and nothing else: nobody reads its events or
    // its outcome. `turn` is the open turn that may stop it; without one,
    // the run opens its own and ends it.
    virtual boost::asio::awaitable<void> run_turn_for(const Pid& pid, std::shared_ptr<Turn> turn = nullptr) = 0;

    // Opens a turn of `pid`, doing with its turns in flight what `others`
    // says: beside them at once, or once they have ended. Nothing when one
    // has not ended in time.
    virtual boost::asio::awaitable<std::shared_ptr<Turn>> open_turn(const Pid& pid, InFlight others) = 0;
    virtual void end_turn(const std::shared_ptr<Turn>& turn) = 0;
};

// Ends the turn when the frame that holds it ends, however it ends: whoever
// waits for the turn goes on. With a reason, a turn that has not ended by
// then (its caller went away meanwhile) is stopped for it first.
struct ScopedTurn {
    TurnRunner& turns;
    std::shared_ptr<Turn> turn;
    std::optional<TurnReason> stop_first;
    ScopedTurn(TurnRunner& t, std::shared_ptr<Turn> open, std::optional<TurnReason> why = std::nullopt)
        : turns(t), turn(std::move(open)), stop_first(why) {}
    ScopedTurn(const ScopedTurn&) = delete;
    ScopedTurn& operator=(const ScopedTurn&) = delete;
    ~ScopedTurn() {
        if (turn && stop_first) turn->stop(*stop_first);
        turns.end_turn(turn);
    }
};

}  // namespace corvane

#pragma once
// The turn runner: what a front end asks of the kernel to run a turn. It
// opens (or claims) the turn of a process, runs it while reading its events,
// either forwarding them to the front end's TurnSink or only collecting the
// outcome, and ends it. The turn engine implements it; a front end holds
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

// The turn a runner runs: one its caller opened (or claimed) and may stop,
// or, given the process alone, a new one the runner opens.
struct TurnToRun {
    TurnToRun(Pid process) : pid(process) {}
    TurnToRun(std::shared_ptr<Turn> open) : pid(open->pid()), turn(std::move(open)) {}
    Pid pid;
    std::shared_ptr<Turn> turn;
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

    // Opens a turn of `pid` beside any other (turn_engine.hpp says how the
    // turns in flight end).
    virtual std::shared_ptr<Turn> open_turn(const Pid& pid) = 0;
    // Opens the turn of `pid` once it has no other: each open one is
    // stopped for `why` (none: left to end by itself) and its end awaited,
    // `wait` at most in all. Nothing when one has not ended in time.
    virtual boost::asio::awaitable<std::shared_ptr<Turn>> claim_turn(const Pid& pid, std::optional<TurnReason> why,
                                                                     std::chrono::milliseconds wait) = 0;
    virtual void end_turn(const std::shared_ptr<Turn>& turn) = 0;
};

// Ends the turn when the frame that holds it ends, however it ends: whoever
// waits for the turn goes on. With a reason, a turn that has not ended by
// then (its caller went away meanwhile) is stopped for it first.
struct TurnEnding {
    TurnRunner& turns;
    std::shared_ptr<Turn> turn;
    std::optional<TurnReason> stop_first;
    TurnEnding(TurnRunner& t, std::shared_ptr<Turn> open, std::optional<TurnReason> why = std::nullopt)
        : turns(t), turn(std::move(open)), stop_first(why) {}
    TurnEnding(const TurnEnding&) = delete;
    TurnEnding& operator=(const TurnEnding&) = delete;
    ~TurnEnding() {
        if (turn && stop_first) turn->stop(*stop_first);
        turns.end_turn(turn);
    }
};

}  // namespace corvane

#pragma once
// Turn drivers: run one turn of a process while reading its events, either
// forwarding them to a front-end's TurnSink or only collecting the outcome.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/kernel/running_turn.hpp"
#include "corvane/kernel/turn_outcome.hpp"
#include "corvane/kernel/turn_sink.hpp"

namespace corvane {

class Kernel;

namespace turn {

// The turn a driver runs: one its caller opened (or claimed) and may stop,
// or, given the process alone, a new one the driver opens.
struct TurnToRun {
    TurnToRun(Pid process) : pid(process) {}
    TurnToRun(std::shared_ptr<Turn> open) : pid(open->pid()), turn(std::move(open)) {}
    Pid pid;
    std::shared_ptr<Turn> turn;
};

// Runs one turn and forwards its events to `sink`; `quiet` suppresses progress
// and usage reports; without `keep_text` the outcome leaves the answer's text
// out (the sink had it all, and a turn whose client stalls keeps no second
// copy). Never fails: failures are in the outcome.
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                   std::shared_ptr<TurnSink> sink, bool quiet, bool keep_text = true);

// Runs one turn and collects its outcome. With a time limit (seconds, 0 = none)
// a turn still running when it strikes is cancelled and rolled back, and the
// outcome says "timeout"; a stop abandons the turn where it waits and rolls
// it back the same way.
boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                    std::optional<std::uint64_t> timeout_secs);

}  // namespace turn
}  // namespace corvane

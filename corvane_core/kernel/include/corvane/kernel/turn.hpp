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

// Runs one turn and forwards its events to `sink`; `quiet` suppresses progress
// and usage reports. Never fails: failures are in the outcome.
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, Pid pid,
                                                   std::shared_ptr<TurnSink> sink, bool quiet);
// The same for a turn its caller opened (and may stop) before it runs;
// without `keep_text` the outcome leaves the answer's text out (the sink
// had it all, and a turn whose client stalls keeps no second copy).
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, std::shared_ptr<Turn> turn,
                                                   std::shared_ptr<TurnSink> sink, bool quiet, bool keep_text = true);

// Runs one turn and collects its outcome. With a time limit (seconds, 0 = none)
// a turn still running when it strikes is cancelled and rolled back, and the
// outcome says "timeout".
boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, Pid pid,
                                                    std::optional<std::uint64_t> timeout_secs);
// The same for a turn its caller opened (or claimed) and may stop: a stop
// abandons the turn where it waits and rolls it back, like the deadline.
boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, std::shared_ptr<Turn> turn,
                                                    std::optional<std::uint64_t> timeout_secs);

}  // namespace turn
}  // namespace corvane

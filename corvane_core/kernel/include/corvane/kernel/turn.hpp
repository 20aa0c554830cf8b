#pragma once
// The turn runner of a kernel held whole (the composition, the programs and
// benchmarks that build a kernel of their own, tests): the kernel's turn
// engine runs the turn (turn_runner.hpp says how).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/kernel/turn_runner.hpp"

namespace corvane {

class Kernel;

namespace turn {

boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                   std::shared_ptr<TurnSink> sink, bool quiet, bool keep_text = true);

boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                    std::optional<std::uint64_t> timeout_secs);

}  // namespace turn
}  // namespace corvane

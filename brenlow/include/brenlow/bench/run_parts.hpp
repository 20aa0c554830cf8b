#pragma once
// What the benchmark service holds, named for its holders: the kernel parts
// a run plays its turns on and the server's benchmark state (runs.hpp).
#include <memory>

namespace corvane {
class Conversations;
class ProcessTable;
class TurnRunner;
}  // namespace corvane

namespace brenlow::bench {

class BenchStore;
struct BenchState;

using BenchStatePtr = std::shared_ptr<BenchState>;
BenchStatePtr make_bench_state(std::shared_ptr<BenchStore> store);

// The kernel as a run plays on it: its sessions and messages, the table that
// holds the sessions' processes until the run is over, and the turn runner.
struct BenchKernel {
    std::shared_ptr<corvane::Conversations> conversations;
    std::shared_ptr<const corvane::ProcessTable> processes;
    std::shared_ptr<corvane::TurnRunner> runner;
};

}  // namespace brenlow::bench

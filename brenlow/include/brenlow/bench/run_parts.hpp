#pragma once
// The server's benchmark state (runs.hpp), named for its holders.
#include <memory>

namespace brenlow::bench {

class BenchStore;
struct BenchState;

using BenchStatePtr = std::shared_ptr<BenchState>;
BenchStatePtr make_bench_state(std::shared_ptr<BenchStore> store);

}  // namespace brenlow::bench

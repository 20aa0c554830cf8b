#pragma once
// What the benchmark endpoints use: the kernel, the main provider's settings,
// the configuration's source, and the benchmark store with the runs this process started.
#include <memory>

#include "brenlow/bench/runs.hpp"
#include "brenlow/config/repo_poll.hpp"
#include "corvane/config/server_config.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::bench {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::config::ProviderConfig provider;  // the main model, named in run headers
    config::SharedSourceInfo config_source;
    bench::BenchStatePtr bench = bench::make_bench_state(nullptr);
};

}  // namespace brenlow::bench

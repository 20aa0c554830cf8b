#pragma once
// What the benchmark endpoints and their runs use: the kernel's templates and
// the parts a run plays on, the main provider's settings, the configuration's
// source, and the benchmark store with the runs this process started.
#include <memory>

#include "brenlow/bench/run_parts.hpp"
#include "brenlow/config/shared_source_info.hpp"
#include "corvane/server_config/server_config.hpp"

namespace corvane {
class Conversations;
class ProcessTable;
class TemplateShelf;
class TurnRunner;
}  // namespace corvane

namespace brenlow::bench {

struct Services {
    std::shared_ptr<corvane::TemplateShelf> templates;       // the template a run is for
    std::shared_ptr<corvane::Conversations> conversations;   // a run's sessions and their messages
    std::shared_ptr<const corvane::ProcessTable> processes;  // holds the sessions' processes until the run is over
    std::shared_ptr<corvane::TurnRunner> runner;             // plays a run's turns
    corvane::config::ProviderConfig provider;                // the main model, named in run headers
    config::SharedSourceInfo config_source;
    bench::BenchStatePtr bench = bench::make_bench_state(nullptr);
};

}  // namespace brenlow::bench

#pragma once
// What the benchmark endpoints use: the kernel's templates and the parts a run
// plays on, the main provider's settings, the configuration's source, and the
// benchmark store with the runs this process started.
#include <memory>

#include "brenlow/bench/run_parts.hpp"
#include "brenlow/config/shared_source_info.hpp"
#include "corvane/server_config/server_config.hpp"

namespace corvane {
class TemplateShelf;
}

namespace brenlow::bench {

struct Services {
    std::shared_ptr<corvane::TemplateShelf> templates;  // the template a run is for
    BenchKernel kernel;                                 // what a run plays its turns on
    corvane::config::ProviderConfig provider;           // the main model, named in run headers
    config::SharedSourceInfo config_source;
    bench::BenchStatePtr bench = bench::make_bench_state(nullptr);
};

}  // namespace brenlow::bench

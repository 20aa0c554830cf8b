// Building the kernel from server.yaml: the main provider, its prices and the
// named model configurations.
#include <algorithm>
#include <chrono>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/from_config.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

namespace {

std::shared_ptr<corvane::ModelProvider> build_model_provider(const corvane::config::ProviderConfig& section) {
    auto provider = corvane::build_client(section);
    if (provider) log::info(kLogTarget, "Using LLM provider: " + section.base_url + " (model: " + section.model + ")");
    return provider;
}

}  // namespace

std::string config_source_line(const config::ConfigSourceInfo& info) {
    std::string poll = info.poll_secs ? std::to_string(*info.poll_secs) + "s" : std::string("off");
    return "Config source: " + info.source + " (root: " + info.root + ", ref: " + info.ref.value_or("-") +
           ", commit: " + info.commit.value_or("-") + ", poll: " + poll + ")";
}

std::shared_ptr<corvane::Kernel> build_kernel(const corvane::config::ServerConfig& config) {
    auto main_provider = build_model_provider(config.provider);
    if (!main_provider) std::fprintf(stderr, "WARNING: No API key set. Agents will simulate responses.\n");

    auto kernel = std::make_shared<corvane::Kernel>();
    kernel->with_scheduler(0);
    kernel->with_concurrency_limit(static_cast<std::size_t>(config.kernel.concurrency_limit));
    kernel->turns().set_interactive_reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(config.kernel.interactive_reserve, 1u << 20)));
    // Beyond about a century a retention means "never"; the clock's range is kept.
    const std::uint64_t retention = std::min<std::uint64_t>(config.kernel.terminated_retention_secs, 1ull << 32);
    kernel->with_terminated_retention(std::chrono::seconds(retention),
                                      static_cast<std::size_t>(config.kernel.max_terminated_processes));
    kernel->budgets().set_default_pricing(config.provider.pricing);
    if (main_provider) kernel->with_provider(main_provider);
    // std::map: the named configurations in ascending byte order of their names.
    for (const auto& [name, section] : config.models) {
        kernel->budgets().set_model_pricing(name, section.pricing);
        auto provider = build_model_provider(section);
        if (provider) {
            log::info(kLogTarget, "registered named model config", {{"model_config", name}});
            kernel->with_named_provider(name, provider);
        } else {
            log::warn(kLogTarget, "named model config has no API key — skipped", {{"model_config", name}});
        }
    }
    return kernel;
}

}  // namespace brenlow::startup

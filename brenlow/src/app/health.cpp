#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/app/build_info.hpp"
#include "brenlow/app/http_server.hpp"
#include "corvane/config/write.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/values/record_values.hpp"

namespace brenlow::app {
namespace {

// The model provider as the turns' calls found it: "up" when the last call
// answered, "down" when it failed, "unknown" before the first. Only what the
// server already sees of its calls: a health check costs the provider
// nothing.
struct ProviderHealth {
    std::uint64_t failed_in_row = 0;
    std::optional<std::string> last_call;  // "answered", or the failure's kind
    std::optional<std::chrono::system_clock::time_point> last_call_at;
    std::optional<std::chrono::system_clock::time_point> last_answered_at;
    std::string state = "unknown";
};

// Not ok while a turn's records cannot be kept (turns are refused then);
// `stores` lists the stores that cannot write now, could not be opened, or
// started afresh after their file was found damaged. `ok` is the server's
// own: the provider's state stands beside it.
struct HealthBody {
    std::string bound_addr;
    std::string build;
    std::optional<config::ConfigSourceInfo> config;
    bool ok = true;
    std::optional<std::string> problem;
    ProviderHealth provider;
    std::vector<corvane::duckdb::StoreNotice> stores;
    std::vector<std::string> templates;
    std::uint64_t templates_count = 0;
    std::string version;
};

}  // namespace
}  // namespace brenlow::app

namespace corvane::config {

template <>
struct Describe<brenlow::app::ProviderHealth> {
    using T = brenlow::app::ProviderHealth;
    static constexpr std::string_view name = "ProviderHealth";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(failed_in_row),
        CORVANE_FIELD(last_answered_at, kOmitEmpty),
        CORVANE_FIELD(last_call, kOmitEmpty),
        CORVANE_FIELD(last_call_at, kOmitEmpty),
        CORVANE_FIELD(state),
    };
};

template <>
struct Describe<brenlow::app::HealthBody> {
    using T = brenlow::app::HealthBody;
    static constexpr std::string_view name = "HealthBody";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bound_addr), CORVANE_FIELD(build), CORVANE_FIELD(config, kOmitEmpty), CORVANE_FIELD(ok),
        CORVANE_FIELD(problem, kOmitEmpty), CORVANE_FIELD(provider), CORVANE_FIELD(stores, kOmitEmpty), CORVANE_FIELD(templates),
        CORVANE_FIELD(templates_count), CORVANE_FIELD(version),
    };
};

}  // namespace corvane::config

namespace brenlow::app {
namespace {

ProviderHealth provider_health(const corvane::TurnCounters::ModelCalls& calls) {
    ProviderHealth out;
    out.failed_in_row = calls.failed_in_row;
    out.last_call_at = calls.last_at;
    out.last_answered_at = calls.last_answered_at;
    if (!calls.last_at) return out;
    out.last_call = calls.last_failure ? std::string(corvane::failure_word(*calls.last_failure)) : "answered";
    out.state = calls.last_failure ? "down" : "up";
    return out;
}

}  // namespace

boost::asio::awaitable<std::string> health(corvane::Kernel& kernel, const config::SharedSourceInfo& source) {
    HealthBody body;
    body.templates = co_await kernel.templates().names();
    body.templates_count = body.templates.size();
    body.bound_addr = corvane::platform::get_env("CORVANE_BIND").value_or(std::string(kDefaultBind));
    body.build = std::string(startup::build_id());
    if (source) {
        auto guard = co_await source->read();
        body.config = *guard;
    }
    body.problem = corvane::duckdb::turn_records_blocked();
    body.ok = !body.problem.has_value();
    body.provider = provider_health(kernel.turns().counters().model_calls());
    // A dead-letter file the operator removed or emptied takes its notice
    // along; without such a file the answer comes from memory, off the pool.
    if (corvane::duckdb::dead_letter_files_noticed())
        co_await corvane::platform::run_blocking([] { corvane::duckdb::follow_dead_letter_files(); });
    body.stores = corvane::duckdb::store_notices();
    body.version = std::string(startup::kVersion);
    co_return corvane::config::json_text(body);
}

}  // namespace brenlow::app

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
#include "corvane/kernel/record_values.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/platform/env.hpp"

namespace brenlow::app {
namespace {

// Not ok while a turn's records cannot be kept (turns are refused then);
// `stores` lists the stores that cannot write now, could not be opened, or
// started afresh after their file was found damaged.
struct HealthBody {
    std::string bound_addr;
    std::string build;
    std::optional<config::ConfigSourceInfo> config;
    bool ok = true;
    std::optional<std::string> problem;
    std::vector<corvane::duckdb::StoreNotice> stores;
    std::vector<std::string> templates;
    std::uint64_t templates_count = 0;
    std::string version;
};

}  // namespace
}  // namespace brenlow::app

namespace corvane::config {

template <>
struct Describe<brenlow::app::HealthBody> {
    using T = brenlow::app::HealthBody;
    static constexpr std::string_view name = "HealthBody";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bound_addr), CORVANE_FIELD(build), CORVANE_FIELD(config, kOmitEmpty), CORVANE_FIELD(ok),
        CORVANE_FIELD(problem, kOmitEmpty), CORVANE_FIELD(stores, kOmitEmpty), CORVANE_FIELD(templates),
        CORVANE_FIELD(templates_count), CORVANE_FIELD(version),
    };
};

}  // namespace corvane::config

namespace brenlow::app {

boost::asio::awaitable<corvane::Json> health(corvane::Kernel& kernel, const config::SharedSourceInfo& source) {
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
    body.stores = corvane::duckdb::store_notices();
    body.version = std::string(startup::kVersion);
    co_return corvane::config::to_json(body);
}

}  // namespace brenlow::app

/*
 * Serves the HTTP side of benchmark runs: starting one, listing those of a template and reading
 * one with its turns. Each handler checks the caller's permission for the template before it looks
 * anything up. A start builds a header record, publishes it in the shared table of live runs,
 * stores it if there is a store, and only then spawns the detached task that plays the turns.
 * Reading a run prefers the live entry, which that task keeps updating, and falls back to the
 * store; listing reads the store alone.
 */
#include "brenlow/bench/endpoints.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench/log_target.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/bench/agent_dir.hpp"
#include "brenlow/bench/runs.hpp"
#include "brenlow/bench/scenarios.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"
#include "brenlow/config/source.hpp"
#include "corvane/async/rw_lock.hpp"

namespace brenlow::bench {
namespace {

// Sent as soon as the run is spawned, so the client must poll with this id to learn the results.
struct RunStarted {
    std::string run_id;
};

struct RunList {
    std::vector<BenchRunRecord> runs;
};

// Has the same shape whether the run came from the live table or from the store.
struct RunDetail {
    BenchRunRecord run;
    std::vector<BenchTurnRecord> turns;
};

}  // namespace
}  // namespace brenlow::bench

namespace corvane::config {

// A template can only be specialized from a namespace that encloses it, so brenlow::bench is
// closed here and reopened below. The anonymous types above stay reachable by qualified name
// within this translation unit.
template <>
struct Describe<brenlow::bench::RunStarted> {
    using T = brenlow::bench::RunStarted;
    static constexpr std::string_view name = "RunStarted";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(run_id)};
};

template <>
struct Describe<brenlow::bench::RunList> {
    using T = brenlow::bench::RunList;
    static constexpr std::string_view name = "RunList";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(runs)};
};

template <>
struct Describe<brenlow::bench::RunDetail> {
    using T = brenlow::bench::RunDetail;
    static constexpr std::string_view name = "RunDetail";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(run), CORVANE_FIELD(turns)};
};

}  // namespace corvane::config

namespace brenlow::bench {

namespace log = corvane::log;
using boost::asio::awaitable;
using corvane::Json;
using listener::HttpResponse;
using listener::http::status;

namespace {

// The store sorts newest first and the offset is 0, so a template with 60 runs lists its latest
// 50.
constexpr std::int64_t kListLimit = 50;

// The template of the path. The router names a parameter by the first
// route through its segment, and /v1/agents/:pid comes first.
std::string template_param(server::RequestContext& ctx) {
    if (auto it = ctx.params.find("name"); it != ctx.params.end()) return it->second;
    return ctx.params["pid"];
}

}  // namespace

awaitable<HttpResponse> start_bench_run(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx) {
    const std::string name = template_param(ctx);
    // Checked before the template is looked up, so a caller without access gets the same answer
    // whether or not it exists.
    if (!server::permits_template(ctx.principal_or_anonymous(), name))
        co_return server::error_body(status::forbidden, "access denied for this template");
    auto request = server::read_body<corvane::api::StartBenchRequest>(ctx);
    if (!request) co_return request.error();
    const auto& state = *services;
    if (!co_await state.templates->get(name)) co_return server::error_body(status::not_found, "template not found");

    BenchRunRecord header;
    // Without a config source, agents are looked for under "config" relative to the working
    // directory, and the header's source, ref and commit stay unset.
    std::filesystem::path config_root = "config";
    if (state.config_source) {
        auto info = co_await state.config_source->read();
        config_root = info->root;
        header.config_source = info->source;
        header.config_ref = info->ref;
        header.config_commit = info->commit;
    }
    const std::filesystem::path agents_dir = config_root / "agents";
    // Captures by value, since the closure is handed over to run_blocking. An agent folder that is
    // not found becomes an empty string, for which load_bench_files returns nothing, and that ends
    // in the 404 below.
    auto load = [agents_dir, name] {
        const std::string folder = find_agent_dir(agents_dir, name).value_or("");
        return load_bench_files(agents_dir, folder, name);
    };
    std::optional<LoadedBench> loaded = co_await server::run_blocking(std::move(load));
    if (!loaded) co_return server::error_body(status::not_found, "no benchmark scenarios found for this template");

    // Looked up again after several suspension points, so the template may be gone by now. Then,
    // or if its JSON does not parse (exceptions are turned off), agent_config is left absent and
    // the run still starts.
    if (auto config = co_await state.templates->get(name)) {
        Json value = Json::parse(config->write_json(), nullptr, false);
        if (!value.is_discarded()) header.agent_config = std::move(value);
    }
    // Counts turns, not scenarios: two scenarios with 3 and 2 turns give 5. This has to happen
    // before the scenarios are moved into the task.
    std::uint64_t total = 0;
    for (const auto& scenario : loaded->scenarios) total += scenario.turns.size();
    header.id = corvane::Uuid::new_v4().hyphenated();
    header.template_ = name;
    header.model = state.provider.model;
    header.bench_yaml = std::move(loaded->files);
    header.status = "running";
    header.started_at = corvane::util::format_rfc3339_offset(corvane::platform::utc_now());
    header.total = static_cast<std::uint32_t>(total);

    auto bench = state.bench;
    // The entry gets its own copy of the header, because the header is still needed for the store,
    // the log and the reply.
    auto entry = std::make_shared<corvane::async::AsyncRwLock<LiveBenchRun>>(LiveBenchRun{header, {}});
    {
        // Published before the task starts and before the id is returned, so a client's first poll
        // finds the run. The block releases the table lock before the slower store call.
        auto table = co_await bench->live_runs->write();
        (*table)[header.id] = entry;
    }
    if (auto store = bench->store) {
        // Awaited before the spawn, so the run's row is written before the task adds turns or
        // updates it. A failure is only logged, and the run goes on with its live entry.
        auto insert = [store, header] { return store->insert_run(header); };
        auto stored = co_await server::run_blocking(std::move(insert));
        if (!stored)
            log::warn(kTarget, "failed to persist bench run header", {{"run_id", header.id}, {"error", stored.error()}});
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // Detached, so the run outlives this request. Everything it needs is passed by value or shared
    // pointer, and nothing of ctx, which is only a reference.
    boost::asio::co_spawn(executor,
                          run_bench(std::move(loaded->scenarios), name, services, entry, bench->store,
                                    request->timeout_secs),
                          boost::asio::detached);
    log::info(kTarget, "benchmark run started (" + std::to_string(header.total) + " turns)",
              {{"run_id", header.id}, {"name", name}});
    co_return server::json_response(status::ok, RunStarted{header.id});
}

// A run still in progress shows the row written at its start, since turns do not update that row
// until the run finishes. Without a store the reply is an empty list, not an error.
awaitable<HttpResponse> list_bench_runs(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx) {
    const std::string name = template_param(ctx);
    if (!server::permits_template(ctx.principal_or_anonymous(), name))
        co_return server::error_body(status::forbidden, "access denied");
    RunList body;
    if (auto store = services->bench->store) {
        auto list = [store, name] { return store->list_runs(name, kListLimit, 0); };
        auto rows = co_await server::run_blocking(std::move(list));
        if (!rows) co_return server::error_body(status::internal_server_error, rows.error());
        body.runs = std::move(*rows);
    }
    co_return server::json_response(status::ok, body);
}

awaitable<HttpResponse> get_bench_run(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx) {
    const std::string name = template_param(ctx);
    const std::string run_id = ctx.params["run_id"];
    if (!server::permits_template(ctx.principal_or_anonymous(), name))
        co_return server::error_body(status::forbidden, "access denied");
    const auto& bench = *services->bench;
    // Filled by copying under the locks, so that building the reply holds neither of them.
    std::optional<LiveBenchRun> snapshot;
    {
        auto table = co_await bench.live_runs->read();
        auto it = table->find(run_id);
        if (it != table->end()) {
            auto live = co_await it->second->read();
            snapshot = *live;
        }
    }
    if (!snapshot) {
        auto store = bench.store;
        if (!store) co_return server::error_body(status::not_found, "run not found");
        auto get = [store, run_id] { return store->get_run(run_id); };
        auto run = co_await server::run_blocking(std::move(get));
        if (!run) {
            log::warn(kTarget, "failed to load bench run", {{"run_id", run_id}, {"error", run.error()}});
            co_return server::error_body(status::internal_server_error, run.error());
        }
        // The outer result reports a failed query, the inner optional an unknown id; only the
        // latter is a 404.
        if (!*run) co_return server::error_body(status::not_found, "run not found");
        auto list = [store, run_id] { return store->list_turns(run_id); };
        auto turns = co_await server::run_blocking(std::move(list));
        if (!turns) {
            log::warn(kTarget, "failed to load bench turns", {{"run_id", run_id}, {"error", turns.error()}});
            co_return server::error_body(status::internal_server_error, turns.error());
        }
        snapshot = LiveBenchRun{std::move(**run), std::move(*turns)};
    }
    // Permission was checked for the template in the path, but run_id may belong to another one.
    // Such a run gets the same answer as an unknown id, so its existence is not revealed.
    if (snapshot->run.template_ != name) co_return server::error_body(status::not_found, "run not found");
    co_return server::json_response(status::ok, RunDetail{std::move(snapshot->run), std::move(snapshot->turns)});
}

}  // namespace brenlow::bench

// Start-up, first phase continued: the optional stores, the event listeners
// and the first configuration load.
#include <algorithm>
#include <filesystem>
#include <type_traits>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "brenlow/bench/store.hpp"
#include "brenlow/config/cron_jobs.hpp"
#include "brenlow/config/reload.hpp"
#include "brenlow/cron/settings.hpp"
#include "brenlow/cron/store.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/routes/loading.hpp"
#include "brenlow/startup/retention_jobs.hpp"
#include "brenlow/workflow/store.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/spending_store/spending_store.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

namespace {

// The benchmark store; without it runs are followed in memory only.
bench::BenchStatePtr open_bench_state(const corvane::config::LoggingConfig& logging) {
    // Stays null both for an empty path and for a failed open. make_bench_state is given null in
    // either case, as the default of State::bench does, so the caller gets a state whether or not
    // the file could be opened.
    std::shared_ptr<bench::BenchStore> store;
    if (!logging.bench_db_path.empty()) {
        auto opened = bench::BenchStore::open(logging.bench_db_path);
        if (opened)
            store = std::move(*opened);
        else
        {
            log::error(kLogTarget, "failed to open bench store — benchmark runs won't persist",
                       {{"path", logging.bench_db_path}, {"error", opened.error()}});
            corvane::duckdb::report_store_unavailable("bench store", logging.bench_db_path, opened.error(), false);
        }
    }
    return bench::make_bench_state(std::move(store));
}

// Hands the same store pointer to state and to the kernel. With an empty path or a failed open,
// state.message_store keeps its null default and start-up goes on, so code that reads the field
// later has to allow for null.
void open_message_store(State& state) {
    const auto& logging = corvane::config::kServerLogging.of(state.config);
    if (logging.messages_db_path.empty()) return;
    // The retention purge that starts with the server runs first in the
    // check of the file, in a process of its own.
    auto store = corvane::MessageStore::open(
        logging.messages_db_path,
        corvane::MessageStore::Purge{std::string(kSessionScopePrefix), effective_retention_days(logging.messages_retention_days)});
    if (!store) {
        log::error(kLogTarget, "failed to open message store — continuing without it",
                   {{"path", logging.messages_db_path}, {"error", store.error()}});
        corvane::duckdb::report_store_unavailable("message store", logging.messages_db_path, store.error(), true);
        return;
    }
    state.message_store = *store;
    state.kernel->set_message_store(state.message_store);
    log::info(kLogTarget, "Message store attached — " + logging.messages_db_path + " (retention: " +
                              std::to_string(logging.messages_retention_days) + " days)");
}

// The spending store, before the first group is registered: the groups carry
// on from what it holds.
void open_spending_store(State& state) {
    const auto& path = corvane::config::kServerLogging.of(state.config).spending_db_path;
    if (path.empty()) return;
    auto store = corvane::SpendingStore::open(path);
    if (!store) {
        log::error(kLogTarget, "failed to open spending store — budgets count from nothing until it opens",
                   {{"path", path}, {"error", store.error()}});
        corvane::duckdb::report_store_unavailable("spending store", path, store.error(), false);
        return;
    }
    // State has no field for this store: the kernel's budgets alone receive it.
    state.kernel->budgets().set_spending_store(*store);
    log::info(kLogTarget, "Spending store attached — " + path);
}

// An empty path means that no state store is wanted and returns silently; a failed open is logged
// and reported. In both cases set_state_store is not called and start-up continues. The store goes
// to the kernel only, as State keeps no handle to it.
void open_state_store(State& state) {
    const auto& path = corvane::config::kServerLogging.of(state.config).state_db_path;
    if (path.empty()) return;
    auto store = corvane::StateStore::open(path);
    if (!store) {
        log::error(kLogTarget, "failed to open state store — continuing without it",
                   {{"path", path}, {"error", store.error()}});
        corvane::duckdb::report_store_unavailable("state store", path, store.error(), false);
        return;
    }
    state.kernel->set_state_store(*store);
    log::info(kLogTarget, "State store attached — " + path);
}

// The cron store (when configured) and the scheduler with the dynamic jobs
// it holds, as the kernel's cron service.
boost::asio::awaitable<void> build_cron_scheduler(State& state) {
    // Copied rather than bound by reference, so that the closure below owns its path, kernel
    // handle and options and does not reach into state while it runs.
    const std::string path = corvane::config::kServerLogging.of(state.config).cron_db_path;
    auto kernel = state.kernel;
    cron::CronScheduler::Options options;
    // Capped at 2^20 before the cast: a setting of 5,000,000 becomes 1,048,576, while 200 stays
    // 200. Taking the minimum in 64 bits first means that the cast cannot cut off high bits where
    // size_t is narrower.
    options.max_runs = static_cast<std::size_t>(
        std::min<std::uint64_t>(cron::kServerCron.of(state.config).max_runs, std::uint64_t{1} << 20));
    // Without mutable the captured options would be const inside the closure, and the std::move at
    // its end could not move from them.
    auto work = [path, kernel, options]() mutable {
        std::shared_ptr<cron::CronStore> store;
        if (!path.empty()) {
            auto opened = cron::CronStore::open(path);
            if (opened) {
                store = std::move(*opened);
            } else {
                log::error(kLogTarget, "failed to open cron store — dynamic cron jobs won't persist",
                           {{"path", path}, {"error", opened.error()}});
                corvane::duckdb::report_store_unavailable("cron store", path, opened.error(), false);
            }
        }
        // The store is null here when no path is set or the open failed; the scheduler is created
        // all the same and then has no store to write to.
        return cron::CronScheduler::create(kernel, std::move(store), std::move(options));
    };
    state.cron = co_await corvane::platform::run_blocking(std::move(work));
    // The kernel gets the scheduler before the configuration's jobs are in it; its tick starts
    // later, in start_cron_scheduler.
    state.kernel->set_cron_service(state.cron);
}

// The engine becomes the kernel's workflow service (for the workflow tool
// and the workflow sink) when it is one, that is when it starts runs.
template <class Engine>
void install_workflow_service(corvane::Kernel& kernel, const std::shared_ptr<Engine>& engine) {
    // This has to be a template: if constexpr drops the call without compiling it only when the
    // condition depends on a template parameter. In a plain function, an engine that does not
    // convert to WorkflowService would fail to compile here.
    if constexpr (std::is_convertible_v<Engine*, corvane::WorkflowService*>) kernel.set_workflow_service(engine);
}

// The workflow store (when configured) and the engine over it; runs an
// earlier process left "running" are marked interrupted as it opens.
boost::asio::awaitable<void> build_workflow_engine(State& state) {
    const std::string path = corvane::config::kServerLogging.of(state.config).workflow_db_path;
    auto kernel = state.kernel;
    // Like the cron closure, this one works on its own copies and passes a null store on when
    // there is no path or the open fails. A broken history file therefore costs the saved runs,
    // not the engine.
    auto work = [path, kernel]() {
        std::shared_ptr<workflow::WorkflowStore> store;
        if (!path.empty()) {
            auto opened = workflow::WorkflowStore::open(path);
            if (opened) {
                store = std::move(*opened);
            } else {
                log::error(kLogTarget, "failed to open workflow store — run history won't persist",
                           {{"path", path}, {"error", opened.error()}});
                corvane::duckdb::report_store_unavailable("workflow store", path, opened.error(), false);
            }
        }
        return workflow::WorkflowEngine::create(kernel, std::move(store));
    };
    state.workflows = co_await corvane::platform::run_blocking(std::move(work));
    install_workflow_service(*state.kernel, state.workflows);
}

// The workflows into the engine, the configuration's cron jobs with the
// workflows' trigger jobs into the scheduler, and its tick started.
boost::asio::awaitable<void> start_cron_scheduler(State& state) {
    // The scheduler's tick is spawned on the executor that runs this start-up coroutine.
    auto executor = co_await boost::asio::this_coro::executor;
    const auto counts =
        co_await config::load_workflows_and_cron_jobs(state.workflows, state.cron, state.agents, state.config_dir);
    // Spawned only after the load above has finished, so the first tick already finds the
    // configuration's jobs and the workflows' trigger jobs in place.
    state.cron->spawn(executor);
    log::info(kLogTarget, fmt::format("Cron scheduler started — {} config job(s)", counts.jobs));
    log::info(kLogTarget, fmt::format("Workflow engine ready — {} workflow(s)", counts.workflows));
}

}  // namespace

// Runs its steps strictly one after another, since later ones use what earlier ones leave in
// state: the stores come before the configuration load, the load fills state.agents for the steps
// after it, and the scheduler and engine must both exist before start_cron_scheduler fills them. A
// store that cannot be opened is logged and left out, and the sequence carries on.
boost::asio::awaitable<void> attach_stores_and_load(State& state) {
    auto& kernel = *state.kernel;
    const auto& logging = corvane::config::kServerLogging.of(state.config);

    open_message_store(state);
    open_state_store(state);
    open_spending_store(state);
    if (!logging.temp_dir.empty()) {
        kernel.temp_dirs().set_root(std::filesystem::path(logging.temp_dir));
        log::info(kLogTarget, "Temp storage attached — " + logging.temp_dir);
    }
    kernel.set_self_handle(state.kernel);
    if (!logging.user_db_path.empty()) {
        auto registry = identity::open_user_registry(logging.user_db_path);
        if (registry) {
            kernel.set_user_registry(*registry);
            log::info(kLogTarget, "User registry attached — " + logging.user_db_path);
        } else {
            log::error(kLogTarget, "failed to open user registry — continuing without identity resolution",
                       {{"path", logging.user_db_path}, {"error", registry.error()}});
            corvane::duckdb::report_store_unavailable("user registry", logging.user_db_path, registry.error(), false);
        }
    }

    // The error_code overload keeps a folder that cannot be made from throwing and ending
    // start-up. A folder that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(logging.jsonl_dir, ec);  // the logger reports its own write failures
    state.jsonl_logger = std::make_shared<corvane::JsonlLogger>(std::filesystem::path(logging.jsonl_dir));
    // Both listeners, this one and the event store below, are added before the configuration load,
    // so they are in place for whatever the kernel reports from then on.
    co_await kernel.add_listener(state.jsonl_logger);
    log::info(kLogTarget, "JSONL logger attached — writing to logs/");

    if (!logging.duckdb_path.empty()) {
        auto db = corvane::EventDb::open(logging.duckdb_path);
        if (db) {
            // Kept in state as well as in the kernel's listeners; the field stays null when the
            // path is empty or the open fails.
            state.event_db = *db;
            co_await kernel.add_listener(state.event_db);
            log::info(kLogTarget, "DuckDB event store attached — " + logging.duckdb_path);
        } else {
            log::error(kLogTarget, "failed to open DuckDB event store — continuing without it",
                       {{"path", logging.duckdb_path}, {"error", db.error()}});
            corvane::duckdb::report_store_unavailable("event store", logging.duckdb_path, db.error(), true);
        }
    }

    // The route load, the cron and workflow load and the FAQ migration below read this list, as do
    // the functions that start the channel bots, so none of them can move above this line.
    state.agents = co_await config::reload_config(state.kernel, state.config_dir, *state.loaders);

    co_await routes::reload_custom_routes(state.routes, state.config_dir, state.agents);
    // The order of these three is fixed: start_cron_scheduler passes both state.cron and
    // state.workflows to the loader and then calls spawn on state.cron, which is null until
    // build_cron_scheduler has run.
    co_await build_cron_scheduler(state);
    co_await build_workflow_engine(state);
    co_await start_cron_scheduler(state);
    // Capturing logging by reference holds because the coroutine waits here until the work is
    // done, and logging refers into state.config, which outlives the call.
    state.bench = co_await corvane::platform::run_blocking([&logging] { return open_bench_state(logging); });
    // Needs the loaded agents, whose hook files name the caches, and the message store that
    // receives them, so it comes after both.
    co_await migrate_legacy_faq_files(state);
    for (auto& [name, handler] : corvane::tools::builtin_tool_names()) {
        auto definition = corvane::tools::builtin_tool_by_name(name);
        // A listed name without a definition is passed over, and its handler is not registered.
        if (!definition) continue;
        corvane::RegisteredTool tool;
        tool.definition = std::move(*definition);
        // The handler is moved out of the list entry, which is not used again after this pass;
        // name is only read, as the registration below still needs it.
        tool.handler = std::move(handler);
        co_await kernel.tools().register_tool(name, std::move(tool));
    }
}

}  // namespace brenlow::startup

#include "brenlow/startup/startup.hpp"

#include <openssl/ssl.h>
#include <boost/asio/this_coro.hpp>

#include <cstdio>
#include <iostream>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/admin/dashboard.hpp"
#include "brenlow/app/build_info.hpp"
#include "brenlow/config/env_file.hpp"
#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/retention/retention.hpp"
#include "brenlow/startup/log_setup.hpp"
#include "brenlow/startup/retention_jobs.hpp"
#include "brenlow/startup/server_sections.hpp"
#include "brenlow/startup/shutdown.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/filter.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/blocking_pool.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/net_addresses.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/script_engine/limits.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane/spending_store/spending_store.hpp"
#include "corvane_tools/factory/program_loaders.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;
using startup::kLogTarget;

namespace {

// Whether the listener's address is one only this machine reaches.
bool loopback_bind(std::string_view bind) {
    const auto colon = bind.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? bind : bind.substr(0, colon);
    return host.starts_with("127.") || host == "localhost" || host == "[::1]";
}

void report_access(const identity::AuthConfig& auth, std::string_view bind) {
    auto tokens = identity::resolve_admin_tokens(auth);
    auto users = identity::resolve_web_users(auth);
    if (!tokens && users.empty()) {
        // Worth a warning only where other machines can reach the listener.
        if (loopback_bind(bind))
            log::info(kLogTarget, "Admin API without credentials answers loopback clients only");
        else
            log::warn(kLogTarget, "Admin API without credentials answers loopback clients only");
    } else if (!tokens) {
        log::info(kLogTarget, "Admin API without admin tokens answers the users of the web login only");
    } else if (tokens->empty()) {
        log::warn(kLogTarget,
                  "Admin API auth configured but no token available — admin API locked (all admin requests get 401)");
    } else {
        std::string names;
        for (const auto& t : *tokens) {
            if (t.token.size() < 16)
                log::warn(kLogTarget, "admin token is short (<16 chars) — consider a longer token", {{"name", t.name}});
            names += (names.empty() ? "" : ", ") + t.name;
        }
        log::info(kLogTarget, "Admin API auth enabled — " + std::to_string(tokens->size()) + " token(s): " + names);
    }
    if (users.empty()) {
        log::info(kLogTarget, "Web login disabled — no auth.users configured");
    } else {
        std::string names;
        for (const auto& u : users) names += (names.empty() ? "" : ", ") + u.name;
        log::info(kLogTarget, "Web login enabled — " + std::to_string(users.size()) + " user(s): " + names);
    }
}

// What a tool call may reach for its caller is fixed here, from server.yaml
// and the listener's address, before any tool runs.
void fix_tool_reach(const corvane::config::ServerConfig& config, const corvane::config::ConfigDir& config_dir,
                    std::string_view bind) {
    auto rules = corvane::tool_reach_for(config, config_dir.root);
    // The server's own API: what a model reaching it would see is every user's.
    if (auto own = listener::parse_bind_text(bind); own && own->port() != 0) {
        rules.addresses.own_listeners.push_back(*own);
        if (own->address().is_unspecified()) rules.addresses.local_addresses = corvane::platform::local_addresses();
    }
    corvane::set_tool_reach(std::move(rules));
    const auto reach = corvane::tool_reach();
    std::string dirs;
    for (const auto& dir : reach->files.allowed) dirs += (dirs.empty() ? "" : ", ") + dir.string();
    std::string hosts;
    for (const auto& host : reach->addresses.admit_hosts) hosts += (hosts.empty() ? "" : ", ") + host;
    log::info(kLogTarget, "Tools read files below: " + (dirs.empty() ? std::string("(none)") : dirs) +
                              "; hosts admitted whatever their addresses: " +
                              (hosts.empty() ? std::string("(none)") : hosts));
}

void report_descriptor_limit(const corvane::platform::RaisedDescriptorLimit& raised) {
    const auto text = [](const std::optional<std::uint64_t>& v) {
        return v ? std::to_string(*v) : std::string("unlimited");
    };
    const std::string soft = text(raised.now.soft), hard = text(raised.now.hard);
    std::vector<log::Field> fields{{"soft", soft}, {"hard", hard}};
    if (!raised.error.empty()) {
        fields.emplace_back("error", raised.error);
        log::warn(kLogTarget,
                  "Open descriptors: soft limit " + soft + " could not be raised to the hard limit " + hard,
                  std::move(fields));
    } else if (raised.before.soft != raised.now.soft) {
        log::info(kLogTarget,
                  "Open descriptors: soft limit raised from " + text(raised.before.soft) + " to " + soft +
                      " (hard limit " + hard + ")",
                  std::move(fields));
    } else {
        log::info(kLogTarget, "Open descriptors: soft limit " + soft + " (hard limit " + hard + ")",
                  std::move(fields));
    }
}

}  // namespace

boost::asio::awaitable<int> main_async(std::vector<std::string> args, std::shared_ptr<listener::ListenerControl> control,
                                       ProgramExtensions extensions, std::shared_ptr<config::ReloadRequests> reloads) {
    // The dashboard's uptime counts from here.
    admin::process_host().set_started(corvane::platform::mono_now());
    // Nothing is shown before the log is set up from server.yaml.
    log::set_console_filter(std::make_shared<const log::Filter>());
    // TLS for every outgoing and incoming connection of the process.
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        std::fprintf(stderr, "FATAL: failed to install the TLS crypto provider (OpenSSL initialisation failed)\n");
        co_return 101;
    }
    config::load_env_file();

    startup::State state;
    state.reloads = std::move(reloads);
    auto source = config::resolve(args, std::make_shared<config::GitCli>());
    if (!source) {
        std::fprintf(stderr, "FATAL: failed to resolve config source: %s\n", source.error().c_str());
        co_return 1;
    }
    state.source = std::move(*source);
    state.config_dir = corvane::config::ConfigDir{state.source.root};
    state.source_info = std::make_shared<corvane::async::AsyncRwLock<config::ConfigSourceInfo>>(state.source.info);

    // A server.yaml that exists but does not read stops start-up: running on
    // defaults would open the admin API with the warning filtered away.
    const auto server_yaml = state.config_dir.server_yaml();
    auto read = corvane::config_yaml::read_server_config(server_yaml);
    if (!read) {
        const std::string file = server_yaml.string();
        const std::string reason(corvane::config::without_file(read.error().text(), file));
        std::fprintf(stderr, "FATAL: failed to load %s: %s\n", file.c_str(), reason.c_str());
        co_return 1;
    }
    state.config = read->config;
    setup_logging(corvane::config::kServerLogging.of(state.config).filter);
    // The program raised it before starting its threads; raised here too
    // when it did not, before anything is sized from it (the listener's
    // connections, the log's files), and logged.
    report_descriptor_limit(corvane::platform::raise_descriptor_limit());
    // Before any script is compiled: Rhai scripts take their limit then.
    const auto& scripts = kServerScripts.of(state.config);
    corvane::script_engine::set_memory_limits({scripts.js_memory_limit_bytes, scripts.rhai_max_value_bytes});
    if (!read->from_file)
        log::warn(kLogTarget, "Failed to load " + server_yaml.string() + ": No such file or directory. Using defaults.");
    // A misspelt key leaves its setting at the default, and a misspelt
    // `logging` key may be what hides a log warning: these are printed
    // whatever the filter, like the filter's own invalid directives.
    for (const auto& w : read->warnings) std::fprintf(stderr, "WARNING: %s\n", w.text().c_str());
    log::info(kLogTarget, "Corvane v" + std::string(kVersion) + " (build " + std::string(build_id()) +
                              ") — HTTP API + JSONL logging");
    log::info(kLogTarget, startup::config_source_line(state.source.info));
    std::string bind = corvane::platform::get_env("CORVANE_BIND").value_or(std::string(app::kDefaultBind));
    fix_tool_reach(state.config, state.config_dir, bind);

    state.kernel = startup::build_kernel(state.config);
    // Plug-in code may block for long: it runs on the script pool, never on an I/O thread.
    co_await corvane::script_engine::shared_script_pool().run([&] {
        startup::load_native_plugins();
        startup::start_native_channels(state.kernel);
    });
    if (corvane::platform::get_env("CORVANE_BENCH_MODE") == std::optional<std::string>("1")) {
        state.kernel->set_bench_mode(true);
        log::info(kLogTarget, "Bench mode enabled — budgets unlimited");
    }

    state.loaders = corvane::tools::program_loaders(extensions.loaders);
    co_await startup::attach_stores_and_load(state);
    co_await startup::start_background(state);

    report_access(identity::kServerAuth.of(state.config), bind);
    const auto& logging = corvane::config::kServerLogging.of(state.config);
    auto access_log = access_log::open_access_log(logging.jsonl_dir, logging.access_db_path);
    if (access_log.enabled())
        log::info(kLogTarget,
                  "HTTP access log enabled — " + logging.jsonl_dir + "/access.jsonl + " + logging.access_db_path);
    else
        log::info(kLogTarget, "HTTP access log disabled");
    for (const auto& line : startup::endpoint_banner(bind)) log::info(kLogTarget, line);
    {
        // In the background, a round at a time: the server serves throughout.
        RetainedStores retained;
        retained.messages = state.message_store;
        retained.events = state.event_db;
        retained.access = access_log.db;
        retained.cron = state.cron ? state.cron->store() : nullptr;
        retained.workflows = state.workflows ? state.workflows->store() : nullptr;
        retained.bench = state.bench ? state.bench->store : nullptr;
        if (state.jsonl_logger) retained.traces = std::filesystem::path(logging.jsonl_dir);
        retention::start_retention(co_await boost::asio::this_coro::executor, retention_jobs(retained, logging));
    }

    app::ServeRequest request;
    request.config = state.config;
    request.bind = bind;
    request.kernel = state.kernel;
    request.event_db = state.event_db;
    request.config_source = state.source_info;
    request.admin_tokens = identity::resolve_admin_tokens(identity::kServerAuth.of(state.config));
    request.users = identity::resolve_web_users(identity::kServerAuth.of(state.config));
    request.access_log = std::move(access_log);
    request.routes = state.routes;
    request.site = state.site;
    request.bench = state.bench;
    request.workflows = state.workflows;
    auto served = co_await app::serve(std::move(request), control);
    // Told to stop: the turns in flight get their grace period, the rest are
    // interrupted and their clients told so, before anything closes.
    if (control->draining() && !control->stopped()) {
        const auto grace = std::chrono::seconds(std::min<std::uint64_t>(state.config.kernel.shutdown_grace_secs, 86400));
        const std::size_t interrupted = co_await startup::finish_in_flight(state.kernel, control, grace);
        if (interrupted > 0) log::info(kLogTarget, "interrupted turns", {{"turns", interrupted}});
    }
    control->stop();
    if (state.reloads) state.reloads->stop();

    // Every child of the server ends with it: a git fetch of the
    // configuration source that hangs, a tool's program still running.
    corvane::platform::refuse_children();
    const std::size_t children =
        co_await corvane::platform::run_blocking([] { return corvane::platform::end_children(kChildrenGrace); });
    if (children > 0) log::info(kLogTarget, "ended child processes", {{"children", children}});

    // Stop live reload, then make sure every recorded event reached its store.
    state.watcher.reset();
    std::vector<log::Field> written;
    if (state.event_db) {
        state.event_db->flush();
        written.emplace_back("events_written", state.event_db->events_written());
        const auto stats = state.event_db->writer_stats();
        written.emplace_back("event_queue_peak", stats.peak);
        written.emplace_back("event_rounds", stats.rounds);
    }
    if (state.message_store) {
        state.message_store->flush();
        const auto stats = state.message_store->writer_stats();
        written.emplace_back("messages_written", stats.written);
        written.emplace_back("message_queue_peak", stats.peak);
        written.emplace_back("message_rounds", stats.rounds);
    }
    if (auto spending = state.kernel->budgets().spending_store()) {
        spending->flush();
        written.emplace_back("spending_rows_written", spending->writer_stats().written);
    }
    const auto pool = corvane::platform::blocking_pool_stats();
    written.emplace_back("blocking_pool_threads", pool.threads);
    written.emplace_back("blocking_pool_peak", pool.peak_in_flight);
    log::info(kLogTarget, "stopped", std::move(written));
    co_return served ? 0 : 1;
}

}  // namespace brenlow::startup

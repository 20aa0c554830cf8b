#pragma once
// What the server's start-up builds and hands from one stage to the next.
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/bench/runs.hpp"
#include "brenlow/config/reload_requests.hpp"
#include "brenlow/config/repo_poll.hpp"
#include "brenlow/config/source.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "brenlow/routes/custom_routes.hpp"
#include "brenlow/site/site.hpp"
#include "brenlow/workflow/engine.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_factory.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/file_watcher.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::startup {

inline constexpr std::string_view kLogTarget = "brenlow";

struct State {
    config::ConfigSource source;
    corvane::config::ConfigDir config_dir;
    config::SharedSourceInfo source_info;
    corvane::config::ServerConfig config;
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<const corvane::ToolLoaders> loaders;
    std::shared_ptr<corvane::MessageStore> message_store;
    std::shared_ptr<corvane::JsonlLogger> jsonl_logger;
    std::shared_ptr<corvane::EventDb> event_db;
    std::vector<corvane::AgentConfig> agents;
    std::shared_ptr<cron::CronScheduler> cron;
    std::shared_ptr<workflow::WorkflowEngine> workflows;
    bench::BenchStatePtr bench = bench::make_bench_state(nullptr);
    // Filled by the first route-loading pass, rebuilt by every reload, served from.
    routes::CustomRouteTable routes = routes::new_custom_route_table();
    // The published markdown site, shared with the reloads and the server.
    site::SiteSlot site = site::new_site_slot();
    std::unique_ptr<corvane::platform::FileWatcher> watcher;
    // Reloads asked for by SIGHUP: given the plan once it is made.
    std::shared_ptr<config::ReloadRequests> reloads;
};

// "Config source: local (root: config, ref: -, commit: -, poll: off)".
std::string config_source_line(const config::ConfigSourceInfo& info);
// The named model configurations and the main provider go into the kernel.
std::shared_ptr<corvane::Kernel> build_kernel(const corvane::config::ServerConfig& config);
// The stores, listeners and the configuration load.
boost::asio::awaitable<void> attach_stores_and_load(State& state);
// Moves the pairs of legacy FAQ cache files named by the loaded agents'
// hook files into the message store.
boost::asio::awaitable<void> migrate_legacy_faq_files(State& state);
// One Telegram bot task per agent with a telegram section whose token
// variable is set; the others are reported and skipped.
void start_telegram_bots(const State& state, const boost::asio::any_io_executor& executor);
// One e-mail channel task per agent with a usable email section; a section
// without user name or password variable is reported and skipped.
void start_email_channels(const State& state, const boost::asio::any_io_executor& executor);
// One VK bot task per agent with a vk section whose token variable is set;
// the others are reported and skipped.
void start_vk_bots(const State& state, const boost::asio::any_io_executor& executor);
// The template report, the Telegram bots, live reload and the repository poll.
boost::asio::awaitable<void> start_background(State& state);
// Loads the native plug-ins that config/plugins.yaml names (after setting
// the plug-ins' data folder); every failure is logged and skipped.
void load_native_plugins();
// Starts each channel of config/channels.yaml on a thread of its own.
void start_native_channels(std::shared_ptr<corvane::Kernel> kernel);
// The banner lines written before serving.
std::vector<std::string> endpoint_banner(const std::string& bind);

}  // namespace brenlow::startup

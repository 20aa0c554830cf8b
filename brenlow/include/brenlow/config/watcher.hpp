#pragma once
// Live reload: file-system events under the configuration root are gathered
// into batches; after a quiet period the configuration is reloaded once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/platform/file_watcher.hpp"

namespace brenlow::config {

inline constexpr std::string_view kReloadLogTarget = "brenlow::config_reload";
inline constexpr std::chrono::milliseconds kQuietPeriod{500};

// The work of one reload (agents, workflows and cron jobs, site, routes).
// Each reload runs under `gate`, so reloads from the watcher and from the
// repository poll never overlap.
struct ReloadPlan {
    std::function<boost::asio::awaitable<void>()> reload;
    std::shared_ptr<corvane::async::FairSemaphore> gate = std::make_shared<corvane::async::FairSemaphore>(1);
};

// True for events that never start or extend a batch's reload on their own merit
// (reads and metadata-only changes); they still restart the quiet period.
bool is_ignored(const corvane::platform::FsEvent& event);
// Whether any path of the event names a file called "server.yaml".
bool touches_server_yaml(const corvane::platform::FsEvent& event);

// Consumes watcher results until the channel closes; one reload per batch.
boost::asio::awaitable<void> run_config_watcher(corvane::async::UnboundedReceiver<corvane::platform::FsWatchItem> items,
                                                std::filesystem::path root, ReloadPlan plan,
                                                std::chrono::milliseconds quiet = kQuietPeriod);

// Starts watching `root` and spawns the batching task on `executor`. The task
// ends when the returned watcher is dropped.
corvane::Result<std::unique_ptr<corvane::platform::FileWatcher>, std::string> start_config_watcher(
    const std::filesystem::path& root, ReloadPlan plan, boost::asio::any_io_executor executor,
    std::chrono::milliseconds quiet = kQuietPeriod);

}  // namespace brenlow::config

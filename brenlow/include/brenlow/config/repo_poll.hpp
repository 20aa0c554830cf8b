#pragma once
// Keeps a git configuration checkout current and reloads the configuration
// from it at the configured interval.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/config/shared_source_info.hpp"
#include "brenlow/config/source.hpp"
#include "brenlow/config/watcher.hpp"
#include "corvane/async/rw_lock.hpp"

namespace brenlow::config {

// One sync of the checkout (fetch, reset, head) on the blocking pool: the commit or the error text.
boost::asio::awaitable<corvane::Result<std::string>> sync_config_repo(const config::ConfigRepoSync& sync);

// Polls every `poll_secs` (at least 1) seconds, the first time at once. After every
// successful sync the shared description gets the commit and the plan reloads.
void start_config_repo_poll(config::ConfigRepoSync sync, SharedSourceInfo info,
                            config::ReloadPlan plan, boost::asio::any_io_executor executor);

}  // namespace brenlow::config

#pragma once
// Message retention: session messages (scopes "session:<id>") older than the
// configured number of days are deleted once at start-up and then hourly.
// Messages of other scopes (cron sinks, plug-ins, ...) are never touched.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "corvane/util/result.hpp"
#include "corvane/kernel/services.hpp"

namespace brenlow::startup {

inline constexpr std::string_view kSessionScopePrefix = "session:";
inline constexpr std::chrono::seconds kRetentionPurgeInterval{3600};

// The retention that the purge applies: at least one day.
std::int64_t effective_retention_days(std::int64_t configured_days);

// One purge of the session messages older than `days` (taken as at least
// one). The store's database work runs on the blocking pool. Logs the count
// when it is not 0 and a warning on failure; returns the count or the error.
boost::asio::awaitable<corvane::Result<std::uint64_t>> purge_session_messages(
    std::shared_ptr<corvane::MessageBackend> store, std::int64_t days);

// The purge task: the first purge at once, then one every `interval`, on a
// fixed rate (ticks missed while a purge ran follow without delay). A failed
// purge waits for the next tick. Never ends on its own.
boost::asio::awaitable<void> purge_old_messages(std::shared_ptr<corvane::MessageBackend> store,
                                                std::int64_t retention_days,
                                                std::chrono::steady_clock::duration interval = kRetentionPurgeInterval);

// Spawns purge_old_messages on `executor`, detached.
void start_message_retention_purge(boost::asio::any_io_executor executor,
                                   std::shared_ptr<corvane::MessageBackend> store, std::int64_t retention_days);

}  // namespace brenlow::startup

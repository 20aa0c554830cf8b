#pragma once
// GET /v1/dashboard: counts of sessions, processes, templates and budget
// groups, the tokens the listed processes spent, the host's processor and
// memory use, six hours of activity in five-minute buckets and a summary of
// the server's settings. Read-only; the counts follow the caller's template
// list, nothing is refused.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"
#include "brenlow/admin/bodies.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/system_info.hpp"

namespace brenlow::admin {

inline constexpr std::int64_t kBucketSecs = 300;
inline constexpr std::int64_t kBucketCount = 72;
inline constexpr std::string_view kVersion = "0.1.0";

// What the dashboard keeps for the whole run: the instant its uptime counts
// from (the server's start) and the host figures source (made by the first
// reading; it remembers the previous processor sample).
class DashboardHost {
public:
    explicit DashboardHost(corvane::platform::MonoInstant started = corvane::platform::mono_now())
        : start_(started) {}
    // Start-up hands over the instant the server started.
    void set_started(corvane::platform::MonoInstant started);
    struct Reading {
        SystemStats system;
        std::uint64_t uptime_secs = 0;
    };
    // Refreshes the processor figure, then the memory figures, then reads the
    // uptime; one caller at a time. Reads files: keep it off the I/O threads.
    Reading read();

private:
    std::mutex mu_;
    std::unique_ptr<corvane::platform::SystemInfo> info_;
    corvane::platform::MonoInstant start_;
};

// The one of this process, shared by every dashboard request.
DashboardHost& process_host();

// Memory in use is total minus available; its percent is 0 for a total of 0.
SystemStats system_stats(float cpu_percent, const corvane::platform::MemoryFigures& memory);

// The settings summary; the provider's key is never part of it.
DashboardSettings dashboard_settings(const admin::Services& state);

boost::asio::awaitable<DashboardStats> collect_dashboard(const admin::Services& state,
                                                                       server::Principal principal, DashboardHost& host);

// GET /v1/dashboard (admin route): always 200.
boost::asio::awaitable<listener::HttpResponse> dashboard(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::admin

// The dashboard's process-wide part: uptime and host figures.
#include <chrono>

#include "brenlow/admin/dashboard.hpp"

namespace brenlow::admin {

// Reads CPU, memory and uptime under one lock, so simultaneous requests take turns on the single
// SystemInfo. That object is built on the first read and kept for later ones.
DashboardHost::Reading DashboardHost::read() {
    std::lock_guard lock(mu_);
    if (!info_) info_ = std::make_unique<corvane::platform::SystemInfo>();
    const float cpu = info_->refresh_cpu();
    const auto memory = info_->refresh_memory();
    Reading reading;
    reading.system = system_stats(cpu, memory);
    const auto now = corvane::platform::mono_now();
    // Without this test a start later than now would give a negative count, which the cast would
    // turn into a huge uptime. Part seconds are cut off: 1.9 seconds count as 1.
    if (now > start_) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
        reading.uptime_secs = static_cast<std::uint64_t>(elapsed.count());
    }
    return reading;
}

void DashboardHost::set_started(corvane::platform::MonoInstant started) {
    std::lock_guard lock(mu_);
    start_ = started;
}

// The host is built on the first call and shared by all later ones, so a start time set through it
// is seen by each reading that follows.
DashboardHost& process_host() {
    static DashboardHost host;
    return host;
}

// Used memory is the total less what is available: 8000 and 6000 bytes give 2000 used and 25
// percent. When more is available than the total, the subtraction is skipped, and a total of 0
// skips the division.
SystemStats system_stats(float cpu_percent, const corvane::platform::MemoryFigures& memory) {
    SystemStats stats;
    stats.cpu_percent = cpu_percent;
    stats.mem_total_bytes = memory.total_bytes;
    if (memory.total_bytes > memory.available_bytes) stats.mem_used_bytes = memory.total_bytes - memory.available_bytes;
    if (memory.total_bytes > 0)
        stats.mem_percent =
            static_cast<float>(stats.mem_used_bytes) / static_cast<float>(memory.total_bytes) * 100.0f;
    return stats;
}

}  // namespace brenlow::admin

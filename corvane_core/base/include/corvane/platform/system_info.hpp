#pragma once
// Figures of the host: overall processor use between two samples, total and
// available physical memory. Linux reads /proc/stat and /proc/meminfo.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::platform {

// Processor time of all processors together since boot, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;   // every tick that was not idle or waiting for I/O
    std::uint64_t total = 0;  // busy plus idle

    friend bool operator==(const CpuTimes&, const CpuTimes&) = default;
};

struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;

    friend bool operator==(const MemoryFigures&, const MemoryFigures&) = default;
};

// The summary line ("cpu  user nice system idle iowait irq softirq steal ...")
// of a /proc/stat text; nothing when it is missing or unreadable. Guest time
// is already part of user time and is not counted twice.
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat);

// MemTotal and MemAvailable (MemFree on kernels without it) of a
// /proc/meminfo text, in bytes; nothing without MemTotal.
std::optional<MemoryFigures> parse_memory(std::string_view meminfo);

// The share of busy ticks between two samples, in percent (at most 100); 0
// when no tick passed or the counters went backwards.
float cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

// Reads the host's figures; remembers the previous processor sample. Not
// safe for concurrent use: callers serialise. Reads files: keep it off the
// I/O threads.
class SystemInfo {
public:
    // Processor use since the previous refresh, in percent. The first refresh
    // has no earlier sample and reports 0; so does a refresh that cannot read
    // the counters (the previous sample is then kept).
    float refresh_cpu();
    // Total and available physical memory now; zeros when they cannot be read.
    MemoryFigures refresh_memory();

private:
    std::optional<CpuTimes> previous_;
};

}  // namespace corvane::platform

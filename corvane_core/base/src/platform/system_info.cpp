/*
 * Reads processor and memory use from the text files under /proc. The parsers work on text passed
 * to them and touch no files; the SystemInfo methods read a file, hand it to its parser and turn
 * failure into zero figures. Processor load needs two readings, so refresh_cpu keeps the last good
 * one in previous_ and reports the load since then.
 */
#include "corvane/platform/system_info.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // Copies until the end of the stream without asking for a size first, because files under
    // /proc report a size of 0.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> read_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole view has to be digits: "12 kB", "-1", an empty view and a number past 64 bits are
    // all refused.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The space-separated numbers after the first word of a line.
std::optional<std::vector<std::uint64_t>> numbers_after_label(std::string_view line) {
    std::vector<std::uint64_t> out;
    std::size_t pos = line.find_first_of(" \t");
    while (pos != std::string_view::npos) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) break;
        auto end = line.find_first_of(" \t", pos);
        auto v = read_u64(trim_spaces(line.substr(pos, end == std::string_view::npos ? line.npos : end - pos)));
        if (!v) return std::nullopt;
        out.push_back(*v);
        pos = end;
    }
    return out;
}

}  // namespace

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat) {
    while (!proc_stat.empty()) {
        auto eol = proc_stat.find('\n');
        std::string_view line = trim_spaces(proc_stat.substr(0, eol));
        proc_stat = eol == std::string_view::npos ? std::string_view{} : proc_stat.substr(eol + 1);
        // The blank after "cpu" picks the line that sums all processors and passes over "cpu0",
        // "cpu1" and so on.
        if (!line.starts_with("cpu ") && !line.starts_with("cpu\t")) continue;
        auto n = numbers_after_label(line);
        if (!n || n->size() < 4) return std::nullopt;
        // user nice system idle iowait irq softirq steal; guest and guest_nice
        // are already inside user and nice.
        const auto& v = *n;
        // Four columns are required; later ones that are absent count as 0.
        auto at = [&](std::size_t i) { return i < v.size() ? v[i] : 0; };
        CpuTimes t;
        const std::uint64_t idle = at(3) + at(4);
        // For "cpu 100 0 50 800 50", idle is 800 + 50 = 850, busy is 150 and total is 1000.
        t.busy = at(0) + at(1) + at(2) + at(5) + at(6) + at(7);
        t.total = t.busy + idle;
        return t;
    }
    return std::nullopt;
}

std::optional<MemoryFigures> parse_memory(std::string_view meminfo) {
    std::optional<std::uint64_t> total, available, free;
    while (!meminfo.empty()) {
        auto eol = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, eol);
        meminfo = eol == std::string_view::npos ? std::string_view{} : meminfo.substr(eol + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = trim_spaces(line.substr(colon + 1));
        std::uint64_t unit = 1;
        // "16 kB" loses its last three characters and becomes 16 * 1024 = 16384 bytes.
        if (value.ends_with(" kB")) {
            value = trim_spaces(value.substr(0, value.size() - 3));
            unit = 1024;
        }
        auto number = read_u64(value);
        if (!number) continue;
        if (key == "MemTotal") total = *number * unit;
        else if (key == "MemAvailable") available = *number * unit;
        else if (key == "MemFree") free = *number * unit;
    }
    if (!total) return std::nullopt;
    // Without a MemAvailable line the free memory stands in for it, and 0 if that is absent too.
    return MemoryFigures{*total, available ? *available : free.value_or(0)};
}

float cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
    // The counters are unsigned, so a step backwards would wrap to a huge difference. An unchanged
    // total would divide by zero.
    if (after.total <= before.total || after.busy < before.busy) return 0.0f;
    const auto total = static_cast<float>(after.total - before.total);
    const auto busy = static_cast<float>(after.busy - before.busy);
    // iowait may step back a little, so busy can outgrow the total.
    return std::min(busy / total * 100.0f, 100.0f);
}

float SystemInfo::refresh_cpu() {
    auto text = read_text("/proc/stat");
    auto now = text ? parse_cpu_times(*text) : std::nullopt;
    // A failed reading leaves previous_ alone, so the next good one is measured over the longer
    // interval. The first good reading has nothing to compare with and gives 0.
    if (!now) return 0.0f;
    float percent = previous_ ? cpu_percent_between(*previous_, *now) : 0.0f;
    previous_ = now;
    return percent;
}

MemoryFigures SystemInfo::refresh_memory() {
    auto text = read_text("/proc/meminfo");
    auto figures = text ? parse_memory(*text) : std::nullopt;
    return figures.value_or(MemoryFigures{});
}

}  // namespace corvane::platform

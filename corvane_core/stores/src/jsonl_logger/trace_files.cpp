/*
 * Maps processes and days to file and folder names and back, finds trace files on disk and removes
 * expired ones. Both layouts are covered: flat files directly in the directory, and files in day
 * folders below kTracesFolder. The listing and the removal rely on the same name parsers, so names
 * that don't parse are passed over, and on day_folders for the order. Type checks look at the
 * entry itself and don't follow a link at that entry.
 */
#include "corvane/jsonl_logger/trace_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvane::jsonl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "process-";
constexpr std::string_view kSuffix = ".jsonl";

// A missing path or a failed look gives another type, so both come back as false.
bool is_dir_itself(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Reads a number of exactly `digits` digits.
std::optional<unsigned> digits_of(std::string_view text, std::size_t digits) {
    // The fixed length also keeps the value small: the callers ask for at most 4 digits, so it
    // can't overflow.
    if (text.size() != digits) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::string file_name(std::string_view short_pid) {
    std::string name(kPrefix);
    name += short_pid;
    name += kSuffix;
    return name;
}

std::optional<std::string_view> pid_of_file(std::string_view name) {
    // The length is checked first so that prefix and suffix can't share characters.
    // "process-ab12.jsonl" gives "ab12", a view into name that lives no longer than name does;
    // "process-.jsonl" gives an empty pid.
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

std::string folder_name(const DayFolder& folder) {
    const std::chrono::year_month_day ymd{folder.day};
    char buf[32];
    const int year = static_cast<int>(ymd.year());
    const unsigned month = static_cast<unsigned>(ymd.month());
    const unsigned day = static_cast<unsigned>(ymd.day());
    // The day's first folder carries no number: 5 March 2024 gives "2024-03-05", and its second
    // folder "2024-03-05.002". parse_folder_name must accept exactly these forms.
    if (folder.number <= 1)
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u.%03u", year, month, day, folder.number);
    return buf;
}

std::optional<DayFolder> parse_folder_name(std::string_view name) {
    // 10 characters for a bare date, 14 with a dot and three digits. This check also makes the
    // fixed positions below valid to read.
    if (name.size() != 10 && name.size() != 14) return std::nullopt;
    if (name[4] != '-' || name[7] != '-') return std::nullopt;
    const auto year = digits_of(name.substr(0, 4), 4);
    const auto month = digits_of(name.substr(5, 2), 2);
    const auto day = digits_of(name.substr(8, 2), 2);
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                                          std::chrono::day{*day}};
    // Turns away dates that don't exist, such as 2023-02-30.
    if (!ymd.ok()) return std::nullopt;
    DayFolder out{std::chrono::sys_days{ymd}, 1};
    if (name.size() == 14) {
        const auto number = name[10] == '.' ? digits_of(name.substr(11), 3) : std::nullopt;
        // ".001" is refused because the first folder is written without a number, so a folder has
        // one spelling only.
        if (!number || *number < 2) return std::nullopt;
        out.number = *number;
    }
    return out;
}

namespace {

// The day folders below `dir`, in their order (links and other names left out).
std::vector<std::pair<DayFolder, fs::path>> day_folders(const fs::path& dir) {
    std::vector<std::pair<DayFolder, fs::path>> out;
    const fs::path traces = dir / kTracesFolder;
    if (!is_dir_itself(traces)) return out;
    std::error_code ec;
    fs::directory_iterator it(traces, ec);
    // An error ends the walk, and what was found up to then is still returned.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto folder = parse_folder_name(it->path().filename().string());
        if (!folder) continue;
        std::error_code e2;
        if (it->symlink_status(e2).type() != fs::file_type::directory) continue;
        out.emplace_back(*folder, it->path());
    }
    // Directory iteration has no set order, and remove_expired_traces stops at the first folder
    // that is too young.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

bool is_regular_itself(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

std::vector<fs::path> trace_files_of(const fs::path& dir, std::string_view short_pid) {
    std::vector<fs::path> out;
    const std::string name = file_name(short_pid);
    // The flat file comes first, ahead of those in the day folders.
    if (is_regular_itself(dir / name)) out.push_back(dir / name);
    for (const auto& [folder, path] : day_folders(dir))
        if (is_regular_itself(path / name)) out.push_back(path / name);
    return out;
}

std::vector<TraceFile> all_trace_files(const fs::path& dir) {
    std::vector<TraceFile> out;
    auto add_from = [&](const fs::path& folder) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const auto pid = pid_of_file(name);
            if (!pid) continue;
            std::error_code e2;
            if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
            out.push_back(TraceFile{std::string(*pid), it->path()});
        }
    };
    add_from(dir);
    for (const auto& [folder, path] : day_folders(dir)) add_from(path);
    return out;
}

// Removes at most max_files entries per call and sets more when it stops with work possibly left,
// so a caller can go on in another round. Day folders go by the date in their name, flat files by
// their last write. Emptied folders count towards the budget as well.
Result<RetentionRound> remove_expired_traces(const fs::path& dir, std::chrono::system_clock::time_point cutoff,
                                             std::size_t max_files) {
    RetentionRound round;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return round;  // nothing logged yet
    if (!is_dir_itself(dir)) return Err{"the trace directory " + dir.string() + " is not a folder"};
    // A max_files of 0 still allows one removal, so a round can make progress.
    const std::size_t budget = std::max<std::size_t>(max_files, 1);
    auto full = [&] { return round.removed >= budget; };
    // A day folder expires once its day ended at the cutoff.
    for (const auto& [folder, path] : day_folders(dir)) {
        // With a cutoff of 10 March 15:00, the folder of 9 March ended at the start of the 10th
        // and expires, while that of 10 March ends on the 11th and stops the loop. The folders are
        // sorted, so later ones needn't be looked at.
        if (folder.day + std::chrono::days{1} > std::chrono::floor<std::chrono::days>(cutoff)) break;
        if (full()) {
            round.more = true;
            return round;
        }
        bool left = false;  // something in it this round keeps
        fs::directory_iterator it(path, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code e2;
            const auto type = it->symlink_status(e2).type();
            if (e2 || type == fs::file_type::directory) {
                left = true;  // not the logger's: left alone
                continue;
            }
            // Asked before each removal, not after: using up the budget on the very last file does
            // not by itself set more.
            if (full()) {
                round.more = true;
                return round;
            }
            // For a symbolic link this removes the link and not its target.
            if (fs::remove(it->path(), e2)) ++round.removed;
            if (e2) left = true;
        }
        if (ec) return Err{"cannot read " + path.string() + ": " + ec.message()};
        // A folder that still holds something stays, and the round moves on to the next one.
        if (left) continue;
        if (full()) {
            round.more = true;
            return round;
        }
        std::error_code e3;
        // remove fails on a folder that isn't empty, so one that gained a file since the walk is
        // kept. The failure is not reported.
        if (fs::remove(path, e3)) ++round.removed;
    }
    // The flat files of old installations, by when they were last written.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!pid_of_file(it->path().filename().string())) continue;
        std::error_code e2;
        if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
        const auto written = fs::last_write_time(it->path(), e2);
        if (e2) continue;
        // The file clock may have another epoch than the system clock, hence the conversion. The
        // comparison uses the exact time, not the whole day as for folders.
        if (std::chrono::file_clock::to_sys(written) >= cutoff) continue;
        if (full()) {
            round.more = true;
            return round;
        }
        if (fs::remove(it->path(), e2)) ++round.removed;
    }
    if (ec) return Err{"cannot read " + dir.string() + ": " + ec.message()};
    return round;
}

}  // namespace corvane::jsonl

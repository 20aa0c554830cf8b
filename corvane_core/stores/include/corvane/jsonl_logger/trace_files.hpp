#pragma once
// Where the JSONL event log keeps its trace files, and their retention.
//
// A process's lines go to "process-<short pid>.jsonl" in the folder of the
// UTC day they are written on, below the log's directory:
// "traces/2027-01-02/process-ab12cd34.jsonl". A folder holds at most
// kFilesPerFolder files; a day with more continues in "2027-01-02.002",
// "2027-01-02.003" and so on (the names sort as the folders were made). A
// process whose turns span days, or outlast a full folder, has a file in
// each folder it wrote in: its lines are those files' lines in the order of
// their folders. Installations of old kept one flat file per process in the
// log's directory itself; those are read as they are and come first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/purge_round.hpp"
#include "corvane/util/result.hpp"

namespace corvane::jsonl {

inline constexpr std::string_view kTracesFolder = "traces";
// Files in one day folder at most.
inline constexpr std::size_t kFilesPerFolder = 10000;
// Folders of one day at most: past the last, it fills beyond the bound.
inline constexpr unsigned kFoldersPerDay = 999;
// Files (and emptied folders) one retention round removes at most.
inline constexpr std::size_t kRetentionRoundFiles = 1000;

// "process-<short pid>.jsonl"
std::string file_name(std::string_view short_pid);
// The id between "process-" and ".jsonl" of a trace file's name.
std::optional<std::string_view> pid_of_file(std::string_view name);

struct DayFolder {
    std::chrono::sys_days day;
    unsigned number = 1;  // 1 for the day's first folder
    auto operator<=>(const DayFolder&) const = default;
};
// "2027-01-02" for a day's first folder, "2027-01-02.002" for its second.
std::string folder_name(const DayFolder& folder);
// The folder a name is, when it is one of the day folders' names.
std::optional<DayFolder> parse_folder_name(std::string_view name);

// The trace files of a process, in the order of its lines: an old flat file
// first, then the day folders' files in the order of the folders. Links are
// not followed out of the folders.
std::vector<std::filesystem::path> trace_files_of(const std::filesystem::path& dir, std::string_view short_pid);
// Every trace file below `dir`, flat ones and the day folders', each with
// the process it is of.
struct TraceFile {
    std::string pid;
    std::filesystem::path path;
};
std::vector<TraceFile> all_trace_files(const std::filesystem::path& dir);

// What one retention round removed, and whether expired files remain (the
// stores' round, so one scheduler runs both).
using RetentionRound = duckdb::PurgeRound;

// One bounded round of the traces' retention below `dir`: the day folders
// whose day ended at or before `cutoff` lose their files and are removed,
// oldest first, then old flat trace files last written before it; at most
// `max_files` removals (files and folders) in the round. A link is removed
// as a link, never followed; a folder within a day folder is left alone.
// The folders that may expire are those of days before the current one,
// whose files the logger no longer holds open.
Result<RetentionRound> remove_expired_traces(const std::filesystem::path& dir,
                                             std::chrono::system_clock::time_point cutoff,
                                             std::size_t max_files = kRetentionRoundFiles);

}  // namespace corvane::jsonl

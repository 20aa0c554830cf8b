#pragma once
// The day folder the JSONL log writes new files in (trace_files.hpp): the
// current UTC day's last folder, and which processes have a file there, so
// that a full folder continues in the day's next one. Consulted only when a
// file is opened, never for each line.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::jsonl {

class TraceFolders {
public:
    // `bound`: files in one folder at most (kFilesPerFolder).
    explicit TraceFolders(std::filesystem::path dir, std::size_t bound = kFilesPerFolder);

    // The file for the process's lines written on `day` (made with its
    // folder when needed; the log's directory itself is never made). On a
    // failure to make the folder, the path it would have and the reason.
    std::filesystem::path file_for(const std::string& short_pid, std::chrono::sys_days day,
                                   platform::FsError* err = nullptr);
    // Where the process's next lines on `day` would go; touches nothing.
    std::filesystem::path peek(const std::string& short_pid, std::chrono::sys_days day);
    // The folder went missing (removed from outside): looked for afresh next time.
    void forget();

private:
    // Under mu_: the day's last folder found, with the files in it.
    void settle(std::chrono::sys_days day);
    std::filesystem::path folder_path() const;

    const std::filesystem::path dir_;
    const std::size_t bound_;
    std::mutex mu_;  // the writer's thread and JsonlLogger::record
    std::optional<DayFolder> folder_;
    bool made_ = false;                  // folder_ exists on disk
    std::unordered_set<std::string> in_folder_;  // the processes with a file in folder_
};

}  // namespace corvane::jsonl

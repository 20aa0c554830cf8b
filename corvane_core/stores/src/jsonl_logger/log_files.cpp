/*
 * Appends rounds of chunks to per-process files and decides which files stay open afterwards.
 * write_round groups the chunks by pid, decides from the descriptor state whether files may be
 * held, then passes each group to write_file, which reuses an entry of open_ or gets a new one
 * through open_file. Closing for the cap and for idleness comes after the writes. The maps and
 * times carry no lock and belong to the writer's thread; other threads touch only the atomics.
 */
#include "jsonl_logger/log_files.hpp"

#include <algorithm>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/descriptors.hpp"

namespace corvane::jsonl {

std::size_t open_files_for(std::optional<std::uint64_t> limit) {
    if (!limit) return 256;
    // A limit of 1024 gives 256 files, 100 gives 64 and 65536 gives 8192.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit / 4, 64, 8192));
}

void report_chunk(const std::filesystem::path& path, const char* failure, const platform::FsError& err,
                  const Chunk& chunk) {
    if (failure)
        for (std::uint32_t i = 0; i < chunk.lines; ++i)
            log::error(kJsonlLoggerTarget, failure, {{"pid", chunk.pid}, {"path", path.string()}, {"error", err.message}});
    if (!chunk.types.empty() && log::enabled(log::Level::Debug))
        for (const auto type : chunk.types)
            log::debug(kJsonlLoggerTarget, "logged event", {{"pid", chunk.pid}, {"event_type", type}});
}

LogFiles::LogFiles(TraceFolders& folders, std::size_t cap, std::chrono::milliseconds idle_close,
                   std::optional<std::uint64_t> descriptor_limit)
    : folders_(folders),
      cap_(std::max<std::size_t>(cap, 1)),
      idle_close_(idle_close),
      descriptor_limit_(descriptor_limit) {}

bool LogFiles::tight(Clock::time_point now, std::size_t opening) {
    if (!descriptor_limit_) return false;
    if (now >= next_count_) {
        // On the writer's thread: the look at the process's descriptors
        // holds no one up.
        counted_ = platform::count_open_descriptors();
        opened_since_count_ = 0;
        next_count_ = now + kCountEvery;
    }
    // A count that could not be had is treated as tight. Between counts the files opened since are
    // added to the old figure; files closed meanwhile are not subtracted, so the estimate errs on
    // the high side.
    return !counted_ || platform::descriptors_tight(*counted_ + opened_since_count_ + opening, *descriptor_limit_);
}

void LogFiles::write_round(std::vector<Chunk>& round) {
    ++round_;
    const auto now = Clock::now();
    // A new day: its lines go to files of its own.
    if (const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); day != day_) {
        // Entries are keyed by pid alone, so a kept file would go on taking the new day's lines in
        // the old day's folder.
        open_.clear();
        day_ = day;
    }
    // The chunks of each file, in the order they came; most rounds hold one
    // chunk per file.
    std::vector<std::vector<const Chunk*>> files;
    // The keys are views of the pids inside round, which must not change while the groups are in
    // use.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const auto& chunk : round) {
        if (chunk.pid.empty()) continue;
        auto [it, fresh] = index.try_emplace(chunk.pid, files.size());
        if (fresh) files.emplace_back();
        files[it->second].push_back(&chunk);
    }
    // Counted before anything is opened, so that the check covers the whole round and not one file
    // at a time.
    std::size_t opening = 0;
    for (const auto& group : files)
        if (!open_.contains(group.front()->pid)) ++opening;
    // Short of descriptors (told so, or seen tight before opening more): the
    // kept files go first, and each file is closed once written.
    if (release_asked_.exchange(false, std::memory_order_relaxed) || (opening > 0 && tight(now, opening)))
        hold_none_until_ = now + kShortOfDescriptorsFor;
    // Holding stops for the whole period, not just this round: a later round within it finds now
    // below hold_none_until_ even if it opens nothing.
    const bool keep = now >= hold_none_until_;
    if (!keep) open_.clear();
    const std::uint64_t opened_before = opened_.load(std::memory_order_relaxed);
    for (const auto& group : files) {
        if (group.size() == 1) {
            write_file(group.front()->pid, group.front()->text, group, now, keep);
            continue;
        }
        text_.clear();
        // Joined so that a file gets one write per round, in arrival order; a single chunk above
        // skips this copy.
        for (const auto* chunk : group) text_ += chunk->text;
        write_file(group.front()->pid, text_, group, now, keep);
    }
    // Added after the writes because tight() may have reset the figure to zero earlier in this
    // round.
    opened_since_count_ += static_cast<std::size_t>(opened_.load(std::memory_order_relaxed) - opened_before);
    // One unusually large round would otherwise pin its memory; clear() keeps the capacity, while
    // the swap gives it back.
    if (text_.capacity() > (std::size_t{1} << 20)) std::string().swap(text_);
    // Checked after the writes, so open_ can pass the cap while a round runs.
    if (open_.size() > cap_) close_least_recent();
    // With an idle_close of 60 seconds the scan runs at most every 15, so an idle file may stay
    // open for up to about 75 seconds, or longer when no round comes.
    if (now >= next_idle_check_) {
        close_idle(now);
        next_idle_check_ = now + idle_close_ / 4;
    }
    open_now_.store(open_.size(), std::memory_order_relaxed);
}

void LogFiles::write_file(const std::string& pid, std::string_view text, const std::vector<const Chunk*>& group,
                          Clock::time_point now, bool keep) {
    platform::FsError err;
    const char* failure = nullptr;
    std::filesystem::path path;
    auto it = open_.find(pid);
    if (it == open_.end()) {
        if (auto file = open_file(pid, path, &err)) {
            // The path is kept with the file, because a later round that finds it open never calls
            // open_file and still needs the path for its reports.
            it = open_.emplace(pid, Open{std::move(*file), path, round_, now}).first;
            opened_.fetch_add(1, std::memory_order_relaxed);
        } else {
            failure = "failed to open JSONL log file";
        }
    }
    if (it != open_.end()) {
        path = it->second.path;
        it->second.round = round_;
        it->second.written = now;
        if (!it->second.file.write_all(text, &err)) {
            failure = "failed to write JSONL log";
            // Erasing the entry closes the file. The path was copied out above, since the reports
            // below still use it.
            open_.erase(it);  // opened afresh next time
        } else if (!keep) {
            open_.erase(it);
        }
    }
    if (!failure && std::all_of(group.begin(), group.end(), [](const Chunk* c) { return c->types.empty(); }))
        return;  // nothing to report
    for (const auto* chunk : group) report_chunk(path, failure, err, *chunk);
}

std::optional<platform::AppendFile> LogFiles::open_file(const std::string& pid, std::filesystem::path& path,
                                                       platform::FsError* err) {
    path = folders_.file_for(pid, day_, err);
    // file_for returns a path even when it fails, so the message in err is what tells failure
    // here.
    if (!err->message.empty()) return std::nullopt;
    auto file = platform::AppendFile::open(path, err);
    // Only a missing file or folder is worth a second try; other errors go straight back to the
    // caller.
    if (file || !err->not_found) return file;
    // Its folder was removed from outside: made again.
    folders_.forget();
    *err = {};
    // forget() dropped what was remembered, so this call looks at the disk again and makes the
    // folders that are gone. The second open is the last attempt.
    path = folders_.file_for(pid, day_, err);
    if (!err->message.empty()) return std::nullopt;
    return platform::AppendFile::open(path, err);
}

// Past the cap the files written longest ago go, down to three quarters of
// it, so that the next ones to open find room for a while instead of
// closing others at every round.
void LogFiles::close_least_recent() {
    // With a cap of 256, 192 stay: 257 open files lead to 65 closed, and 64 more can open before
    // the next closing. A cap of 1 keeps 1.
    const std::size_t keep = std::max<std::size_t>(cap_ - cap_ / 4, 1);
    if (open_.size() <= keep) return;
    std::vector<std::unordered_map<std::string, Open>::iterator> files;
    files.reserve(open_.size());
    // Erasing from an unordered_map leaves iterators to the other elements valid, so they can be
    // collected first and erased one by one.
    for (auto it = open_.begin(); it != open_.end(); ++it) files.push_back(it);
    const std::size_t drop = open_.size() - keep;
    // A full sort isn't needed: this only moves the drop entries with the lowest round numbers to
    // the front. drop stays below the size because at least one file is kept.
    std::nth_element(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(drop), files.end(),
                     [](const auto& a, const auto& b) { return a->second.round < b->second.round; });
    for (std::size_t i = 0; i < drop; ++i) open_.erase(files[i]);
}

void LogFiles::close_idle(Clock::time_point now) {
    std::erase_if(open_, [&](const auto& kv) { return now - kv.second.written >= idle_close_; });
}

}  // namespace corvane::jsonl

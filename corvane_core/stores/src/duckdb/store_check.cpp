#include "corvane/duckdb/store_check.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "corvane/duckdb/box.hpp"
#include "corvane/duckdb/box_pool.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/error_kinds.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/file_state.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::duckdb {
namespace {

namespace fs = std::filesystem;

// A check reads the whole file: a store of a few hundred megabytes takes
// seconds; one that takes longer than this is not judged.
constexpr auto kCheckTimeLimit = std::chrono::minutes(10);
// The worker's memory while it reads (its reads go a chunk at a time): the
// stores' own (kStoreMemoryLimit), so that its work fits as the store's does.
constexpr std::uint64_t kCheckMemoryMb = 512;
// What a checkpoint of the check may need beyond the write-ahead log's size.
constexpr std::uint64_t kRoomMargin = std::uint64_t{64} << 20;

StoreCheck unchecked(std::string why) { return StoreCheck{StoreCheck::Outcome::unchecked, std::move(why)}; }
StoreCheck damaged(std::string why) { return StoreCheck{StoreCheck::Outcome::damaged, std::move(why)}; }

// Signals by which a process ends on a fault of its own (DuckDB's abort on
// an error it does not catch included); another (a kill for want of memory,
// a time limit) says nothing of the file.
bool fault_signal(int code) {
    if (code <= 128) return false;
    const int signal = code - 128;
    return signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Whether the file system of `path` has the room a failed check's checkpoint
// may have lacked.
bool has_room(const std::string& path) {
    auto room = platform::room_of(fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path());
    if (!room) return true;  // the system does not tell: the failure stands
    if (room->counts_inodes && room->inodes < 16) return false;
    return room->bytes >= size_or_zero(path + ".wal") + kRoomMargin;
}

// A failed check's DuckDB error, judged.
StoreCheck judged(const std::string& path, const std::string& error, bool at_open) {
    // The store's work names what the file does not hold (a file made
    // before its table was): the file itself read whole.
    if (const auto type = error_type_of(error); !at_open && (type == "Catalog" || type == "Binder"))
        return StoreCheck{StoreCheck::Outcome::whole, {}};
    if (!detail::check_failure_is_damage(error)) return unchecked(error);
    if (!has_room(path)) return unchecked("no room to check the file: " + error);
    StoreCheck out = damaged(error);
    out.wal_replay = at_open && platform::path_exists(path + ".wal");
    return out;
}

}  // namespace

namespace detail {

bool check_failure_is_damage(std::string_view error) {
    const std::string_view type = error_type_of(error);
    // Not DuckDB's error (the worker's own: it could not be confined, say).
    if (type.empty()) return false;
    // Memory and an interruption pass; everything else the file alone made
    // happen: the check runs with nothing else on it.
    return type != "Out of Memory" && type != "INTERRUPT";
}

}  // namespace detail

StoreCheck check_store_file(const std::string& path, const std::vector<std::string>& work) {
    if (path.empty() || path == kInMemoryPath || !platform::path_exists(path)) return unchecked("no file");
    if (size_or_zero(path) == 0) return unchecked("an empty file");
    if (!platform::readable_and_writable(path)) return unchecked("the file is not this process's to read and write");
    if (platform::locked_by_another_process(path)) return unchecked("another process holds the file");

    BoxSpec spec;
    spec.path = path;
    spec.memory_limit_mb = kCheckMemoryMb;
    spec.threads = 2;
    Json call{{"op", "check"}, {"work", work}};
    platform::ProcessOptions options;
    options.stdin_data = to_json_text(box_spec_to_json(spec)) + "\n" + to_json_text(call) + "\n";
    options.time_limit = kCheckTimeLimit;
    const auto start = platform::mono_now();
    auto ran = platform::run_process(BoxPool::worker_program().string(), {}, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(platform::mono_now() - start);
    auto finish = [&](StoreCheck out) {
        out.took = took;
        return out;
    };
    if (!ran) return finish(unchecked("cannot start the database worker: " + ran.error()));
    if (ran->timed_out) return finish(unchecked("the check took longer than its time limit"));

    std::vector<Json> answers;
    std::string_view out = ran->stdout_text;
    while (!out.empty()) {
        const auto nl = out.find('\n');
        auto parsed = read_json(out.substr(0, nl));
        if (parsed) answers.push_back(std::move(*parsed));
        if (nl == std::string_view::npos) break;
        out.remove_prefix(nl + 1);
    }
    auto failed = [](const Json& answer) { return !answer.is_object() || !answer.value("ok", false); };
    auto error_of = [](const Json& answer) {
        return answer.is_object() ? answer.value("error", std::string("no reason given")) : std::string("no answer");
    };
    if (!answers.empty() && failed(answers[0])) return finish(judged(path, error_of(answers[0]), true));
    if (answers.size() >= 2 && failed(answers[1])) return finish(judged(path, error_of(answers[1]), false));
    if (fault_signal(ran->exit_code))
        return finish(damaged("the check of the file ended by signal " + std::to_string(ran->exit_code - 128) +
                              (answers.empty() ? " while opening it" : " while reading it")));
    if (answers.size() < 2 || ran->exit_code != 0)
        return finish(unchecked("the database worker ended with status " + std::to_string(ran->exit_code)));
    return finish(StoreCheck{StoreCheck::Outcome::whole, {}});
}

}  // namespace corvane::duckdb

#include "corvane/jsonl_logger/jsonl_logger.hpp"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/json_write.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {
namespace {

// Lines that may wait for the writer before an emitting task waits for room.
constexpr std::size_t kQueueCapacity = 16384;
constexpr std::size_t kMaxRound = 4096;
// How long a line nobody waits for waits for others: a turn's end waits for
// its lines, so this only bounds the lag of lines between turns.
constexpr std::chrono::milliseconds kLinger{250};
// Files the writer keeps open between rounds at most; past it, those not
// written in the last round are closed.
constexpr std::size_t kOpenFiles = 256;

std::string file_name(std::string_view short_pid) {
    std::string name = "process-";
    name += short_pid;
    name += ".jsonl";
    return name;
}

void report_lines(const std::filesystem::path& path, const char* failure, const platform::FsError& err,
                  const std::vector<const JsonlLogger::Line*>& lines) {
    const bool debug = log::enabled(log::Level::Debug);
    for (const auto* line : lines) {
        if (failure)
            log::error(kJsonlLoggerTarget, failure, {{"pid", line->pid}, {"path", path.string()}, {"error", err.message}});
        if (debug) log::debug(kJsonlLoggerTarget, "logged event", {{"pid", line->pid}, {"event_type", line->event_type}});
    }
}

// Appends `text` (one or more whole lines) to the file; the records of the
// failure name every line it lost.
void append_lines(const std::filesystem::path& path, std::string_view text,
                  const std::vector<const JsonlLogger::Line*>& lines) {
    platform::FsError err;
    const char* failure = nullptr;
    if (auto file = platform::AppendFile::open(path, &err)) {
        if (!file->write_all(text, &err)) failure = "failed to write JSONL log";
    } else {
        failure = "failed to open JSONL log file";
    }
    report_lines(path, failure, err, lines);
}

// The JSON line of a streamed piece, written directly: the same text as
// KernelEvent::to_json_line gives.
std::string token_line(const events::Token& e) {
    std::string out;
    out.reserve(160 + e.token.size());
    out += R"({"type":"token","pid":")";
    out += e.pid.hyphenated();
    out += R"(","session_id":)";
    util::append_json_string_or_null(out, e.session_id);
    out += R"(,"user_id":)";
    util::append_json_string_or_null(out, e.user_id);
    out += R"(,"token":)";
    util::append_json_string(out, std::string_view(e.token));
    if (e.final_answer) out += R"(,"final_answer":true)";
    out += R"(,"timestamp":")";
    out += util::format_rfc3339(e.timestamp);
    out += "\"}\n";
    return out;
}

}  // namespace

// The files the writer keeps open, by short pid; only its thread uses them.
struct JsonlLogger::Files {
    struct Open {
        platform::AppendFile file;
        std::uint64_t round = 0;  // the last round that wrote to it
    };
    std::filesystem::path dir;
    std::unordered_map<std::string, Open> open;
    std::uint64_t round = 0;

    // One round: each file's lines appended in one write, in the order they came.
    void write_round(std::vector<Line>& lines) {
        ++round;
        std::vector<std::vector<const Line*>> files;
        std::unordered_map<std::string_view, std::size_t> index;
        for (const auto& line : lines) {
            auto [it, fresh] = index.try_emplace(line.pid, files.size());
            if (fresh) files.emplace_back();
            files[it->second].push_back(&line);
        }
        std::string text;
        for (const auto& group : files) {
            text.clear();
            for (const auto* line : group) text += line->text;
            write_file(group.front()->pid, text, group);
        }
        if (open.size() > kOpenFiles) std::erase_if(open, [&](const auto& kv) { return kv.second.round != round; });
    }

    void write_file(const std::string& pid, std::string_view text, const std::vector<const Line*>& group) {
        platform::FsError err;
        const char* failure = nullptr;
        auto it = open.find(pid);
        if (it == open.end()) {
            if (auto file = platform::AppendFile::open(dir / file_name(pid), &err))
                it = open.emplace(pid, Open{std::move(*file), round}).first;
            else
                failure = "failed to open JSONL log file";
        }
        if (it != open.end()) {
            it->second.round = round;
            if (!it->second.file.write_all(text, &err)) {
                failure = "failed to write JSONL log";
                open.erase(it);  // opened afresh next time
            }
        }
        report_lines(dir / file_name(pid), failure, err, group);
    }
};

JsonlLogger::JsonlLogger(std::filesystem::path dir)
    : dir_(std::move(dir)), files_(std::make_unique<Files>()) {
    files_->dir = dir_;
    writer_ = std::make_unique<duckdb::BatchWriter<Line>>(
        [files = files_.get()](std::vector<Line>& round) { files->write_round(round); }, kQueueCapacity, kMaxRound,
        kLinger);
}

// Writes every line still queued, then stops the writer (before the files go).
JsonlLogger::~JsonlLogger() { writer_.reset(); }

std::filesystem::path JsonlLogger::file_for(const Pid& pid) const { return dir_ / file_name(pid.short_str()); }

std::string JsonlLogger::line_text(const KernelEvent& event) {
    if (const auto* token = event.as<events::Token>()) return token_line(*token);
    std::string text;
    try {
        text = event.to_json_line();
    } catch (const std::exception&) {
        text.clear();
    }
    text.push_back('\n');
    return text;
}

JsonlLogger::Line JsonlLogger::line_of(const KernelEvent& event) const {
    return Line{event.pid().short_str(), event.event_type(), line_text(event)};
}

void JsonlLogger::record(const KernelEvent& event) const {
    Line line = line_of(event);
    append_lines(file_for(event.pid()), line.text, {&line});
}

boost::asio::awaitable<void> JsonlLogger::on_event(const KernelEvent& event) {
    co_await writer_->submit(line_of(event));
}

boost::asio::awaitable<void> JsonlLogger::sync() { co_await writer_->sync(); }

}  // namespace corvane

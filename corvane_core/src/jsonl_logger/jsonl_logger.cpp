#include "corvane/jsonl_logger/jsonl_logger.hpp"

#include <unordered_map>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane {
namespace {

// Lines that may wait for the writer before an emitting task waits for room.
constexpr std::size_t kQueueCapacity = 16384;
constexpr std::size_t kMaxRound = 4096;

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
    for (const auto* line : lines) {
        if (failure)
            log::error(kJsonlLoggerTarget, failure, {{"pid", line->pid}, {"path", path.string()}, {"error", err.message}});
        log::debug(kJsonlLoggerTarget, "logged event", {{"pid", line->pid}, {"event_type", line->event_type}});
    }
}

// One round of the writer: each file is opened, appended to and closed once,
// with its lines in the order they came.
void write_round(std::vector<JsonlLogger::Line>& round) {
    std::vector<std::vector<const JsonlLogger::Line*>> files;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& line : round) {
        auto [it, fresh] = index.try_emplace(line.path.native(), files.size());
        if (fresh) files.emplace_back();
        files[it->second].push_back(&line);
    }
    std::string text;
    for (const auto& lines : files) {
        text.clear();
        for (const auto* line : lines) text += line->text;
        append_lines(lines.front()->path, text, lines);
    }
}

}  // namespace

JsonlLogger::JsonlLogger(std::filesystem::path dir)
    : dir_(std::move(dir)),
      writer_(std::make_unique<duckdb::BatchWriter<Line>>(write_round, kQueueCapacity, kMaxRound)) {}

// Writes every line still queued, then stops the writer.
JsonlLogger::~JsonlLogger() = default;

std::filesystem::path JsonlLogger::file_for(const Pid& pid) const {
    return dir_ / ("process-" + pid.short_str() + ".jsonl");
}

JsonlLogger::Line JsonlLogger::line_of(const KernelEvent& event) const {
    Line line{event.pid().short_str(), std::string(event.event_type()), file_for(event.pid()), {}};
    try {
        line.text = event.to_json_line();
    } catch (const std::exception&) {
        line.text.clear();
    }
    line.text.push_back('\n');
    return line;
}

void JsonlLogger::record(const KernelEvent& event) const {
    Line line = line_of(event);
    append_lines(line.path, line.text, {&line});
}

boost::asio::awaitable<void> JsonlLogger::on_event(const KernelEvent& event) {
    co_await writer_->submit(line_of(event));
}

boost::asio::awaitable<void> JsonlLogger::sync() { co_await writer_->sync(); }

}  // namespace corvane

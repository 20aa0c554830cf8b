#pragma once
// The JSONL event log: every kernel event appended as one line of JSON to
// the file of its process, "process-<short pid>.jsonl" in one directory.
#include <filesystem>
#include <memory>
#include <string>

#include "corvane/kernel/event.hpp"
#include "corvane/kernel/listener.hpp"

namespace corvane {

inline constexpr std::string_view kJsonlLoggerTarget = "corvane_core::jsonl_logger";

namespace duckdb {
template <class T>
class BatchWriter;
}

class JsonlLogger final : public KernelListener {
public:
    // One line waiting for the logger's writer.
    struct Line {
        std::string pid;              // short form: names the file and the log records
        std::string_view event_type;  // the kind's tag (static text)
        std::string text;             // the JSON text and its line feed
    };

    // Building the logger touches nothing on disk; it never creates the directory.
    explicit JsonlLogger(std::filesystem::path dir);
    ~JsonlLogger() override;

    // Opens the process's file for appending, writes the event's line and
    // closes it, on the calling thread. A failure is logged and loses that
    // one line.
    void record(const KernelEvent& event) const;

    // The listener operation: the line is formed here and handed to the
    // logger's own writer thread, so the emitting task never waits for the
    // file. The writer appends the lines of one process in the order they
    // were handed over, each file's lines of a round in one write; `sync`
    // waits until they are in their files. The writer keeps the files of the
    // processes it wrote for lately open between rounds.
    boost::asio::awaitable<void> on_event(const KernelEvent& event) override;
    boost::asio::awaitable<void> sync() override;

    std::filesystem::path file_for(const Pid& pid) const;
    const std::filesystem::path& dir() const { return dir_; }

    // The line of an event: its JSON text (KernelEvent::to_json_line) and a
    // line feed.
    static std::string line_text(const KernelEvent& event);

    struct Files;  // the writer's open files

private:
    Line line_of(const KernelEvent& event) const;

    std::filesystem::path dir_;
    std::unique_ptr<Files> files_;
    std::unique_ptr<duckdb::BatchWriter<Line>> writer_;
};

}  // namespace corvane

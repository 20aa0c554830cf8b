#pragma once
// The JSONL event log: every kernel event appended as one line of JSON to
// the file of its process, "process-<short pid>.jsonl" in one directory.
#include <filesystem>

#include "corvane/kernel/event.hpp"
#include "corvane/kernel/listener.hpp"

namespace corvane {

inline constexpr std::string_view kJsonlLoggerTarget = "corvane_core::jsonl_logger";

class JsonlLogger final : public KernelListener {
public:
    // Building the logger touches nothing on disk; it never creates the directory.
    explicit JsonlLogger(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Opens the process's file for appending, writes the event's line and
    // closes it. A failure is logged and loses that one line.
    void record(const KernelEvent& event) const;

    // The listener operation: `record`, on the emitting task.
    boost::asio::awaitable<void> on_event(const KernelEvent& event) override;

    std::filesystem::path file_for(const Pid& pid) const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace corvane

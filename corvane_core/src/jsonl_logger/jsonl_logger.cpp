#include "corvane/jsonl_logger/jsonl_logger.hpp"

#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane {

std::filesystem::path JsonlLogger::file_for(const Pid& pid) const {
    return dir_ / ("process-" + pid.short_str() + ".jsonl");
}

void JsonlLogger::record(const KernelEvent& event) const {
    const std::string pid = event.pid().short_str();
    const std::filesystem::path path = file_for(event.pid());
    std::string line;
    try {
        line = event.to_json_line();
    } catch (const std::exception&) {
        line.clear();
    }
    line.push_back('\n');

    platform::FsError err;
    if (auto file = platform::AppendFile::open(path, &err)) {
        if (!file->write_all(line, &err))
            log::error(kJsonlLoggerTarget, "failed to write JSONL log",
                       {{"pid", pid}, {"path", path.string()}, {"error", err.message}});
    } else {
        log::error(kJsonlLoggerTarget, "failed to open JSONL log file",
                   {{"pid", pid}, {"path", path.string()}, {"error", err.message}});
    }
    log::debug(kJsonlLoggerTarget, "logged event", {{"pid", pid}, {"event_type", std::string(event.event_type())}});
}

boost::asio::awaitable<void> JsonlLogger::on_event(const KernelEvent& event) {
    record(event);
    co_return;
}

}  // namespace corvane

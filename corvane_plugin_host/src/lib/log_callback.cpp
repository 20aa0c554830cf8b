// Plug-in log lines go straight to standard error, outside the server's log.
#include <cstdio>
#include <string>

#include "callbacks.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host::callbacks {

namespace {
const char* prefix(uint32_t level) {
    switch (level) {
        case CV_LOG_DEBUG: return "[plugin][debug] ";
        case CV_LOG_INFO: return "[plugin][info] ";
        case CV_LOG_WARN: return "[plugin][warn] ";
        case CV_LOG_ERROR: return "[plugin][error] ";
        default: return "[plugin][trace] ";
    }
}
}  // namespace

void host_log(const HostApi*, uint32_t level, AbiStr message) {
    std::string line = prefix(level);
    line += read_abi_text(message);
    line += '\n';
    // One write per line, so lines of concurrent plug-in calls do not mix.
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
        throw HostFailure("failed to write a plugin log line to standard error");
}

}  // namespace corvane::plugin_host::callbacks

// The clock, the bounded sleep and the stop flag of a call.
#include <algorithm>
#include <chrono>
#include <thread>

#include "callbacks.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host::callbacks {

uint8_t is_cancelled(const HostApi* host) {
    PluginCallContext* ctx = call_context(host);
    if (!ctx || !ctx->stop_flag) return 0;
    return ctx->stop_flag->load() ? 1 : 0;
}

std::chrono::milliseconds sleep_duration(uint32_t milliseconds) {
    return std::chrono::milliseconds(std::min<std::uint32_t>(milliseconds, 60'000));
}

void sleep_ms(const HostApi*, uint32_t milliseconds) {
    const auto duration = sleep_duration(milliseconds);
    if (duration.count() == 0) return;
    std::this_thread::sleep_for(duration);
}

void now(const HostApi* host, AbiStr* text) {
    if (!text) return;
    *text = AbiStr{nullptr, 0};
    // The static table has no arena to keep the text in: it gets no text.
    PluginCallContext* ctx = call_context(host);
    if (!ctx) return;
    *text = ctx->keep_text(util::format_rfc3339_offset(platform::utc_now()));
}

}  // namespace corvane::plugin_host::callbacks

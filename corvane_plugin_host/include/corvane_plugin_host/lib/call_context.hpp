#pragma once
// The services of one call into a plug-in, and the per-call copy of the host
// table that carries them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "corvane/values/pid.hpp"
#include "corvane_plugin_host/abi/cv_plugin.h"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/lib/plugin_json.hpp"

namespace corvane {
class Conversations;
class TurnRunner;
}  // namespace corvane

namespace corvane::plugin_host {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// A query result held for the plug-in: column names and converted rows.
struct PluginQueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<PluginJson>> rows;
};

struct PluginCallContext {
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    std::optional<std::string> agent;
    StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    Pid pid = Pid::new_random();
    std::shared_ptr<KernelHandle> model;
    std::shared_ptr<StateBackend> state;
    // A channel's agent runs: their sessions and messages, and their turns.
    std::shared_ptr<Conversations> conversations;
    std::shared_ptr<TurnRunner> runner;
    // Everything handed to the plug-in by address. Entries never move or go
    // away while the context lives.
    std::deque<PluginJson> values;
    std::deque<PluginQueryResult> results;

    // Stores `value` in the value arena; its address stays valid until the context goes.
    const PluginJson* keep(PluginJson value);
    // Stores `text` as a string value and returns a view of its bytes.
    AbiStr keep_text(std::string text);
};

// A copy of a plug-in's static table whose `context` is this call's context.
// Lives for exactly one plug-in call; neither copied nor moved, as the table
// points at the context beside it.
class CallTable {
public:
    CallTable(const PluginLibrary& plugin, PluginCallContext context);
    CallTable(const CallTable&) = delete;
    CallTable& operator=(const CallTable&) = delete;

    const HostApi* host() const { return &table_; }
    PluginCallContext& context() { return context_; }

private:
    PluginCallContext context_;
    HostApi table_;
};

// The context a callback was reached with; nullptr through a static table.
PluginCallContext* call_context(const HostApi* host);

// A failure of the host inside a callback (an allocation beyond the signed
// 64-bit range, a failed write to standard error). It unwinds through the
// plug-in to the nearest boundary, which contains it like any other fault.
class HostFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The static table every plug-in receives: every callback in slot order, context NULL.
HostApi make_static_table();

}  // namespace corvane::plugin_host

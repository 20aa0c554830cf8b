#pragma once
// The kernel as those who make and end processes themselves see it (the
// workflow engine, the agent endpoints, configuration reload): processes
// spawned, re-parented, configured, terminated and killed with their trees,
// events emitted for them, tools run for no process. The kernel implements
// it; such a holder keeps only this and the parts it reads.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/kernel/process.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // The one way a process is made: state Ready, listed among its parent's
    // children, in its parent's budget group with `inherit_budget`, pinned
    // like its parent with `pinned_like_parent`; logs "spawned process" and
    // emits `spawned`. A workflow root (SpawnSpec::workflow_root) is Running
    // instead and logs "spawned workflow process".
    virtual boost::asio::awaitable<KernelResult<Pid>> spawn_process(SpawnSpec spec) = 0;
    // The process of a workflow run: spawn_process with a workflow root of no
    // instructions or tools, an unlimited budget and a context of one token.
    // Never fails.
    boost::asio::awaitable<Pid> spawn_workflow_process(std::string name, std::optional<Pid> parent);
    // Terminates a process that is present and not terminated yet with
    // `exit_code`, then emits `state_change` and `terminated`; otherwise nothing.
    virtual boost::asio::awaitable<void> terminate(const Pid& pid, std::int32_t exit_code) = 0;
    // Terminates the descendants breadth first, then the root; the number terminated.
    virtual boost::asio::awaitable<KernelResult<std::size_t>> kill_process_tree(const Pid& pid) = 0;
    virtual bool reset_terminated(const Pid& pid) = 0;
    // Cycle-safe: a parent link that would loop is still recorded, walks stay finite.
    virtual void set_parent(const Pid& pid, const std::optional<Pid>& parent) = 0;
    virtual void pin_model_config(const Pid& pid, std::string name) = 0;
    virtual void set_output_schema(const Pid& pid, std::optional<Json> schema) = 0;
    // The processes of the sessions of `template_name` get those of `tools`
    // and `hooks` they lack (a tool file repaired by a reload).
    virtual void extend_sessions_of(const std::string& template_name, const std::vector<std::string>& tools,
                                    const std::vector<std::string>& hooks) = 0;

    // The first process made of those named `name`.
    virtual std::optional<Pid> find_process_by_name(const std::string& name) const = 0;

    // Sends a copy to the process's event channel, hands the event to its
    // taps (the emitter waits while a tap's client has no room), then hands
    // it to every listener in order.
    virtual boost::asio::awaitable<void> emit_event(KernelEvent event) = 0;
    // The end of a session whose tree was killed: its `session_closed` event,
    // then its record and resources removed (the removed record).
    virtual boost::asio::awaitable<void> emit_session_closed(const std::string& session_id, const Pid& pid) = 0;
    virtual std::optional<Session> close_session_resources(const std::string& session_id) = 0;

    // Runs one registered tool for a caller that is no process (a workflow's tool
    // step): a fresh pid, no session, template or user; no access policy, budget,
    // truncation or tool events; progress is discarded. A throwing tool gives the
    // same failed result as for a process. The error is "unknown tool: <name>".
    virtual boost::asio::awaitable<Result<ToolResult, std::string>> execute_tool(const std::string& name,
                                                                                 Json args) = 0;
};

}  // namespace corvane

#pragma once
// A process: one running agent with its context, tools, hooks, budget, place
// in the process tree and state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/async/mpsc.hpp"
#include "corvane/config/boxed_value.hpp"
#include "corvane/kernel/child_list.hpp"
#include "corvane/kernel/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/ipc.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

// The paragraph appended to every process's instructions: answer extraction relies on its marker.
inline constexpr std::string_view kAnswerMarker = "<ANSWER>";
std::string answer_marker_paragraph();

struct SpawnSpec {
    std::string name;
    std::string instructions;
    std::vector<std::string> tools;
    std::vector<std::string> hooks;
    std::optional<std::string> welcome;
    std::optional<Budget> budget;
    std::uint32_t max_context_tokens = 32000;
    bool inherit_budget = false;
    std::optional<Pid> parent;
    // The model the process answers with; none or blank: its provider's.
    std::optional<std::string> model;
    // The process takes its parent's pinned model configuration, if it has one.
    bool pinned_like_parent = false;
    // The process of a workflow run: Running at once; it never runs a turn
    // and only roots the run's tree.
    bool workflow_root = false;
};

class ProcessState {
public:
    struct Created {};
    struct Ready {};
    struct Running {};
    struct Blocked {
        std::string reason;
    };
    struct Terminated {
        std::int32_t exit_code = 0;
    };

    ProcessState() : v_(Created{}) {}
    static ProcessState created() { return ProcessState(Created{}); }
    static ProcessState ready() { return ProcessState(Ready{}); }
    static ProcessState running() { return ProcessState(Running{}); }
    static ProcessState blocked(std::string reason) { return ProcessState(Blocked{std::move(reason)}); }
    static ProcessState terminated(std::int32_t code) { return ProcessState(Terminated{code}); }

    bool is_created() const { return std::holds_alternative<Created>(v_); }
    bool is_ready() const { return std::holds_alternative<Ready>(v_); }
    bool is_running() const { return std::holds_alternative<Running>(v_); }
    bool is_blocked() const { return std::holds_alternative<Blocked>(v_); }
    bool is_terminated() const { return std::holds_alternative<Terminated>(v_); }
    const Blocked* blocked_info() const { return std::get_if<Blocked>(&v_); }
    const Terminated* terminated_info() const { return std::get_if<Terminated>(&v_); }

    // "created", "ready", "running", "blocked(<reason>)", "terminated(<code>)".
    std::string to_string() const;

    friend bool operator==(const ProcessState& a, const ProcessState& b);

private:
    template <class T>
    explicit ProcessState(T v) : v_(std::move(v)) {}
    std::variant<Created, Ready, Running, Blocked, Terminated> v_;
};

// What a process's tool calls cost.
struct CostTracker {
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_duration_ms = 0;
    std::uint64_t tool_call_count = 0;
    std::uint32_t token_surcharge = 0;
};

class Process {
public:
    Pid pid;
    std::string name;
    ProcessState state;
    ChildList children;  // in the order they were added
    std::string instructions;  // without the marker paragraph
    Context context;
    std::vector<std::string> tools;
    std::optional<std::string> model;         // model name override for provider requests
    std::optional<std::string> model_config;  // pinned model configuration name
    async::UnboundedSender<IpcMessage> inbox_tx;
    std::optional<async::UnboundedReceiver<IpcMessage>> inbox_rx;
    config::Boxed<Json> data;
    std::optional<std::string> exit_reason;
    config::Boxed<Json> output_schema;
    config::Boxed<Json> output;
    std::optional<std::string> welcome;
    std::vector<std::string> hook_names;
    std::optional<Message> last_user_message;
    std::optional<std::string> pending_reply;
    std::optional<std::string> pending_notice;
    Budget budget;
    std::optional<Pid> parent;
    std::optional<BudgetGroupId> budget_group;
    CostTracker cost_tracker;
    bool workflow_step = false;  // the process of a workflow step
    // The context's messages numbered from restored.first up to (without)
    // restored.second came from the stores: the conversation before this
    // process, when it resumed a session.
    std::pair<std::uint64_t, std::uint64_t> restored{0, 0};

    // A new process in state Created, with its system message in the context.
    static Process create(SpawnSpec spec, bool workflow_step = false);

    // A copy of `source` for a fork: its context, settings, budget and group,
    // with a new pid, the given name, `source` as parent and fresh per-process state.
    static Process fork(const Process& source, std::string name);

    // Created becomes Ready; other states stay.
    void mark_ready();

private:
    Process(async::UnboundedSender<IpcMessage> tx, async::UnboundedReceiver<IpcMessage> rx);
};

}  // namespace corvane

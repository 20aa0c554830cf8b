/*
 * Builds process records and gives their states a text form and an equality. Both ways of making a
 * process open a new inbox channel, draw a random pid and start in the created state, from which
 * mark_ready moves it on. One fills the record from a spec, the other from an existing process.
 */
#include "corvane/kernel/process.hpp"

namespace corvane {

std::string answer_marker_paragraph() {
    return std::string(
               "\n\nIMPORTANT: Before your FINAL answer to the user (not a tool call and not internal reasoning), "
               "output the marker ") +
           std::string(kAnswerMarker) +
           " on its own line, then write your answer. Do not use this marker anywhere else.";
}

// The last line reads terminated_info() untested, so a further state would need its own check
// above it. Exit code 3 gives "terminated(3)".
std::string ProcessState::to_string() const {
    if (is_created()) return "created";
    if (is_ready()) return "ready";
    if (is_running()) return "running";
    if (auto* b = blocked_info()) return "blocked(" + b->reason + ")";
    return "terminated(" + std::to_string(terminated_info()->exit_code) + ")";
}

bool operator==(const ProcessState& a, const ProcessState& b) {
    // Comes first because the lines below dereference b's details, which exist only when b is in
    // the same state as a.
    if (a.v_.index() != b.v_.index()) return false;
    if (auto* x = a.blocked_info()) return x->reason == b.blocked_info()->reason;
    if (auto* x = a.terminated_info()) return x->exit_code == b.terminated_info()->exit_code;
    return true;
}

Process::Process(async::UnboundedSender<IpcMessage> tx, async::UnboundedReceiver<IpcMessage> rx)
    : inbox_tx(std::move(tx)), inbox_rx(std::move(rx)) {}

Process Process::create(SpawnSpec spec, bool workflow_step) {
    auto [tx, rx] = async::make_unbounded<IpcMessage>();
    Process p(std::move(tx), std::move(rx));
    p.pid = Pid::new_random();
    p.name = std::move(spec.name);
    p.state = ProcessState::created();
    p.context = Context(TrimStrategy{TrimStrategy::Summarize{8}}, spec.max_context_tokens);
    // Must run before spec.instructions is moved from on the next line. Only the context gets the
    // marker paragraph; p.instructions keeps the plain text.
    p.context.push(Message::system(spec.instructions + answer_marker_paragraph()));
    p.instructions = std::move(spec.instructions);
    p.tools = std::move(spec.tools);
    p.hook_names = std::move(spec.hooks);
    p.welcome = std::move(spec.welcome);
    p.parent = spec.parent;
    p.budget = spec.budget ? std::move(*spec.budget) : Budget::unlimited();
    p.workflow_step = workflow_step;
    return p;
}

Process Process::fork(const Process& source, std::string name) {
    auto [tx, rx] = async::make_unbounded<IpcMessage>();
    Process p(std::move(tx), std::move(rx));
    p.pid = Pid::new_random();
    p.name = std::move(name);
    p.state = ProcessState::created();
    p.instructions = source.instructions;
    // The conversation is taken over as it stands, so no system message is pushed here.
    p.context = source.context;
    p.tools = source.tools;
    p.model = source.model;
    p.model_config = source.model_config;
    p.data = source.data;
    p.output_schema = source.output_schema;
    p.welcome = source.welcome;
    p.hook_names = source.hook_names;
    p.last_user_message = source.last_user_message;
    p.budget = source.budget;
    // Only the child's side of the link is set; the source is const and its children list is left
    // alone.
    p.parent = source.pid;
    p.budget_group = source.budget_group;
    p.workflow_step = source.workflow_step;
    return p;
}

void Process::mark_ready() {
    // In any other state the call does nothing, so it cannot bring a terminated process back.
    if (state.is_created()) state = ProcessState::ready();
}

}  // namespace corvane

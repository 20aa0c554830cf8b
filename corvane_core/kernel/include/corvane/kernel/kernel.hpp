#pragma once
// The kernel: the in-memory home of every agent process, its budgets,
// sessions, templates, tools, hooks, listeners and service slots.
//
// Start-up builds one kernel with std::make_shared, configures it with the
// builder steps, then shares it. Process entries are reached only through
// short synchronous callbacks (with_process / with_process_mut), so no entry
// lock is ever held across a suspension point.
#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/async/broadcast.hpp"
#include "corvane/async/fair_semaphore.hpp"
#include "corvane/async/rw_lock.hpp"
#include "corvane/async/sharded_map.hpp"
#include "corvane/kernel/budget.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/pricing.hpp"
#include "corvane/kernel/error.hpp"
#include "corvane/kernel/event.hpp"
#include "corvane/kernel/event_tap.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/kernel/listener.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/provider/provider.hpp"
#include "corvane/kernel/services.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/util/set_once.hpp"
#include "corvane/kernel/syscall.hpp"
#include "corvane/kernel/tool.hpp"
#include "corvane/kernel/tool_handler.hpp"

namespace corvane {

struct TurnState;

inline constexpr std::string_view kKernelLogTarget = "corvane_core::kernel";
inline constexpr std::size_t kEventChannelCapacity = 256;

using EventSender = async::BroadcastSender<KernelEvent>;
using EventReceiver = async::BroadcastReceiver<KernelEvent>;

// Where a process's events go as they are emitted: the taps of the turns
// being shown to a client, then the event channel its followers read.
struct EventRoute {
    EventSender channel;
    EventTaps taps;
};

// Scheduling settings as configured; recorded only.
struct SchedulerState {
    std::optional<std::size_t> concurrency_limit;
    std::uint64_t slice = 30;
    std::uint8_t mode = 0;
};

// Sends a running tool's progress messages to its process's event channel
// and to the taps of its turn. May be called from any thread.
class ProgressReporter {
public:
    ProgressReporter(std::string tool_name, std::optional<std::string> session_id,
                     std::optional<std::string> user_id, std::optional<EventRoute> route, Pid pid);
    // Sends one `tool_progress` event; dropped when nobody listens, and by a
    // tap whose client has no room for it.
    void operator()(std::string message) const;

private:
    std::string tool_name_;
    std::optional<std::string> session_id_;
    std::optional<std::string> user_id_;
    std::optional<EventRoute> route_;
    Pid pid_;
};

// What message delivery reports.
struct SendOutcome {
    std::optional<std::string> reply;
    std::optional<std::string> notice;
    bool suppressed = false;
};

// A page of persisted session summaries.
template <class Row>
struct SessionHistoryPage {
    std::vector<Row> rows;
    bool has_more = false;
};

// Reads a page of session history from the event database (`db` may be null):
// asks for limit + 1 rows to know whether more exist; a failed query gives an empty page.
template <class Db>
auto session_history_page(const Db* db, const std::optional<std::string>& template_name, std::size_t limit,
                          std::size_t offset) {
    using Rows = std::decay_t<decltype(db->list_sessions(limit, offset).value())>;
    SessionHistoryPage<typename Rows::value_type> page;
    if (!db) return page;
    auto res = template_name ? db->list_sessions_for_template(*template_name, limit + 1, offset)
                             : db->list_sessions(limit + 1, offset);
    if (!res.ok()) return page;
    auto rows = std::move(res.value());
    page.has_more = rows.size() > limit;
    if (page.has_more) rows.resize(limit);
    page.rows = std::move(rows);
    return page;
}

class Kernel : public KernelHandle, public std::enable_shared_from_this<Kernel> {
public:
    Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // ---- builder steps (before the kernel is shared) ----
    Kernel& with_scheduler(std::uint8_t mode);
    // The turn gate gets `limit` permits; 0 is raised to 1 with a warning.
    Kernel& with_concurrency_limit(std::size_t limit);
    Kernel& with_provider(std::shared_ptr<ModelProvider> provider);
    Kernel& with_model_pricing(const std::string& name, Pricing pricing);
    // The prices charged for a model without a price entry of its own.
    Kernel& with_default_pricing(Pricing pricing) {
        default_pricing_ = pricing;
        return *this;
    }
    Kernel& with_named_provider(const std::string& name, std::shared_ptr<ModelProvider> provider);

    // ---- service slots (set once) ----
    // Kept as a weak reference so that the kernel does not own itself.
    void set_self_handle(std::weak_ptr<KernelHandle> handle) { kernel_handle_.set(std::move(handle)); }
    void set_message_store(std::shared_ptr<MessageBackend> s) { message_store_.set(std::move(s)); }
    void set_state_store(std::shared_ptr<StateBackend> s) { state_store_.set(std::move(s)); }
    void set_cron_service(std::shared_ptr<CronService> s) { cron_service_.set(std::move(s)); }
    void set_workflow_service(std::shared_ptr<WorkflowService> s) { workflow_service_.set(std::move(s)); }
    void set_user_registry(std::shared_ptr<UserRegistry> s) { user_registry_.set(std::move(s)); }
    std::shared_ptr<KernelHandle> self_handle() const {
        auto h = kernel_handle_.get();
        return h ? h->lock() : nullptr;
    }
    std::shared_ptr<MessageBackend> message_store() const override { return message_store_.get().value_or(nullptr); }
    std::shared_ptr<StateBackend> state_store() const { return state_store_.get().value_or(nullptr); }
    std::shared_ptr<CronService> cron_service() const override { return cron_service_.get().value_or(nullptr); }
    std::shared_ptr<WorkflowService> workflow_service() const { return workflow_service_.get().value_or(nullptr); }
    std::shared_ptr<UserRegistry> user_registry() const { return user_registry_.get().value_or(nullptr); }

    // ---- settings ----
    std::shared_ptr<ModelProvider> provider_for(const std::optional<std::string>& model_config) const;
    void set_temp_dir(std::optional<std::filesystem::path> root) { temp_root_.set(std::move(root)); }
    void set_bench_mode(bool on) { bench_mode_.exchange(on); }
    bool bench_mode() const { return bench_mode_.load(); }
    const std::shared_ptr<async::FairSemaphore>& turn_gate() const { return turn_gate_; }
    std::uint64_t tool_result_limit() const { return tool_result_limit_; }
    const SchedulerState& scheduler() const { return scheduler_; }
    const Pricing& default_pricing() const { return default_pricing_; }
    const std::shared_ptr<ToolResultHistory>& tool_call_log() const { return tool_call_log_; }

    // ---- events ----
    // Hands the event to the process's taps (the emitter waits while a
    // tap's client has no room), sends a copy to its event channel, then
    // hands it to every listener in order.
    boost::asio::awaitable<void> emit_event(KernelEvent event);
    // Completes once every event emitted and every message queued before the
    // call is stored (event listeners and the message store): what a client is
    // told has happened survives a crash of the process.
    // With `pid` (a turn's), the listeners wait only for that process's
    // events (sync_process); the message store as without. The error says
    // which store cannot keep them now (they stay queued for it).
    boost::asio::awaitable<Result<void>> sync_stores(std::optional<Pid> pid = std::nullopt);
    boost::asio::awaitable<void> add_listener(std::shared_ptr<KernelListener> listener);
    // An `error` event for the process.
    boost::asio::awaitable<void> emit_process_event(const Pid& pid, std::string message);
    // A `cost` event priced with the process's pricing, plus `extra_micros`.
    boost::asio::awaitable<void> emit_cost(const Pid& pid, std::uint32_t prompt, std::uint32_t completion,
                                           std::uint32_t cached, std::uint64_t extra_micros);
    // The events of one process from now on.
    KernelResult<EventReceiver> subscribe_events(const Pid& pid) const;
    // Adds a tap to the process's events until untap_events; false when
    // there is no such process.
    bool tap_events(const Pid& pid, std::shared_ptr<EventTap> tap);
    void untap_events(const Pid& pid, const EventTap* tap);
    // The progress reporter of one tool call of `pid`.
    ProgressReporter progress_reporter(const Pid& pid, std::string tool_name) const;

    // ---- process table ----
    // Inserts a new process: event channel of 256, state Ready.
    Pid insert_process(Process process);
    template <class F>
    auto with_process(const Pid& pid, F&& f) const {
        return processes_.with_shared(pid, std::forward<F>(f));
    }
    template <class F>
    auto with_process_mut(const Pid& pid, F&& f) {
        return processes_.with(pid, std::forward<F>(f));
    }
    bool has_process(const Pid& pid) const { return processes_.contains(pid); }
    std::optional<ProcessState> process_state(const Pid& pid) const;
    // Every pid in the table, in the order the processes were made.
    std::vector<Pid> list_processes() const { return processes_.keys(); }
    std::size_t process_count() const { return processes_.size(); }
    // The first process made of those named `name`.
    std::optional<Pid> find_process_by_name(const std::string& name) const;
    // Like find_process_by_name, among processes that are not the process of a session.
    std::optional<Pid> find_unbound_process_by_name(const std::string& name) const;
    // The processes named `name`, in the order they were made.
    std::vector<Pid> processes_named(const std::string& name) const { return processes_.named(name); }
    // The processes whose full id (36 characters, hyphenated, lower case) begins with `prefix`.
    std::vector<Pid> processes_with_id_prefix(std::string_view prefix) const {
        return processes_.with_id_prefix(prefix);
    }
    // Keeps the process in the table while the hold (or a copy of it) lives;
    // a hold that keeps nothing when the process is not in the table.
    ProcessHold hold_process(const Pid& pid) const { return processes_.hold(pid); }
    boost::asio::awaitable<void> set_state(const Pid& pid, ProcessState from, ProcessState to);
    boost::asio::awaitable<void> block_process(const Pid& pid, std::string reason);
    bool reset_terminated(const Pid& pid);
    // Cycle-safe: a parent link that would loop is still recorded, walks stay finite.
    void set_parent(const Pid& pid, const std::optional<Pid>& parent);
    void pin_model_config(const Pid& pid, std::string name);
    void set_output_schema(const Pid& pid, std::optional<Json> schema);
    // Every descendant of `pid` (root excluded), breadth first; each process listed once.
    std::vector<Pid> descendants(const Pid& pid) const;
    // Whether the model of `pid` was offered `tool` (its tools, plus job_done with an output schema).
    bool tool_offered_to(const Pid& pid, const std::string& tool) const;

    boost::asio::awaitable<KernelResult<Pid>> spawn_process(SpawnSpec spec);
    // The process of a workflow run: state Running, no instructions or tools, an
    // unlimited budget and a context of one token; it never runs a turn and only
    // roots the run's tree. Logs "spawned workflow process"; never fails.
    boost::asio::awaitable<Pid> spawn_workflow_process(std::string name, std::optional<Pid> parent);
    // Terminates a process that is present and not terminated yet with
    // `exit_code`, then emits `state_change` and `terminated`; otherwise nothing.
    boost::asio::awaitable<void> terminate(const Pid& pid, std::int32_t exit_code);
    // A copy of `source` under a new pid and `name`, listed among its children.
    boost::asio::awaitable<KernelResult<Pid>> fork_process(const Pid& source, std::string name);
    // Terminates the descendants breadth first, then the root; the number terminated.
    boost::asio::awaitable<KernelResult<std::size_t>> kill_process_tree(const Pid& pid);

    // ---- terminated processes leaving the table ----
    // A terminated process whose session has ended (closed or expired, also
    // the session of the tree it belongs to), that is no live process's parent
    // and that nobody holds is removed once `retention` has passed since it
    // ended; beyond `cap` terminated processes the oldest such go at once.
    Kernel& with_terminated_retention(std::chrono::seconds retention, std::size_t cap);
    std::chrono::seconds terminated_retention() const { return terminated_retention_; }
    std::size_t terminated_cap() const { return terminated_cap_; }
    std::size_t terminated_count() const { return processes_.terminated_count(); }
    // Removes the terminated processes that are due; the number removed. The
    // stale-session sweeper calls it after every pass.
    std::size_t evict_terminated();
    // One kernel call of a process.
    boost::asio::awaitable<KernelResult<SyscallResult>> syscall(const Pid& caller, Syscall request);
    boost::asio::awaitable<Result<SubagentOutcome, std::string>> run_subagent(const Pid& caller,
                                                                              SubagentRequest request) override;

    // ---- the kernel handle's own operations ----
    boost::asio::awaitable<ToolResult> call_tool(const Pid& caller, const std::string& name, Json args) override;
    boost::asio::awaitable<std::vector<ToolDefinition>> list_tools(const Pid& pid) override;
    boost::asio::awaitable<Result<Pid, std::string>> spawn(const Pid& parent, std::string name,
                                                           std::string instructions) override;
    boost::asio::awaitable<Result<Pid, std::string>> spawn_with_model(const Pid& parent, std::string name,
                                                                      std::string instructions,
                                                                      std::optional<std::string> model) override;
    boost::asio::awaitable<Result<std::string, std::string>> send_and_run(const Pid& pid, std::string message) override;
    boost::asio::awaitable<void> kill(const Pid& pid) override;

    // ---- budgets ----
    BudgetGroupId create_budget_group(std::string label, Budget budget);
    BudgetGroupId register_budget_group(std::shared_ptr<BudgetGroup> group);
    KernelResult<void> assign_budget_group(const Pid& pid, const BudgetGroupId& group);
    std::optional<BudgetGroupId> find_budget_group_by_name(const std::string& label) const;
    std::shared_ptr<BudgetGroup> budget_group(const BudgetGroupId& id) const;
    std::vector<std::shared_ptr<BudgetGroup>> list_budget_groups() const;
    void remove_budget_group_if_unused(const BudgetGroupId& id);
    // The processes linked to the group that are not terminated (kept as they change).
    std::size_t budget_group_live_members(const BudgetGroupId& id) const { return processes_.live_members(id); }
    BudgetGate budget_gate(const Pid& pid);
    bool check_budget(const Pid& pid, std::uint32_t n);
    // The most tokens one request of the process may take (check_budget's
    // per-turn test): the least per-turn limit of its own budget, its budget
    // group and its user's account in that group. Nothing when the process
    // is gone.
    std::optional<std::uint32_t> per_turn_limit(const Pid& pid);
    Pricing pricing_for_model(const std::optional<std::string>& name) const;
    Pricing pricing_for_pid(const Pid& pid) const;

    // ---- sessions ----
    SessionTable& sessions() { return sessions_; }
    const SessionTable& sessions() const { return sessions_; }
    std::vector<Session> list_sessions() const { return sessions_.list(); }
    std::optional<Session> session_by_id(const std::string& id) const { return sessions_.get(id); }
    std::optional<Session> session_for_pid(const Pid& pid) const { return sessions_.session_of_pid(pid); }
    bool session_touch(const std::string& id) { return sessions_.touch(id); }
    // (session_id, user_id) of the process's session.
    std::optional<std::pair<std::string, std::optional<std::string>>> session_key_of(const Pid& pid) const;
    // The session identity that events about `pid` carry (both absent without a session).
    struct EventIdentity {
        std::optional<std::string> session_id;
        std::optional<std::string> user_id;
    };
    EventIdentity event_identity(const Pid& pid) const;
    bool session_field_equals(const Pid& pid, const StateScope& scope) const;
    HookContext build_hook_context(const Pid& pid, const HookEntry& entry) const;
    std::optional<Session> close_session_resources(const std::string& session_id);
    std::optional<std::filesystem::path> session_temp_dir(const std::optional<std::string>& session_id) const;
    void cleanup_temp_dir(const std::string& session_id) const;
    // Creates or resumes the session `session_id` for a template; the session's
    // process and whether it was made now. A session of another user is refused.
    boost::asio::awaitable<KernelResult<std::pair<Pid, bool>>> create_session(
        std::string session_id, std::string template_name, std::optional<std::string> user_id,
        std::optional<TemplateVars> template_vars, std::optional<Budget> budget = std::nullopt, bool unlimited = false);
    // Ends a session: event, tree kill, group release, record and resources removed.
    boost::asio::awaitable<bool> close_session(const std::string& session_id);
    boost::asio::awaitable<void> emit_session_closed(const std::string& session_id, const Pid& pid);
    // One sweep of idle sessions; the number ended.
    boost::asio::awaitable<std::size_t> sweep_stale_sessions(std::uint64_t ttl_secs);
    // Runs the sweep at once and then every `interval_secs` on `executor` for as long as the program runs.
    static void start_session_sweeper(std::shared_ptr<Kernel> self, boost::asio::any_io_executor executor,
                                      std::uint64_t ttl_secs, std::uint64_t interval_secs);

    // ---- hooks and delivery ----
    // Registers each hook under its name (same name replaces in place).
    boost::asio::awaitable<void> register_hooks(std::vector<HookEntry> entries);
    // Stores one hook under its name: an entry of that name is replaced where it
    // stands, otherwise the hook goes to the end of the list.
    boost::asio::awaitable<void> replace_hook(HookEntry entry);
    boost::asio::awaitable<std::vector<HookEntry>> hooks_for(const Pid& pid);
    // A copy of the whole hook list in registry order (the lock is released
    // before the hooks run).
    boost::asio::awaitable<std::vector<HookEntry>> hooks_snapshot();
    // Offers a scope move to every registered hook in registry order.
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to);
    // The first value a registered hook gives for `scope`, asked in registry order.
    boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope);
    // Tells the process's hooks, in its list order, that its turn loop ended.
    boost::asio::awaitable<void> after_loop(const Pid& pid, std::string reason);
    // Every registered hook in registration order. Start-up and configuration
    // reload write it; a caller that reads it across awaited hook calls makes
    // a reload wait for them.
    async::AsyncRwLock<std::vector<HookEntry>>& hooks() { return hooks_; }
    // Queues one message of the process's session for the message store (a
    // failure is logged by the store); it is stored once sync_stores() completes.
    boost::asio::awaitable<void> persist_message(const Pid& pid, const std::string& role, const std::string& kind,
                         const std::string& content, const std::optional<std::string>& meta = std::nullopt);
    boost::asio::awaitable<void> persist_user_message(const Pid& pid, const std::string& role,
                                                      const std::string& content);
    boost::asio::awaitable<KernelResult<SendOutcome>> send_message(const Pid& pid, Message message);

    // ---- tools ----
    async::AsyncRwLock<ToolRegistry>& tools() { return tools_; }
    // Stores `tool` under `name`, dropping a tool registered under that name before.
    boost::asio::awaitable<void> register_tool(std::string name, RegisteredTool tool);

    // ---- turns ----
    // Runs one turn of the process with its current turn epoch.
    boost::asio::awaitable<void> run_turn_for(const Pid& pid);
    boost::asio::awaitable<void> run_turn(Pid pid, std::shared_ptr<std::atomic<std::uint64_t>> turn_epoch,
                                          std::uint64_t epoch_at_start);
    // Charges one answer's usage; true when the process's own budget is now exhausted.
    boost::asio::awaitable<bool> consume_tokens(const Pid& pid, TurnStats usage);
    // Moves the process's turn epoch: a running turn stops at its next check and rolls back.
    void cancel_turn(const Pid& pid);
    // Takes back the context writes of a cancelled turn (every message pushed since
    // `start_seq`) and returns a Running process to Ready.
    boost::asio::awaitable<void> rollback_cancelled_turn(const Pid& pid, std::uint64_t start_len,
                                                         std::uint64_t start_seq);
    // One model call outside the conversation; the answer text or an error text.
    boost::asio::awaitable<Result<std::string, std::string>> structured_llm(const Pid& caller,
                                                                            StructuredLlmRequest request) override;
    // The turns that drivers run now. A server that stops lets them end for
    // a while, then stops the rest where they wait (interrupt_turns): each
    // records its round's turn_end with the reason "interrupted", and its
    // driver's outcome says "interrupted". A driver that enlists after that
    // is stopped at once. `stop` may run on any thread.
    std::uint64_t enlist_turn(std::function<void()> stop);
    void delist_turn(std::uint64_t key);
    std::size_t turns_in_flight() const;
    void interrupt_turns();
    bool interrupting_turns() const { return interrupting_turns_.load(); }
    // Pause of a process without a provider (tests shorten it).
    void set_simulated_turn_pause(std::chrono::milliseconds pause) { simulated_pause_ = pause; }
    // Base of the pause between inference attempts (attempt x base).
    void set_retry_pause(std::chrono::milliseconds base) { retry_pause_ = base; }

    // ---- tool calls ----
    // Runs one tool for `pid`. A call made for the process's model (`from_model`) may
    // only use the tools offered to that model. Never fails: failures are results.
    boost::asio::awaitable<ToolResult> execute_tool_call(const Pid& pid, const std::string& name, Json args,
                                                         bool from_model);
    // Runs one registered tool for a caller that is no process (a workflow's tool
    // step): a fresh pid, no session, template or user; no access policy, budget,
    // truncation or tool events; progress is discarded. A throwing tool gives the
    // same failed result as for a process. The error is "unknown tool: <name>".
    boost::asio::awaitable<Result<ToolResult, std::string>> execute_tool(const std::string& name, Json args);

    // ---- templates ----
    boost::asio::awaitable<std::optional<AgentConfig>> get_template(const std::string& name);
    boost::asio::awaitable<std::vector<std::string>> list_templates();
    boost::asio::awaitable<void> replace_templates(std::vector<AgentConfig> templates);
    boost::asio::awaitable<void> load_default_templates();

private:
    std::optional<std::string> session_user_of(const Pid& pid) const;
    // Awaits the tool; an exception escaping it is logged and becomes a failed result.
    boost::asio::awaitable<ToolResult> call_guarded(std::shared_ptr<ToolHandler> handler, const std::string& name,
                                                    const Pid& pid, ToolContext ctx, Json args, ProgressSink progress);
    // Completes the process after a successful job_done whose arguments fit its output schema.
    void complete_job(const Pid& pid, const Json& args, ToolResult& result);

    enum class RoundEnd { Done, GaveUp, Cancelled, Gone };
    boost::asio::awaitable<void> return_to_ready(const Pid& pid);
    boost::asio::awaitable<void> emit_turn_event(TurnState& st, KernelEvent event);
    boost::asio::awaitable<RoundEnd> inference_round(TurnState& st);
    boost::asio::awaitable<bool> tool_round(TurnState& st);
    boost::asio::awaitable<void> end_of_turn(TurnState& st);
    boost::asio::awaitable<void> round_limit(TurnState& st);
    std::optional<InferenceRequest> build_request(const Pid& pid, const ToolRegistry& registry) const;
    // Says once per agent that its model answers without the answer marker.
    void note_answer_without_marker(const Pid& pid);

    // Evicts when more than the cap of terminated processes are in the table.
    void trim_terminated();
    // The number of children the process has when it may leave the table now.
    std::optional<std::size_t> evictable(const Pid& pid) const;
    std::size_t evict_due(bool deferred_too);

    ProcessTable processes_;
    async::ShardedMap<BudgetGroupId, std::shared_ptr<BudgetGroup>> budget_groups_;
    async::ShardedMap<Pid, EventRoute> event_channels_;
    async::AsyncRwLock<std::vector<std::shared_ptr<KernelListener>>> listeners_;
    // The list as emission reads it: replaced whole by add_listener.
    mutable std::mutex listener_snapshot_mu_;
    std::shared_ptr<const std::vector<std::shared_ptr<KernelListener>>> listener_snapshot_ =
        std::make_shared<const std::vector<std::shared_ptr<KernelListener>>>();
    async::AsyncRwLock<ToolRegistry> tools_;
    async::AsyncRwLock<std::vector<HookEntry>> hooks_;
    SetOnce<std::weak_ptr<KernelHandle>> kernel_handle_;
    SetOnce<std::shared_ptr<MessageBackend>> message_store_;
    SetOnce<std::shared_ptr<StateBackend>> state_store_;
    SetOnce<std::shared_ptr<CronService>> cron_service_;
    SetOnce<std::shared_ptr<WorkflowService>> workflow_service_;
    SetOnce<std::shared_ptr<UserRegistry>> user_registry_;
    std::map<std::string, std::shared_ptr<ModelProvider>> providers_;
    std::optional<std::string> default_model_;
    SessionTable sessions_;
    async::AsyncRwLock<std::vector<AgentConfig>> templates_;
    std::map<std::string, Pricing> pricing_;
    std::shared_ptr<ToolResultHistory> tool_call_log_ = std::make_shared<ToolResultHistory>();
    SetOnce<std::optional<std::filesystem::path>> temp_root_;
    SchedulerState scheduler_;
    std::shared_ptr<async::FairSemaphore> turn_gate_;
    std::uint64_t tool_result_limit_ = 50000;
    Pricing default_pricing_;
    std::atomic<bool> bench_mode_{false};
    std::chrono::milliseconds simulated_pause_{100};
    // Serialises creation per session id (striped by the id's hash).
    std::array<std::shared_ptr<async::FairSemaphore>, 64> session_locks_;
    std::chrono::milliseconds retry_pause_{500};
    std::chrono::seconds terminated_retention_{600};
    std::size_t terminated_cap_ = 10000;
    // The turns in flight by key, with how to stop each.
    mutable std::mutex turns_mu_;
    std::map<std::uint64_t, std::function<void()>> turns_in_flight_;
    std::uint64_t next_turn_key_ = 1;
    std::atomic<bool> interrupting_turns_{false};
    // The agents whose model was seen answering without the answer marker.
    std::mutex unmarked_mu_;
    std::set<std::string> unmarked_agents_;
    // Label to ids, oldest first: the look-up by name of the budget groups.
    mutable std::mutex group_labels_mu_;
    std::unordered_map<std::string, std::vector<BudgetGroupId>> group_labels_;
};


}  // namespace corvane

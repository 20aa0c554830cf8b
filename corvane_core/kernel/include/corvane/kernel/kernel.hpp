#pragma once
// The kernel: the in-memory home of every agent process, its events,
// templates, hooks, listeners and service slots. It is made of parts with
// headers of their own, reached through accessors: the process table
// (processes(), read-only), the budget book (budgets()), the session table
// and temporary directories (sessions(), temp_dirs()), the templates
// (templates()), the hooks (hooks()), the tool catalog (tools()) and the
// turn engine (turns()). What its holders ask of it are interfaces of their
// own, which it implements: the tools' KernelHandle, the front ends'
// Conversations, ProcessControl for those who make and end processes and
// ServiceSlots for those who read its services, TurnHost for its turn
// engine; the turn engine is the front ends' TurnRunner.
// Only the composition (start-up, the server's wiring, the programs and
// benchmarks that build a kernel of their own) and the kernel's own sources
// and tests include this header; everybody else holds the parts and the
// interfaces they use (kernel_parts.hpp).
//
// Start-up builds one kernel with std::make_shared, configures it with the
// builder steps, then shares it. Process entries are reached only through
// short synchronous callbacks (processes().with_shared / with_process_mut),
// so no entry lock is ever held across a suspension point.
#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/async/broadcast.hpp"
#include "corvane/async/rw_lock.hpp"
#include "corvane/async/sharded_map.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/event_tap.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/service_slots.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/turn_host.hpp"
#include "corvane/provider/provider.hpp"
#include "corvane/server_config/pricing.hpp"
#include "corvane/util/set_once.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/listener.hpp"
#include "corvane/values/services.hpp"
#include "corvane/values/syscall.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

namespace async {
class FairSemaphore;
}

class BudgetBook;
class HookRegistry;
struct Session;
class SessionTable;
class SessionTempDirs;
class TemplateShelf;
class ToolCatalog;
class TurnEngine;

inline constexpr std::size_t kEventChannelCapacity = 256;

using EventSender = async::BroadcastSender<KernelEvent>;
using EventReceiver = async::BroadcastReceiver<KernelEvent>;

// Where a process's events go as they are emitted: the event channel its
// followers read, then the taps of the turns being shown to a client.
struct EventRoute {
    EventSender channel;
    EventTaps taps;
    // What a round's pieces read of the route without its lock (made with
    // the route).
    struct Watch {
        // Set from the first piece of a run of answer pieces the taps took
        // until the next event that is not one.
        std::atomic<bool> in_pieces{false};
        // Counts the changes of `taps`, made under the route's lock.
        std::atomic<std::uint32_t> taps_changed{0};
    };
    std::shared_ptr<Watch> watch;
};

// Scheduling settings as configured; recorded only.
struct SchedulerState {
    std::optional<std::size_t> concurrency_limit;
    std::uint64_t slice = 30;
    std::uint8_t mode = 0;
};

// Offers a running tool's progress messages to the taps of its turn, then
// sends them into its process's event channel. May be called from any thread.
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

class Kernel final : public KernelHandle,
                     public Conversations,
                     public ProcessControl,
                     public ServiceSlots,
                     public TurnHost,
                     public std::enable_shared_from_this<Kernel> {
public:
    Kernel();
    ~Kernel() override;
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // ---- builder steps (before the kernel is shared) ----
    Kernel& with_scheduler(std::uint8_t mode);
    // The turn gate gets `limit` permits; 0 is raised to 1 with a warning.
    Kernel& with_concurrency_limit(std::size_t limit);
    Kernel& with_provider(std::shared_ptr<ModelProvider> provider);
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
    std::shared_ptr<StateBackend> state_store() const override { return state_store_.get().value_or(nullptr); }
    std::shared_ptr<CronService> cron_service() const override { return cron_service_.get().value_or(nullptr); }
    std::shared_ptr<WorkflowService> workflow_service() const override {
        return workflow_service_.get().value_or(nullptr);
    }
    std::shared_ptr<UserRegistry> user_registry() const override { return user_registry_.get().value_or(nullptr); }

    // ---- settings ----
    std::shared_ptr<ModelProvider> provider_for(const std::optional<std::string>& model_config) const override;
    void set_bench_mode(bool on) { bench_mode_.exchange(on); }
    bool bench_mode() const { return bench_mode_.load(); }
    std::uint64_t tool_result_limit() const { return tool_result_limit_; }
    const SchedulerState& scheduler() const { return scheduler_; }
    const std::shared_ptr<ToolResultHistory>& tool_call_log() const { return tool_call_log_; }

    boost::asio::awaitable<void> emit_event(KernelEvent event) override;
    std::unique_ptr<PieceWay> piece_way(const Pid& pid) override;
    std::optional<EmitRest> emit_piece_now(PieceWay& way, KernelEvent& event) override;
    boost::asio::awaitable<void> finish_emit(EmitRest rest) override;
    // Completes once every event emitted and every message queued before the
    // call is stored (event listeners and the message store): what a client is
    // told has happened survives a crash of the process.
    // With `pid` (a turn's), the listeners wait only for that process's
    // events (sync_process); the message store as without. The error says
    // which store cannot keep them now (they stay queued for it).
    boost::asio::awaitable<Result<void>> sync_stores(std::optional<Pid> pid = std::nullopt) override;
    boost::asio::awaitable<void> add_listener(std::shared_ptr<KernelListener> listener);
    // An `error` event for the process.
    boost::asio::awaitable<void> emit_process_event(const Pid& pid, std::string message) override;
    // A `cost` event priced with the process's pricing, plus `extra_micros`.
    boost::asio::awaitable<void> emit_cost(const Pid& pid, std::uint32_t prompt, std::uint32_t completion,
                                           std::uint32_t cached, std::uint64_t extra_micros) override;
    // The events of one process from now on.
    KernelResult<EventReceiver> subscribe_events(const Pid& pid) const;
    // Adds a tap to the process's events until untap_events; false when
    // there is no such process.
    bool tap_events(const Pid& pid, std::shared_ptr<EventTap> tap) override;
    void untap_events(const Pid& pid, const EventTap* tap) override;
    // The kernel itself while it is shared (the turns it runs keep it alive).
    std::shared_ptr<const void> keep_alive() override { return weak_from_this().lock(); }
    // The progress reporter of one tool call of `pid`.
    ProgressReporter progress_reporter(const Pid& pid, std::string tool_name) const;

    // ---- process table ----
    // Inserts a new process: event channel of 256, state Ready.
    Pid insert_process(Process process);
    // The process table, read-only: entries through with_shared, the pids in
    // the order the processes were made (keys), by name or id prefix, holds.
    const ProcessTable& processes() const { return processes_; }
    template <class F>
    auto with_process_mut(const Pid& pid, F&& f) {
        return processes_.with(pid, std::forward<F>(f));
    }
    std::optional<ProcessState> process_state(const Pid& pid) const;
    std::optional<Pid> find_process_by_name(const std::string& name) const override;
    // Like find_process_by_name, among processes that are not the process of a session.
    std::optional<Pid> find_unbound_process_by_name(const std::string& name) const;
    boost::asio::awaitable<void> set_state(const Pid& pid, ProcessState from, ProcessState to) override;
    boost::asio::awaitable<void> block_process(const Pid& pid, std::string reason) override;
    bool reset_terminated(const Pid& pid) override;
    void set_parent(const Pid& pid, const std::optional<Pid>& parent) override;
    void pin_model_config(const Pid& pid, std::string name) override;
    void set_output_schema(const Pid& pid, std::optional<Json> schema) override;
    // Every descendant of `pid` (root excluded), breadth first; each process listed once.
    std::vector<Pid> descendants(const Pid& pid) const;
    // Whether the model of `pid` was offered `tool` (its tools, plus job_done with an output schema).
    bool tool_offered_to(const Pid& pid, const std::string& tool) const;

    boost::asio::awaitable<KernelResult<Pid>> spawn_process(SpawnSpec spec) override;
    using ProcessControl::spawn_workflow_process;
    boost::asio::awaitable<void> terminate(const Pid& pid, std::int32_t exit_code) override;
    // A copy of `source` under a new pid and `name`, listed among its children.
    boost::asio::awaitable<KernelResult<Pid>> fork_process(const Pid& source, std::string name);
    boost::asio::awaitable<KernelResult<std::size_t>> kill_process_tree(const Pid& pid) override;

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
    boost::asio::awaitable<KernelResult<SyscallResult>> syscall(const Pid& caller, Syscall request) override;
    boost::asio::awaitable<Result<SubagentOutcome, std::string>> run_subagent(const Pid& caller,
                                                                              SubagentRequest request) override;

    // ---- the kernel handle's own operations ----
    boost::asio::awaitable<ToolResult> call_tool(const Pid& caller, const std::string& name, Json args) override;
    boost::asio::awaitable<std::vector<ToolDefinition>> list_tools(const Pid& pid) override;
    using KernelHandle::spawn;
    using KernelHandle::spawn_with_model;
    boost::asio::awaitable<Result<std::string, std::string>> send_and_run(const Pid& pid, std::string message) override;
    boost::asio::awaitable<void> kill(const Pid& pid) override;
    boost::asio::awaitable<std::optional<std::vector<std::string>>> template_tools_offered_to(
        const Pid& caller, const std::string& template_name) override;

    // ---- budgets ----
    BudgetBook& budgets() { return *budgets_; }
    const BudgetBook& budgets() const { return *budgets_; }

    // ---- sessions ----
    SessionTable& sessions() { return *sessions_; }
    const SessionTable& sessions() const { return *sessions_; }
    // The sessions' temporary directories (the root is set at start-up).
    SessionTempDirs& temp_dirs() { return *temp_dirs_; }
    const SessionTempDirs& temp_dirs() const { return *temp_dirs_; }
    HookContext build_hook_context(const Pid& pid, const HookEntry& entry) const override;
    std::optional<Session> close_session_resources(const std::string& session_id) override;
    // Conversations: see conversations.hpp.
    boost::asio::awaitable<KernelResult<std::pair<Pid, bool>>> create_session(
        std::string session_id, std::string template_name, std::optional<std::string> user_id,
        std::optional<TemplateVars> template_vars, std::optional<Budget> budget = std::nullopt,
        bool unlimited = false, std::shared_ptr<const void> hold = nullptr) override;
    boost::asio::awaitable<bool> close_session(const std::string& session_id) override;
    boost::asio::awaitable<void> emit_session_closed(const std::string& session_id, const Pid& pid) override;
    // The context of an agent that names none.
    static constexpr std::uint32_t kFallbackContextTokens = 32000;
    // The conversation the message store keeps under the id, read in one
    // query as bounded as a context of `max_tokens` (nothing without a store,
    // when it does not read, or when the session was closed).
    boost::asio::awaitable<std::optional<StoredConversation>> stored_session(const std::string& session_id,
                                                                             std::uint32_t max_tokens);
    // The stored conversation pushed into the new process's context.
    void restore_context(const Pid& pid, const std::string& session_id, std::vector<Message> messages);
    // Stores the session's closing (waiting for the disk).
    boost::asio::awaitable<void> record_closing(const std::string& session_id);
    // One sweep of idle sessions; the number ended.
    boost::asio::awaitable<std::size_t> sweep_stale_sessions(std::uint64_t ttl_secs);
    // Runs the sweep at once and then every `interval_secs` on `executor` for as long as the program runs.
    static void start_session_sweeper(std::shared_ptr<Kernel> self, boost::asio::any_io_executor executor,
                                      std::uint64_t ttl_secs, std::uint64_t interval_secs);

    // ---- hooks and delivery ----
    // The registered hooks.
    HookRegistry& hooks() { return *hooks_; }
    // The hooks of the process, in its list order.
    boost::asio::awaitable<std::vector<HookEntry>> hooks_for(const Pid& pid) override;
    // Tells the process's hooks, in its list order, that its turn loop ended.
    boost::asio::awaitable<void> after_loop(const Pid& pid, std::string reason);
    // Queues one message of the process's session for the message store (a
    // failure is logged by the store); it is stored once sync_stores() completes.
    boost::asio::awaitable<void> persist_message(const Pid& pid, const std::string& role, const std::string& kind,
                                                 const std::string& content,
                                                 const std::optional<std::string>& meta = std::nullopt) override;
    boost::asio::awaitable<void> persist_user_message(const Pid& pid, const std::string& role,
                                                      const std::string& content);
    boost::asio::awaitable<KernelResult<SendOutcome>> send_message(const Pid& pid, Message message) override;

    // ---- tools ----
    ToolCatalog& tools() { return *tools_; }

    // ---- turns ----
    TurnEngine& turns() { return *turns_; }
    const TurnEngine& turns() const { return *turns_; }
    // One model call outside the conversation; the answer text or an error text.
    boost::asio::awaitable<Result<std::string, std::string>> structured_llm(const Pid& caller,
                                                                            StructuredLlmRequest request) override;

    // ---- tool calls ----
    // Runs one tool for `pid`. A call made for the process's model (`from_model`) may
    // only use the tools offered to that model. Never fails: failures are results.
    boost::asio::awaitable<ToolResult> execute_tool_call(const Pid& pid, const std::string& name, Json args,
                                                         bool from_model);
    boost::asio::awaitable<Result<ToolResult, std::string>> execute_tool(const std::string& name, Json args) override;

    // ---- templates ----
    TemplateShelf& templates() { return *templates_; }
    const TemplateShelf& templates() const { return *templates_; }

    void extend_sessions_of(const std::string& template_name, const std::vector<std::string>& tools,
                            const std::vector<std::string>& hooks) override;

private:
    // Awaits the tool; an exception escaping it is logged and becomes a failed result.
    boost::asio::awaitable<ToolResult> call_guarded(std::shared_ptr<ToolHandler> handler, const std::string& name,
                                                    const Pid& pid, ToolContext ctx, Json args, ProgressSink progress);
    // Completes the process after a successful job_done whose arguments fit its output schema.
    void complete_job(const Pid& pid, const Json& args, ToolResult& result);

    // What a session holds besides its record and processes (its tool
    // results, its temporary directory, its SQL workers), released when it
    // is closed or expires.
    void release_session_resources(const std::string& session_id);
    // Evicts when more than the cap of terminated processes are in the table.
    void trim_terminated();
    // The number of children the process has when it may leave the table now.
    std::optional<std::size_t> evictable(const Pid& pid) const;
    std::size_t evict_due(bool deferred_too);

    ProcessTable processes_;
    std::unique_ptr<SessionTable> sessions_;
    std::unique_ptr<SessionTempDirs> temp_dirs_;
    std::unique_ptr<BudgetBook> budgets_;
    std::unique_ptr<ToolCatalog> tools_;
    std::unique_ptr<TurnEngine> turns_;
    std::unique_ptr<TemplateShelf> templates_;
    std::unique_ptr<HookRegistry> hooks_;
    async::ShardedMap<Pid, EventRoute> event_channels_;
    async::AsyncRwLock<std::vector<std::shared_ptr<KernelListener>>> listeners_;
    // The list as emission reads it, without a lock or a count of its users:
    // add_listener puts a new one in its place and keeps every earlier one
    // (listeners are added a few times at start), so an emission that still
    // runs through an earlier list never outlives it.
    std::mutex listener_lists_mu_;
    std::vector<std::unique_ptr<const std::vector<std::shared_ptr<KernelListener>>>> listener_lists_;
    std::atomic<const std::vector<std::shared_ptr<KernelListener>>*> listener_list_{nullptr};
    // The same for streamed token pieces: only the listeners that take them.
    std::atomic<const std::vector<std::shared_ptr<KernelListener>>*> token_listener_list_{nullptr};
    SetOnce<std::weak_ptr<KernelHandle>> kernel_handle_;
    SetOnce<std::shared_ptr<MessageBackend>> message_store_;
    SetOnce<std::shared_ptr<StateBackend>> state_store_;
    SetOnce<std::shared_ptr<CronService>> cron_service_;
    SetOnce<std::shared_ptr<WorkflowService>> workflow_service_;
    SetOnce<std::shared_ptr<UserRegistry>> user_registry_;
    std::map<std::string, std::shared_ptr<ModelProvider>> providers_;
    std::optional<std::string> default_model_;
    std::shared_ptr<ToolResultHistory> tool_call_log_ = std::make_shared<ToolResultHistory>();
    SchedulerState scheduler_;
    std::uint64_t tool_result_limit_ = 50000;
    std::atomic<bool> bench_mode_{false};
    // Serialises creation per session id (striped by the id's hash).
    std::array<std::shared_ptr<async::FairSemaphore>, 64> session_locks_;
    std::chrono::seconds terminated_retention_{600};
    std::size_t terminated_cap_ = 10000;
};

}  // namespace corvane

/*
 * Drives a whole Kernel through its process operations: tool calls, the kernel call table, state
 * access, forks, tree kills, spawning, subagents and structured model requests. The fixture gives
 * each test a fresh kernel with a recording listener and a few small tools, and its helpers run
 * one coroutine to its end, so the tests read as plain steps. Effects are read back from the
 * process table, events, captured logs or the fake chat server. A process is spawned first and
 * then bound to a session, from which calls take their user, template and state ownership.
 */
#include <gtest/gtest.h>

#include <map>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using nlohmann::json;

namespace {

// Answers with its arguments' "text", or as many characters as "repeat" asks for.
class TextTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override {
        // `repeat` wins over `text` and returns without setting a cost, so long results add
        // nothing to the cost totals.
        if (args.contains("repeat")) co_return ToolResult::ok(std::string(args["repeat"].get<std::size_t>(), 'x'));
        ToolResult r = ToolResult::ok(args.value("text", ""));
        // Three different numbers, so a total that lands in the wrong counter shows.
        r.cost = ToolCost{7, 3, 11};
        co_return r;
    }
};

class ThrowingTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json) override {
        throw std::runtime_error("disk on fire");
        // Not reached, but it makes the function a coroutine: the exception then comes out where
        // the result is awaited and not at the plain call.
        co_return ToolResult::ok("");
    }
};

class DoneTool : public ToolHandler {
public:
    // Only returns a text. Ending the process and checking the arguments against a schema is the
    // kernel's work around the call.
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::ok("Task marked as complete."); }
};

// Sees its caller's context.
class ContextProbe : public ToolHandler {
public:
    // The kernel calls `execute_in_context`; this plain form gives an empty text, which would fail
    // to parse as JSON in the tests if it were used instead.
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::ok(""); }
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json, ProgressSink progress) override {
        progress("halfway");
        // Absent values become "-", so that a missing session can be told from an empty one. The
        // temporary directory is reported only as present or not, since its path differs between
        // runs.
        json seen = {{"session", ctx.session_id.value_or("-")},
                     {"user", ctx.user_id.value_or("-")},
                     {"template", ctx.template_name.value_or("-")},
                     {"temp_dir", ctx.temp_dir.has_value()}};
        co_return ToolResult::ok(seen.dump());
    }
};

// Holds scalars in memory; the operations the kernel calls do not use are refused.
class MemoryState : public StateBackend {
public:
    // Entries are filed under the scope's key, a slash and the key, for example "user:alice/k".
    // The lifetime is only recorded, and nothing expires here.
    Result<void> set(const StateScope& scope, const std::string& key, const Json& value, StateTtl ttl) const override {
        values[scope.key() + "/" + key] = value;
        ttls[scope.key() + "/" + key] = ttl;
        return {};
    }
    Result<std::optional<Json>> get(const StateScope& scope, const std::string& key) const override {
        auto it = values.find(scope.key() + "/" + key);
        // A missing key is a success with an empty value; an error would mean that the store
        // itself failed.
        if (it == values.end()) return std::optional<Json>();
        return std::optional<Json>(it->second);
    }
    Result<bool> delete_(const StateScope& scope, const std::string& key) const override {
        // `fail` affects deletes only; reads and writes go on working.
        if (fail) return Err{std::string("locked")};
        return values.erase(scope.key() + "/" + key) > 0;
    }
    // One helper serves all the result types below, since an `Err` of a string converts to the
    // failure side of each.
    static Err<std::string> unused() { return Err{std::string("not used here")}; }
    Result<std::int64_t> push(const StateScope&, const std::string&, const Json&, StateTtl) const override { return unused(); }
    Result<std::vector<Json>> range(const StateScope&, const std::string&, std::int64_t, std::int64_t) const override { return unused(); }
    Result<std::uint64_t> list_len(const StateScope&, const std::string&) const override { return unused(); }
    Result<bool> sadd(const StateScope&, const std::string&, const Json&, StateTtl) const override { return unused(); }
    Result<std::vector<Json>> smembers(const StateScope&, const std::string&) const override { return unused(); }
    Result<bool> srem(const StateScope&, const std::string&, const Json&) const override { return unused(); }
    Result<std::uint64_t> scard(const StateScope&, const std::string&) const override { return unused(); }
    Result<std::vector<Json>> list_filter(const StateScope&, const std::string&, const ValueFilter&) const override { return unused(); }
    Result<std::vector<Json>> set_filter(const StateScope&, const std::string&, const ValueFilter&) const override { return unused(); }
    Result<std::vector<StateKeyInfo>> keys_page(const StateScope&, const ValueFilter&) const override { return unused(); }
    Result<std::vector<StateKeyInfo>> keys(const StateScope&) const override { return unused(); }
    Result<std::optional<std::pair<StateScope, Json>>> get_many(const std::vector<StateScope>&, const std::string&) const override { return unused(); }
    Result<std::uint64_t> purge_expired() const override { return unused(); }
    Result<std::uint64_t> purge_older_than(const std::string&, std::int64_t) const override { return unused(); }
    Result<std::uint64_t> rename_scope(const StateScope&, const StateScope&) const override { return unused(); }

    // Mutable because the backend's operations are const, while this one has to record what it was
    // given.
    mutable std::map<std::string, Json> values;
    mutable std::map<std::string, StateTtl> ttls;
    bool fail = false;
};

// A new instance is built for each test, so processes, sessions and events do not carry over.
struct ControlFixture : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::RecordingListener> listener = std::make_shared<testkit::RecordingListener>();

    ControlFixture() {
        // Added before any process exists, so the spawn events are recorded too. Tests that count
        // events therefore take the size first and look at what comes after it.
        testkit::run(kernel->add_listener(listener));
        // The kernel is passed as a parameter and not captured: a parameter lives in the
        // coroutine's frame, while captures live in the lambda object, which can be gone before
        // the coroutine ends.
        testkit::run([](std::shared_ptr<Kernel> k) -> boost::asio::awaitable<void> {
            // Write access is held until the coroutine ends, so the tools are registered under one
            // hold. `add` uses `reg` by reference and must not outlive it.
            auto reg = co_await k->tools().write();
            auto add = [&](std::string name, std::shared_ptr<ToolHandler> h, ToolAccessPolicy access = {}) {
                (*reg)[name] = RegisteredTool{{name, name + " tool", Json::object(), {}}, access, std::move(h), {}};
            };
            add("text", std::make_shared<TextTool>());
            add("bomb", std::make_shared<ThrowingTool>());
            add("job_done", std::make_shared<DoneTool>());
            add("probe", std::make_shared<ContextProbe>());
            // An empty allow list admits no one, so this tool is refused even to a process that
            // lists it, as those from `spawn` do.
            add("closed", std::make_shared<TextTool>(), ToolAccessPolicy{ToolAccessPolicy::AllowList{}});
        }(kernel));
    }
    // Lists all the fixture's tools, so a refusal in a test comes from the tool's own policy and
    // not from the process's list. `value()` throws if the spawn fails, which ends the test at
    // once.
    Pid spawn(std::string name = "agent", std::optional<Pid> parent = std::nullopt) {
        SpawnSpec spec;
        spec.name = std::move(name);
        spec.tools = {"text", "bomb", "job_done", "probe", "closed"};
        spec.parent = parent;
        return testkit::run(kernel->spawn_process(spec)).value();
    }
    // Ties the process to a session of template "tpl". Without this a tool sees no session, user,
    // template or temporary directory, and the process owns no state scope.
    void bind(const Pid& pid, const std::string& session, std::optional<std::string> user = std::nullopt) {
        kernel->sessions().insert(Session{session, "tpl", std::move(user), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
    }
    ToolResult call(const Pid& pid, const std::string& name, Json args) {
        return testkit::run(kernel->call_tool(pid, name, std::move(args)));
    }
    // Takes the path of a model's request, through the call table, while `call` above takes that
    // of scripts and hooks. The two differ in which tools they let through.
    KernelResult<SyscallResult> sys(const Pid& pid, Syscall request) {
        return testkit::run(kernel->syscall(pid, std::move(request)));
    }
    std::uint64_t call_count(const Pid& pid) {
        // The lookup gives an empty optional for an unknown process, so `pid` must be in the
        // table.
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.cost_tracker.tool_call_count; });
    }
};

}  // namespace

TEST_F(ControlFixture, ToolExecutionOutcomes) {
    Pid pid = spawn();
    log::ScopedCapture logs;
    // The limit is 50000 characters: 50000 pass whole, while 50001 are cut to the first 50000
    // followed by this notice. The notice is added on top of the limit, and its `start_char` is
    // the offset of the first character left out.
    const std::string limit_notice =
        "\n\n[TRUNCATED: showing first 50000 of 50001 chars. To continue, call this tool again with start_char=50000]";
    // `counted` is how far the tool call counter moves. Unknown and refused tools don't count, as
    // no handler ran; a handler that throws does.
    struct Case {
        const char* tool;
        Json args;
        bool success;
        std::string content;
        std::uint64_t counted;
    } cases[] = {
        {"nope", Json::object(), false, "unknown tool: nope", 0},
        {"closed", Json::object(), false, "access denied to tool: closed", 0},
        {"bomb", Json::object(), false,
         "Tool 'bomb' panicked: disk on fire. The error has been logged and the system continues running.", 1},
        {"text", Json{{"text", "hi"}}, true, "hi", 1},
        {"text", Json{{"repeat", 50000}}, true, std::string(50000, 'x'), 1},
        {"text", Json{{"repeat", 50001}}, true, std::string(50000, 'x') + limit_notice, 1},
    };
    for (const auto& c : cases) {
        // One process serves all the rows, so the counter is compared by its difference.
        auto before = call_count(pid);
        auto r = call(pid, c.tool, c.args);
        EXPECT_EQ(r.success, c.success) << c.tool;
        EXPECT_EQ(r.content, c.content) << c.tool;
        EXPECT_EQ(call_count(pid) - before, c.counted) << c.tool;
    }
    auto panic = logs->find("tool handler panicked — recovered gracefully");
    ASSERT_EQ(panic.size(), 1u);
    EXPECT_EQ(panic[0].field("panic"), "disk on fire");
    EXPECT_EQ(logs->count("tool result truncated"), 1u);
    // Only the "hi" row sets a cost. The totals are therefore exactly 7, 3 and 11, and the
    // throwing tool and the two long results add nothing.
    auto cost = *kernel->processes().with_shared(pid, [](const Process& p) { return p.cost_tracker; });
    EXPECT_EQ(cost.monetary_micros, 7u);
    EXPECT_EQ(cost.token_surcharge, 3u);
    EXPECT_EQ(cost.tool_duration_ms, 11u);
}

TEST_F(ControlFixture, ModelCallsAreLimitedToOfferedTools) {
    SpawnSpec spec;
    spec.name = "narrow";
    spec.tools = {"text"};
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    auto via_model = sys(pid, syscall::ToolCall{"bomb", Json::object()});
    // A refusal is not a kernel error: the call succeeds and carries a failed tool result, which
    // the model can read.
    ASSERT_TRUE(via_model.ok());
    EXPECT_EQ(std::get<syscall_result::ToolResult>(*via_model).result.content, "access denied to tool: bomb");
    // Scripts and hooks composing tools through the handle reach every registered tool.
    EXPECT_TRUE(call(pid, "text", Json{{"text", "ok"}}).success);
    EXPECT_FALSE(call(pid, "bomb", Json::object()).success);
    // A failed result alone could also be a refusal. The text shows that the handler was reached,
    // though "bomb" is not in this process's list.
    EXPECT_TRUE(call(pid, "bomb", Json::object()).content.starts_with("Tool 'bomb' panicked"));
}

TEST_F(ControlFixture, JobDoneCompletesAgainstTheSchema) {
    Pid free_form = spawn();
    // `reason` is a number and not a string, so it is not used and the exit reason is the standard
    // "task completed".
    auto r = call(free_form, "job_done", Json{{"reason", 5}});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(*kernel->process_state(free_form), ProcessState::terminated(0));
    EXPECT_EQ(kernel->processes().with_shared(free_form, [](const Process& p) { return p.exit_reason; }), "task completed");

    Pid strict = spawn();
    // From here on the arguments of `job_done` must have an `answer`; the free-form process above
    // had no schema and took anything.
    kernel->set_output_schema(strict, Json::parse(R"({"type":"object","required":["answer"]})"));
    auto bad = call(strict, "job_done", Json{{"reason", "done"}});
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.content.starts_with("job_done arguments do not match the required schema: : ")) << bad.content;
    // Arguments that don't match leave the process ready, so it can call `job_done` again with
    // better ones.
    EXPECT_TRUE(kernel->process_state(strict)->is_ready());
    auto good = call(strict, "job_done", Json{{"answer", 42}, {"reason", ""}});
    EXPECT_TRUE(good.success);
    EXPECT_EQ(good.content, "Task marked as complete.");
    auto done = *kernel->processes().with_shared(strict, [](const Process& p) { return std::pair(p.exit_reason, p.output); });
    // An empty string is still a string and is kept as the reason, unlike the number 5 above. The
    // output is the whole argument object, `reason` included.
    EXPECT_EQ(done.first, "");
    EXPECT_EQ(done.second, (Json{{"answer", 42}, {"reason", ""}}));
    // Making the process ready again also drops its output, so a later turn can't be taken to have
    // produced the old result.
    EXPECT_TRUE(kernel->reset_terminated(strict));
    EXPECT_FALSE(*kernel->processes().with_shared(strict, [](const Process& p) { return p.output.has_value(); }));
}

TEST_F(ControlFixture, ContextHistoryAndProgress) {
    Pid lone = spawn();
    EXPECT_EQ(json::parse(call(lone, "probe", Json::object()).content),
              (json{{"session", "-"}, {"user", "-"}, {"template", "-"}, {"temp_dir", false}}));
    // Nothing is bound to "s1" yet, and the call of the process without a session is not filed
    // under it.
    EXPECT_TRUE(kernel->tool_call_log()->query("s1", "probe", 10).empty());

    // The random part keeps runs at the same time out of each other's directory, which is removed
    // at the end.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("corvane-ctl-" + Pid::new_random().short_str());
    kernel->temp_dirs().set_root(root);
    Pid pid = spawn();
    bind(pid, "s1", std::string("ann"));
    // Subscribed before the call, since `try_recv` below does not wait: the event must already be
    // in the queue when the call returns.
    auto rx = kernel->subscribe_events(pid);
    EXPECT_EQ(json::parse(call(pid, "probe", Json::object()).content),
              (json{{"session", "s1"}, {"user", "ann"}, {"template", "tpl"}, {"temp_dir", true}}));
    auto progress = rx->try_recv();
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress.value().as<events::ToolProgress>()->message, "halfway");
    EXPECT_EQ(progress.value().as<events::ToolProgress>()->session_id, "s1");
    // With the probe's call before them these make 66 records. The query asks for up to 100, so
    // the 64 it gets is the log's own bound, and results come newest first.
    for (int i = 0; i < 65; ++i) call(pid, "text", Json{{"text", std::to_string(i)}});
    auto recent = kernel->tool_call_log()->query("s1", "text", 100);
    ASSERT_EQ(recent.size(), 64u);  // the 64 newest of 66 records: the probe and "0" are gone
    EXPECT_EQ(recent.front().result.content, "64");
    EXPECT_EQ(recent.back().result.content, "1");
    // The probe's record was pushed out by calls of "text", so the bound covers the session's
    // tools together and is not kept for each tool.
    EXPECT_TRUE(kernel->tool_call_log()->query("s1", "probe", 10).empty());
    std::filesystem::remove_all(root);
}

TEST_F(ControlFixture, KernelCallTable) {
    Pid a = spawn("a"), b = spawn("b");
    bind(a, "sess-a", std::string("alice"));
    // Kill twice: a second terminated event, exit code 9 again.
    kernel->with_process_mut(b, [](Process& p) { p.state = ProcessState::terminated(0); });
    // `b` has already ended with code 0. Each kill still sends one event, hence two more than now,
    // and replaces the code with 9.
    auto before = listener->events().size();
    ASSERT_TRUE(sys(a, syscall::Kill{b}).ok());
    ASSERT_TRUE(sys(a, syscall::Kill{b}).ok());
    EXPECT_EQ(listener->events().size(), before + 2);
    EXPECT_EQ(*kernel->process_state(b), ProcessState::terminated(9));

    Pid ghost = Pid::new_random();
    // All rows run as `a`, in order and against the same kernel. Sending to oneself is allowed,
    // and no state store is set yet, so the last row fails on that even though `a` owns the scope.
    struct Case {
        const char* name;
        Syscall request;
        std::string error;  // empty when the call succeeds
    } cases[] = {
        {"recv", syscall::Recv{}, "invalid state: Recv not yet fully implemented"},
        {"restore", syscall::Restore{}, "checkpoint not found"},
        {"checkpoint", syscall::Checkpoint{}, ""},
        {"yield", syscall::Yield{}, ""},
        {"send to self", syscall::Send{a, IpcPayload(std::string("hi"))}, ""},
        {"send to nobody", syscall::Send{ghost, IpcPayload(std::string("hi"))}, "process not found: " + ghost.short_str()},
        {"kill nobody", syscall::Kill{ghost}, "process not found: " + ghost.short_str()},
        {"state without a store", syscall::GetState{{StateScope::Kind::Session, "sess-a"}, "k"}, "state store not configured"},
    };
    // Not a const reference, because the request is moved out of the row; a row can be used once.
    for (auto& c : cases) {
        auto r = sys(a, std::move(c.request));
        EXPECT_EQ(r.ok() ? std::string() : r.error().to_string(), c.error) << c.name;
    }
    // The caller is looked up before the request is: an unknown caller gets "process not found"
    // and not the answer the same `Recv` gave `a`.
    EXPECT_EQ(sys(ghost, syscall::Recv{}).error().to_string(), "process not found: " + ghost.short_str());
    auto forked = sys(a, syscall::Fork{});
    ASSERT_TRUE(forked.ok());
    Pid copy = std::get<syscall_result::Forked>(*forked).pid;
    // A fork through the call table has no name to give, so one is made from the source's short
    // id.
    EXPECT_EQ(*kernel->processes().with_shared(copy, [](const Process& p) { return p.name; }), "fork-of-" + a.short_str());
    auto spawned = sys(a, syscall::Spawn{"kid", "do it", {"text"}, std::nullopt, std::nullopt});
    ASSERT_TRUE(spawned.ok());
    // Children from the call table get a context of 32000 tokens, while `spawn_with_model`, tested
    // further down, gives 8000.
    EXPECT_EQ(kernel->processes().with_shared(std::get<syscall_result::Spawned>(*spawned).pid,
                                   [](const Process& p) { return p.context.max_tokens; }),
              32000u);
}

TEST_F(ControlFixture, StateCallsCheckOwnership) {
    auto store = std::make_shared<MemoryState>();
    // The test keeps its own pointer to the store, to look at what arrived and to make it fail
    // later.
    kernel->set_state_store(store);
    Pid a = spawn("a"), lone = spawn("lone");
    bind(a, "sess-a", std::string("alice"));
    using K = StateScope::Kind;
    // `a` owns the scopes of its session: the user "alice", the template "tpl" as agent, and
    // "sess-a" itself. The lifetime is given as a plain number of seconds, so 60 arrives as 60
    // seconds.
    ASSERT_TRUE(sys(a, syscall::SetState{{K::User, "alice"}, "k", Json(1), 60}).ok());
    EXPECT_EQ(store->ttls["user:alice/k"], StateTtl(std::chrono::seconds(60)));
    ASSERT_TRUE(sys(a, syscall::SetState{{K::Agent, "tpl"}, "k", Json(2), std::nullopt}).ok());
    // No lifetime in the request reaches the store as an empty one and is not turned into a
    // default.
    EXPECT_FALSE(store->ttls["agent:tpl/k"]);
    auto got = sys(a, syscall::GetState{{K::User, "alice"}, "k"});
    EXPECT_EQ(std::get<syscall_result::StateValue>(*got).value, Json(1));
    auto missing = sys(a, syscall::GetState{{K::Session, "sess-a"}, "never"});
    // A key that was never set is an empty value here and `existed == false` for the delete below,
    // and both calls succeed.
    EXPECT_FALSE(std::get<syscall_result::StateValue>(*missing).value);
    auto deleted = sys(a, syscall::DeleteState{{K::Session, "sess-a"}, "never"});
    EXPECT_FALSE(std::get<syscall_result::StateDeleted>(*deleted).existed);

    EXPECT_EQ(sys(a, syscall::GetState{{K::Session, "other"}, "k"}).error().to_string(),
              "access denied: scope session:other is not owned by this process");
    // `lone` has no session and so no user. An absent user must not equal the empty user id, or a
    // process without a session could read the scope "user:".
    EXPECT_EQ(sys(lone, syscall::GetState{{K::User, ""}, "k"}).error().to_string(),
              "access denied: scope user: is not owned by this process");
    store->fail = true;
    // A store failure comes back with "state error: " in front, apart from "access denied: ",
    // which is decided before the store is asked.
    EXPECT_EQ(sys(a, syscall::DeleteState{{K::User, "alice"}, "k"}).error().to_string(), "state error: locked");
}

TEST_F(ControlFixture, ForkCopiesSettingsAndStartsFresh) {
    Pid src = spawn("src");
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(src, gid).ok());
    // Sets up both sorts of field: messages, spending and model configuration, which a fork takes
    // along, and the call counter, end state, exit reason and pending reply, which it must not.
    kernel->with_process_mut(src, [](Process& p) {
        p.context.push(Message::user("remember me"));
        p.budget.spent_total = 42;
        p.cost_tracker.tool_call_count = 3;
        p.state = ProcessState::terminated(0);
        p.exit_reason = "done";
        p.pending_reply = "r";
        p.model_config = "fast";
    });
    // The source has ended, yet it can be forked, and the copy starts ready.
    Pid copy = testkit::run(kernel->fork_process(src, "copy")).value();
    auto c = *kernel->processes().with_shared(copy, [](const Process& p) {
        return json{{"name", p.name},
                    {"messages", p.context.messages.size()},
                    {"spent", p.budget.spent_total},
                    {"calls", p.cost_tracker.tool_call_count},
                    {"ready", p.state.is_ready()},
                    {"reason", p.exit_reason.has_value()},
                    {"reply", p.pending_reply.has_value()},
                    {"model", p.model_config.value_or("")},
                    {"group", p.budget_group.has_value()}};
    });
    // Two messages: the one pushed above and the one the source's context already had after its
    // spawn. The 42 spent tokens go along, so a fork does not win back budget, while the call
    // count starts at 0.
    EXPECT_EQ(c, (json{{"name", "copy"}, {"messages", 2}, {"spent", 42}, {"calls", 0}, {"ready", true},
                       {"reason", false}, {"reply", false}, {"model", "fast"}, {"group", true}}));
    EXPECT_EQ(*kernel->processes().with_shared(copy, [](const Process& p) { return p.parent; }), src);
    // The link is kept on both sides: the copy names its parent, and the parent has it as its
    // newest child.
    EXPECT_EQ(kernel->processes().with_shared(src, [](const Process& p) { return p.children; })->back(), copy);
    EXPECT_EQ(testkit::run(kernel->fork_process(Pid::new_random(), "x")).error().kind(),
              KernelError::Kind::ProcessNotFound);
}

TEST_F(ControlFixture, TreeKillOrderAndCounts) {
    Pid a = spawn("A");
    // The tree: A has the children B and C, B has D, and C has E.
    Pid b = spawn("B", a), c = spawn("C", a);
    Pid d = spawn("D", b), e = spawn("E", c);
    auto before = listener->events().size();
    log::ScopedCapture logs;
    EXPECT_EQ(*testkit::run(kernel->kill_process_tree(a)), 5u);
    std::vector<Pid> order;
    auto evs = listener->events();
    // Collects the process of each event since `before`, whatever its kind, so the comparison also
    // demands exactly one event for each kill.
    for (auto i = before; i < evs.size(); ++i) order.push_back(evs[i].pid());
    // Descendants go level by level, B and C before D and E, and the root comes last.
    EXPECT_EQ(order, (std::vector<Pid>{b, c, d, e, a}));
    EXPECT_EQ(logs->find("killed process tree")[0].field("count"), "5");
    // Only processes that still live are killed and counted, so a second pass gives 0. The ended
    // ones stay in the table, as the next check shows.
    EXPECT_EQ(*testkit::run(kernel->kill_process_tree(a)), 0u);
    EXPECT_EQ(kernel->processes().keys().size(), 5u);
}

TEST_F(ControlFixture, SpawnInheritsGroupOnlyWhenAsked) {
    Pid parent = spawn("parent");
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(parent, gid).ok());
    log::ScopedCapture logs;
    SpawnSpec spec;
    spec.name = "no-inherit";
    spec.parent = parent;
    Pid plain = testkit::run(kernel->spawn_process(spec)).value();
    // Having a parent in a budget group is not enough: `inherit_budget` is not set, so the child
    // joins none and nothing is logged.
    EXPECT_FALSE(*kernel->processes().with_shared(plain, [](const Process& p) { return p.budget_group.has_value(); }));
    EXPECT_EQ(logs->count("child inherits budget group"), 0u);
    spec.inherit_budget = true;
    // The spawn goes through all the same: with no parent to take a group from, the child has
    // none, and the event names the parent just as it was asked for.
    spec.parent = Pid::new_random();  // a parent that is not there
    Pid orphan = testkit::run(kernel->spawn_process(spec)).value();
    EXPECT_FALSE(*kernel->processes().with_shared(orphan, [](const Process& p) { return p.budget_group.has_value(); }));
    KernelEvent last = listener->last();
    ASSERT_TRUE(last.as<events::Spawned>());
    EXPECT_EQ(last.as<events::Spawned>()->parent, spec.parent);
}

TEST_F(ControlFixture, HandleOperations) {
    Pid parent = spawn("parent");
    kernel->pin_model_config(parent, "fast");
    auto child = testkit::run(kernel->spawn_with_model(parent, "kid", "help", std::string(" big-model ")));
    ASSERT_TRUE(child.ok());
    auto c = *kernel->processes().with_shared(*child, [](const Process& p) {
        return std::tuple(p.model_config, p.model, p.tools.size(), p.budget.max_per_turn, p.context.max_tokens);
    });
    // The model configuration comes from the parent's pin, while the model name is the one given,
    // kept with its blanks.
    EXPECT_EQ(std::get<0>(c), "fast");
    EXPECT_EQ(std::get<1>(c), " big-model ");
    // A child made this way has no tools, a limit of 2000 for each turn and a context of 8000
    // tokens, whatever its parent has.
    EXPECT_EQ(std::get<2>(c), 0u);
    EXPECT_EQ(std::get<3>(c), 2000u);
    EXPECT_EQ(std::get<4>(c), 8000u);
    auto blank = testkit::run(kernel->spawn_with_model(parent, "kid2", "help", std::string("   ")));
    // A name of blanks alone counts as no model at all; trimming decides this but does not change
    // a name that is kept.
    EXPECT_FALSE(*kernel->processes().with_shared(*blank, [](const Process& p) { return p.model.has_value(); }));

    SpawnSpec spec;
    spec.name = "lister";
    spec.tools = {"text", "unregistered", "text"};
    Pid lister = testkit::run(kernel->spawn_process(spec)).value();
    auto defs = testkit::run(kernel->list_tools(lister));
    // The name missing from the catalog is left out, while the repeated one is listed twice, so
    // three names give two definitions.
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[1].name, "text");
    EXPECT_TRUE(testkit::run(kernel->list_tools(Pid::new_random())).empty());
    testkit::run(kernel->kill(Pid::new_random()));  // completes quietly

    // Without a provider the turn is simulated and leaves no answer.
    kernel->turns().set_simulated_turn_pause(std::chrono::milliseconds(1));
    EXPECT_EQ(testkit::run(kernel->send_and_run(lister, "hi")).error(), "child produced no answer");
    // The first 19 characters are exactly "process not found: "; the rest is the random process's
    // id.
    EXPECT_EQ(testkit::run(kernel->send_and_run(Pid::new_random(), "hi")).error().substr(0, 19), "process not found: ");
}

TEST_F(ControlFixture, SubagentRuns) {
    testkit::FakeChatServer server;
    kernel->with_provider(std::make_shared<OpenAiProvider>("k", server.base_url(), "m"));
    Pid caller = spawn("caller");
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(caller, gid).ok());

    SubagentRequest none;
    none.name = "x";
    // With neither a template nor instructions the run is refused. Nothing is queued on the server
    // yet, so this and the unknown template below have to fail without a model's answer.
    EXPECT_EQ(testkit::run(kernel->run_subagent(caller, none)).error(), "subagent requires a template or instructions");
    none.template_name = "ghost";
    EXPECT_EQ(testkit::run(kernel->run_subagent(caller, none)).error(), "unknown agent template 'ghost'");

    // The marker line is taken off the answer: only "The answer is 4." comes back.
    server.enqueue_text({"<ANSWER>\nThe answer is 4."});
    SubagentRequest req;
    req.name = "math";
    req.task = "2+2?";
    req.instructions = "You add numbers.";
    auto out = testkit::run(kernel->run_subagent(caller, req));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->answer, "The answer is 4.");
    // `data` holds what a child hands over through `job_done`; this one only answered in text, so
    // there is none.
    EXPECT_FALSE(out->data);
    auto child = *kernel->processes().with_shared(out->pid, [](const Process& p) {
        return std::tuple(p.state, p.budget.max_per_turn, p.budget.bucket.refill_per_sec, p.budget_group, p.parent);
    });
    // Code 9 is the one a kill leaves: a child that merely answered is ended by force once its
    // answer is taken.
    EXPECT_EQ(std::get<0>(child), ProcessState::terminated(9));
    EXPECT_EQ(std::get<1>(child), 2000u);
    EXPECT_EQ(std::get<2>(child), 333u);
    // The child joins its caller's budget group without being asked to, unlike `spawn_process`,
    // where `inherit_budget` has to be set. Its spending then counts for the caller's group.
    EXPECT_EQ(std::get<3>(child), gid);
    EXPECT_EQ(std::get<4>(child), caller);

    // A template run whose child finishes with job_done.
    AgentConfig tpl;
    tpl.name = "planner";
    tpl.instructions = "Plan.";
    tpl.tools = {"job_done"};
    // The template has to be on the shelf before the run, which looks it up by name; "ghost" above
    // failed at that point.
    testkit::run(kernel->templates().replace({tpl}));
    testkit::ScriptedResponse done;
    done.chunks = {testkit::sse_data(json{{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "j"},
        {"function", {{"name", "job_done"}, {"arguments", "{\"plan\":\"go\"}"}}}}}}}}}}}}.dump()),
                   testkit::sse_data(json{{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}}}.dump())};
    // One scripted reply is enough: its first chunk holds the whole `job_done` call, with the
    // arguments as JSON text, and its second ends the message with the reason "tool_calls".
    server.enqueue(done);
    SubagentRequest planned;
    planned.name = "p1";
    planned.task = "plan it";
    planned.template_name = "planner";
    // The schema comes with the request and not with the template. The arguments {"plan":"go"}
    // have the required `plan`, so they are accepted as the result.
    planned.output_schema = Json::parse(R"({"type":"object","required":["plan"]})");
    auto result = testkit::run(kernel->run_subagent(caller, planned));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->data, (Json{{"plan", "go"}}));
    // The model wrote no text of its own, so the answer is empty and the result is in `data`.
    EXPECT_EQ(result->answer, "");
    // The child ended itself through `job_done`, so its code is 0, and the clean-up after the run
    // leaves it that way.
    EXPECT_EQ(*kernel->process_state(result->pid), ProcessState::terminated(0));
    // The child's name joins the template's and the request's: "planner" and "p1" give
    // "planner::p1".
    EXPECT_EQ(*kernel->processes().with_shared(result->pid, [](const Process& p) { return p.name; }), "planner::p1");
    auto body = json::parse(server.requests().back().body);
    // The last request shows that the template's tool list reached the model.
    EXPECT_EQ(body["tools"][0]["function"]["name"], "job_done");
}

TEST_F(ControlFixture, StructuredCallRefusedByBudget) {
    testkit::FakeChatServer server;
    kernel->with_provider(std::make_shared<OpenAiProvider>("k", server.base_url(), "m"));
    SpawnSpec spec;
    spec.name = "poor";
    // A budget too small for the request, so that the refusal comes from the caller's own limits;
    // the server has no reply queued.
    spec.budget = Budget::make(4000, 6000, 100);
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    StructuredLlmRequest req;
    req.user = "hello";
    EXPECT_EQ(testkit::run(kernel->structured_llm(pid, req)).error(), "caller budget exhausted");
    // The budget is checked before anything is sent: a refused request must not reach the
    // provider, where it would cost something.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(StateKeyRows, JsonForm) {
    EXPECT_EQ(to_json_text(state_key_rows_json({{"a", StateKind::Scalar, 1}, {"b", StateKind::Set, 3}})),
              R"([{"key":"a","kind":"scalar","size":1},{"key":"b","kind":"set","size":3}])");
    // No rows give an empty array and not null, so a reader can loop over the result without a
    // special case.
    EXPECT_EQ(state_key_rows_json({}), Json::array());
}

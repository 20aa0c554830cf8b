/*
 * Drives a kernel through message delivery, store syncing and template lookup. A user message
 * first passes the hooks its process names, and their combined outcome decides what joins the
 * context, whether a blocked process wakes, what waits in the pending slots and which rows reach
 * the message store. The fixture gives each test its own kernel and fake store, and the store
 * takes part only after set_message_store. The sync tests use listeners that share a counter to
 * prove the order of asking and waiting, and the template test follows one registry through
 * successive replacements.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

// A hook that answers a fixed outcome and records what it saw.
class ScriptedHook : public Hook {
public:
    // The same outcome is returned on every call, whatever the message says.
    explicit ScriptedHook(HookOutcome o) : outcome_(std::move(o)) {}
    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& m) override {
        // The content is noted as it arrives, so a later hook shows the replacement made by an
        // earlier one, and an empty list proves that the hook did not run.
        seen.push_back(m.content);
        co_return outcome_;
    }
    std::vector<std::string> seen;

private:
    HookOutcome outcome_;
};

struct DeliveryKernel : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::FakeMessageStore> store = std::make_shared<testkit::FakeMessageStore>();

    // The hooks are given by name and need not be registered. With in_session the process also
    // becomes the one behind session s1, which is what gives its messages a scope to be stored
    // under; without it nothing is persisted.
    Pid spawn(std::vector<std::string> hooks, bool in_session = true) {
        SpawnSpec spec;
        spec.name = "agent";
        spec.hooks = std::move(hooks);
        Pid pid = testkit::run(kernel->spawn_process(spec)).value();
        if (in_session)
            kernel->sessions().insert(Session{"s1", "tpl", std::nullopt, pid, BudgetGroupId{}, std::nullopt,
                                              platform::utc_now(), platform::mono_now()});
        return pid;
    }
    // The returned pointer is the same object the registry holds, so a test can read seen after
    // delivery. Registering alone runs nothing: the process must also list the name.
    std::shared_ptr<ScriptedHook> hook(const std::string& name, HookOutcome o) {
        auto h = std::make_shared<ScriptedHook>(std::move(o));
        testkit::run(kernel->hooks().register_hooks({HookEntry{name, Json{{"name", name}}, h}}));
        return h;
    }
    // Returns a copy, so the result stays valid while the process changes. The process must exist,
    // as the lookup result is dereferenced unchecked.
    std::vector<Message> context(const Pid& pid) {
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    }
};

}  // namespace

// B is never registered and is passed over without an error, while A appears twice because the
// process lists it twice. An unknown process has no hooks rather than failing.
TEST_F(DeliveryKernel, HooksForSnapshotsInProcessOrder) {
    hook("A", {});
    Pid pid = spawn({"A", "B", "A"});
    auto entries = testkit::run(kernel->hooks_for(pid));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "A");
    EXPECT_EQ(entries[1].config, (Json{{"name", "A"}}));
    EXPECT_TRUE(testkit::run(kernel->hooks_for(Pid::new_random())).empty());
}

// With no hooks the message goes through as it is, and the outcome carries no reply.
TEST_F(DeliveryKernel, PlainUserMessageIsAppendedAndPersisted) {
    kernel->set_message_store(store);
    Pid pid = spawn({});
    auto out = testkit::run(kernel->send_message(pid, Message::user("hello")));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out->reply);
    auto ctx = context(pid);
    EXPECT_EQ(ctx.back().content, "hello");
    ASSERT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(store->rows[0].scope, "session:s1");
    EXPECT_EQ(store->rows[0].role, "user");
    EXPECT_EQ(store->rows[0].kind, "message");
    // It names the session's user and agent, for a resume from the store.
    EXPECT_EQ(store->rows[0].meta, user_message_meta(std::nullopt, "tpl", std::nullopt));
}

// The first hook rewrites the message, the second answers it and suppresses it, and the third must
// not be reached. The notice of the first is only spaces, yet it still takes the place, so the
// second notice is dropped.
TEST_F(DeliveryKernel, HookOutcomesCombineInOrder) {
    kernel->set_message_store(store);
    HookOutcome first;
    first.inject = {Message::system("memo")};
    first.replace_message = Message::user("rewritten");
    first.notice = "   ";
    HookOutcome second;
    second.reply = "cached answer";
    second.notice = "ignored: first notice wins";
    second.suppress = true;
    HookOutcome third;
    third.reply = "never";
    auto h1 = hook("one", first);
    auto h2 = hook("two", second);
    auto h3 = hook("three", third);
    Pid pid = spawn({"one", "two", "three"});
    // Blocked beforehand so that the wake-up caused by the reply can be seen.
    kernel->with_process_mut(pid, [](Process& p) { p.state = ProcessState::blocked("waiting"); });

    auto out = testkit::run(kernel->send_message(pid, Message::user("original")));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->reply, "cached answer");
    EXPECT_EQ(out->notice, "   ");
    EXPECT_TRUE(out->suppressed);
    EXPECT_EQ(h2->seen, std::vector<std::string>{"rewritten"});
    EXPECT_TRUE(h3->seen.empty());

    // Suppressed: only the assistant reply joins the context; the process wakes for the reply.
    auto ctx = context(pid);
    // One message is in the context from the spawn; the reply is the second. The injected memo is
    // left out along with the suppressed user message.
    EXPECT_EQ(ctx.size(), 2u);
    EXPECT_EQ(ctx.back().role, Role::Assistant);
    EXPECT_EQ(ctx.back().content, "cached answer");
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    // The tuple holds copies, so the slots can be checked after the access to the process has
    // ended.
    auto slots = *kernel->processes().with_shared(pid, [](const Process& p) {
        return std::tuple(p.pending_reply, p.pending_notice, p.last_user_message);
    });
    // The reply and even the blank notice wait in their slots, but a suppressed message is not
    // remembered as the last user message.
    EXPECT_EQ(std::get<0>(slots), "cached answer");
    EXPECT_EQ(std::get<1>(slots), "   ");
    EXPECT_FALSE(std::get<2>(slots));
    // Blank notice not persisted; the user row not persisted; the reply is.
    ASSERT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(store->rows[0].role, "assistant");
    EXPECT_EQ(store->rows[0].kind, "hook");
}

// Without suppress the injected message goes in directly before the user message, after the one
// present since the spawn.
TEST_F(DeliveryKernel, InjectAndReplaceWithoutSuppress) {
    kernel->set_message_store(store);
    HookOutcome o;
    o.inject = {Message::system("memo")};
    o.replace_message = Message::user("rewritten");
    o.notice = "heads up";
    hook("one", o);
    Pid pid = spawn({"one"});
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("original"))).ok());
    auto ctx = context(pid);
    ASSERT_EQ(ctx.size(), 3u);
    EXPECT_EQ(ctx[1].content, "memo");
    EXPECT_EQ(ctx[2].content, "rewritten");
    // The remembered message is the rewritten one, so the original text survives neither here nor
    // in the context or the store.
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.last_user_message->content; }), "rewritten");
    // Two rows for three effects: the user message and then the notice are stored, while the
    // injected memo lives in the context only.
    ASSERT_EQ(store->rows.size(), 2u);
    EXPECT_EQ(store->rows[0].content, "rewritten");
    EXPECT_EQ(store->rows[1].role, "hook");
    EXPECT_EQ(store->rows[1].content, "heads up");
}

// With the message withheld and no reply there is nothing new to work on, so the process keeps its
// blocked state and reason, and the context holds just the message from the spawn.
TEST_F(DeliveryKernel, SuppressedWithoutReplyStaysBlocked) {
    HookOutcome o;
    o.suppress = true;
    hook("gate", o);
    Pid pid = spawn({"gate"});
    kernel->with_process_mut(pid, [](Process& p) { p.state = ProcessState::blocked("x"); });
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hi"))).ok());
    EXPECT_EQ(*kernel->process_state(pid), ProcessState::blocked("x"));
    EXPECT_EQ(context(pid).size(), 1u);
}

// Only user messages go through hooks. A system message joins the context but is not stored, even
// with a store and a session in place.
TEST_F(DeliveryKernel, OtherRolesRunNoHooksAndKeepSlots) {
    kernel->set_message_store(store);
    HookOutcome o;
    o.reply = "r";
    auto h = hook("h", o);
    Pid pid = spawn({"h"});
    // Filled in beforehand, since an empty slot could not show whether the delivery had cleared
    // it.
    kernel->with_process_mut(pid, [](Process& p) { p.pending_notice = "keep"; });
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::system("sys"))).ok());
    EXPECT_TRUE(h->seen.empty());
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.pending_notice; }), std::optional<std::string>("keep"));
    EXPECT_TRUE(store->rows.empty());
    EXPECT_EQ(context(pid).back().content, "sys");
}

// The log record carries the reason the process was blocked for, which its state no longer holds
// once it is ready.
TEST_F(DeliveryKernel, UnblocksAndLogs) {
    log::ScopedCapture logs;
    Pid pid = spawn({});
    kernel->with_process_mut(pid, [](Process& p) { p.state = ProcessState::blocked("max_tool_rounds"); });
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("again"))).ok());
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    auto rec = logs->find("unblocked process on new message");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].field("reason"), "max_tool_rounds");
}

// Delivery succeeds in all three situations: no store, no session, and a store that fails. The
// first two are skipped quietly; only a real write failure is logged, at debug level.
TEST_F(DeliveryKernel, PersistenceIsBestEffort) {
    log::ScopedCapture logs;
    Pid lone = spawn({}, false);
    ASSERT_TRUE(testkit::run(kernel->send_message(lone, Message::user("no store"))).ok());  // no store: fine
    kernel->set_message_store(store);
    ASSERT_TRUE(testkit::run(kernel->send_message(lone, Message::user("no session"))).ok());
    EXPECT_TRUE(store->rows.empty());
    // A process outside any session counts as having nothing to store, not as a failed write.
    EXPECT_EQ(logs->count("failed to persist session message"), 0u);

    Pid pid = spawn({});
    store->fail = true;
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("x"))).ok());
    auto rec = logs->find("failed to persist session message");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].level, log::Level::Debug);
    EXPECT_EQ(rec[0].field("error"), "disk full");
}

// The error names the process by its short form, and the failure comes back as a result, not as an
// exception.
TEST_F(DeliveryKernel, MissingProcessFails) {
    Pid ghost = Pid::new_random();
    auto out = testkit::run(kernel->send_message(ghost, Message::user("x")));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), "process not found: " + ghost.short_str());
}

namespace {

// A store that is asked for its sync when sync() is called and waited for
// when that is awaited: it notes how many stores had been asked by the time
// its wait ran, and answers `failure` when it has one.
class AskedStore final : public KernelListener {
public:
    AskedStore(std::shared_ptr<int> asked, std::optional<std::string> failure = std::nullopt)
        : asked_(std::move(asked)), failure_(std::move(failure)) {}

    boost::asio::awaitable<void> on_event(const KernelEvent&) override { co_return; }
    // This is deliberately a plain function and not a coroutine: an awaitable coroutine body
    // starts only when awaited, so counting inside one would happen at the wait instead of at the
    // call.
    boost::asio::awaitable<Result<void>> sync() override {
        ++*asked_;
        return wait();
    }

    // Stays -1 until the wait has run, which no real count can equal.
    int asked_when_waited = -1;

private:
    boost::asio::awaitable<Result<void>> wait() {
        // Read before anything else in the wait, so it holds the number of stores asked up to that
        // moment.
        asked_when_waited = *asked_;
        if (failure_) co_return Err{*failure_};
        co_return Result<void>{};
    }

    std::shared_ptr<int> asked_;
    std::optional<std::string> failure_;
};

}  // namespace

// Asking and waiting one store at a time would leave 1 in the first store; 2 in both means that
// both were asked first. Stores can then work at the same time. The order must hold with and
// without a process id.
TEST(StoreSync, EveryStoreIsAskedBeforeAnyIsWaitedFor) {
    auto kernel = std::make_shared<Kernel>();
    auto asked = std::make_shared<int>(0);
    auto log = std::make_shared<AskedStore>(asked);
    auto events = std::make_shared<AskedStore>(asked);
    testkit::run(kernel->add_listener(log));
    testkit::run(kernel->add_listener(events));
    for (const std::optional<Pid>& pid : {std::optional<Pid>{}, std::optional<Pid>{Pid::new_random()}}) {
        *asked = 0;
        // The counter was set back to zero for this round; otherwise the second round would count
        // on to 4.
        EXPECT_TRUE(testkit::run(kernel->sync_stores(pid)).ok());
        EXPECT_EQ(log->asked_when_waited, 2);
        EXPECT_EQ(events->asked_when_waited, 2);
    }
}

// One store succeeds and the one added after it fails. The success must not hide the failure, and
// the error text reaches the caller unchanged.
TEST(StoreSync, AStoreThatCannotKeepWhatItWasGivenSaysSo) {
    auto kernel = std::make_shared<Kernel>();
    auto asked = std::make_shared<int>(0);
    testkit::run(kernel->add_listener(std::make_shared<AskedStore>(asked)));
    testkit::run(kernel->add_listener(
        std::make_shared<AskedStore>(asked, "the event store cannot write: No space left on device")));
    const auto synced = testkit::run(kernel->sync_stores());
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), "the event store cannot write: No space left on device");
}

// The registry starts empty, and each replace swaps the whole set, so the default template is gone
// once the two dup entries are in.
TEST(Templates, RegistryBehaviour) {
    auto kernel = std::make_shared<Kernel>();
    EXPECT_FALSE(testkit::run(kernel->templates().get("assistant")));
    EXPECT_TRUE(testkit::run(kernel->templates().names()).empty());

    // The capture must be in place before the loading whose log lines are counted below.
    log::ScopedCapture logs;
    testkit::run(kernel->templates().load_defaults());
    EXPECT_EQ(testkit::run(kernel->templates().names()), std::vector<std::string>{"assistant"});
    auto a = testkit::run(kernel->templates().get("assistant"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->instructions, "You are a helpful assistant. Be concise and accurate.");
    EXPECT_EQ(a->tools, (std::vector<std::string>{"fs_read", "http_fetch"}));
    EXPECT_EQ(a->max_context_tokens, 32000u);
    EXPECT_FALSE(a->inherit_budget);
    EXPECT_EQ(logs->count("Loaded 1 agent templates"), 1u);
    EXPECT_EQ(logs->count("  template: assistant (tools: [\"fs_read\", \"http_fetch\"])"), 1u);

    AgentConfig x1, x2;
    x1.name = x2.name = "dup";
    x1.instructions = "first";
    x2.instructions = "second";
    // Duplicate names are both kept and both listed, but a lookup finds the first. Names match
    // exactly, so another case or a leading space finds nothing.
    testkit::run(kernel->templates().replace({x1, x2}));
    EXPECT_EQ(testkit::run(kernel->templates().get("dup"))->instructions, "first");
    EXPECT_EQ(testkit::run(kernel->templates().names()), (std::vector<std::string>{"dup", "dup"}));
    EXPECT_FALSE(testkit::run(kernel->templates().get("Dup")));
    EXPECT_FALSE(testkit::run(kernel->templates().get(" dup")));
    EXPECT_EQ(a->instructions, "You are a helpful assistant. Be concise and accurate.");  // old copy unchanged

    // An empty set is a valid replacement: it clears the registry and is logged with a count of 0.
    testkit::run(kernel->templates().replace({}));
    EXPECT_TRUE(testkit::run(kernel->templates().names()).empty());
    EXPECT_EQ(logs->count("Loaded 0 agent templates"), 1u);
}

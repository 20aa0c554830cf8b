/*
 * Drives hooks through a real Kernel and checks what each hook point does to messages, stored rows
 * and scopes. A test registers hooks with add(), then spawn() creates a process that lists hooks
 * by name, and send_message() or after_loop() runs them for that process. The merge and snapshot
 * calls go straight to the registry and need no process. Results are read back from three places:
 * the hook's own records, the process context and the rows of the fake store.
 */
#include <gtest/gtest.h>

#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/util/json.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

// Changes the message it is handed, and records every call it gets.
class RecordingHook : public Hook {
public:
    // Without a snapshot argument the hook answers scope_snapshot with nullopt, which the registry
    // treats as "no value, ask the next hook".
    explicit RecordingHook(std::string suffix = {}, std::optional<Json> snapshot = std::nullopt)
        : suffix_(std::move(suffix)), snapshot_(std::move(snapshot)) {}
    // The text is recorded before the suffix is added, so `seen` shows what the earlier hooks left
    // behind, not this hook's own change.
    boost::asio::awaitable<HookOutcome> before_user_message(HookContext, Message& m) override {
        seen.push_back(m.content);
        m.content += suffix_;
        co_return HookOutcome{};
    }
    boost::asio::awaitable<void> after_loop(HookContext ctx, std::string reason) override {
        calls.push_back("after_loop:" + ctx.agent + ":" + reason);
        co_return;
    }
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to) override {
        calls.push_back("merge:" + from + "->" + to);
        co_return;
    }
    // The call is recorded even when the answer is nullopt, so `calls` tells "asked without a
    // value" apart from "not asked".
    boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope) override {
        calls.push_back("snapshot:" + scope);
        co_return snapshot_;
    }
    std::vector<std::string> seen, calls;

private:
    std::string suffix_;
    std::optional<Json> snapshot_;
};

// GoogleTest builds a new fixture for each test, so registered hooks and stored rows don't carry
// over. The store has no effect until a test passes it to set_message_store().
struct HookPoints : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::FakeMessageStore> store = std::make_shared<testkit::FakeMessageStore>();

    // The names must match those given to add(). The session id is fixed at "s1", so call this
    // once per test to keep the session unique.
    Pid spawn(std::vector<std::string> hooks) {
        SpawnSpec spec;
        spec.name = "agent";
        spec.hooks = std::move(hooks);
        Pid pid = testkit::run(kernel->spawn_process(spec)).value();
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
        return pid;
    }
    // The caller can keep its own shared_ptr and inspect the hook after the kernel has run it.
    void add(const std::string& name, std::shared_ptr<Hook> h) {
        testkit::run(kernel->hooks().register_hooks({HookEntry{name, Json::object(), std::move(h)}}));
    }
    // The lambda returns the messages by value, so the result is a copy that stays valid after the
    // process is released. The pid must belong to an existing process, because the optional is
    // dereferenced directly.
    std::vector<Message> context(const Pid& pid) {
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    }
};

}  // namespace

TEST_F(HookPoints, InPlaceChangeIsSeenByLaterHooksAndKept) {
    kernel->set_message_store(store);
    auto a = std::make_shared<RecordingHook>(" +a");
    auto b = std::make_shared<RecordingHook>(" +b");
    add("a", a);
    add("b", b);
    Pid pid = spawn({"a", "b"});
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hello"))).ok());
    // Registration order and the order in spawn() are both a, b here, so this test does not show
    // which of them decides.
    EXPECT_EQ(a->seen, std::vector<std::string>{"hello"});
    EXPECT_EQ(b->seen, std::vector<std::string>{"hello +a"});
    EXPECT_EQ(context(pid).back(), Message::user("hello +a +b"));
    // One send gives one row: the user message after both hooks, with no row for the text as first
    // typed.
    ASSERT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(store->rows[0].content, "hello +a +b");
}

TEST_F(HookPoints, InjectAndEscalateThroughSendMessage) {
    kernel->set_message_store(store);
    config::InjectConfig inject;
    inject.messages = {{"system", "Standing order for {{question}}"}};
    // The notice has a value although it is blank, which is what the notice check at the end
    // relies on.
    inject.notice.emplace("   ");
    config::EscalateConfig escalate;
    escalate.message = "call us";
    escalate.off_topic_keywords = {"погода"};
    add("inject", std::make_shared<hooks::InjectHook>(inject));
    add("escalate", std::make_shared<hooks::EscalateHook>(escalate));
    Pid pid = spawn({"inject", "escalate"});

    // None of these words is the keyword, so escalate adds nothing and the effect of inject can be
    // seen alone.
    auto on_topic = testkit::run(kernel->send_message(pid, Message::user("про доставку")));
    ASSERT_TRUE(on_topic.ok());
    EXPECT_FALSE(on_topic->reply);
    auto ctx = context(pid);
    ASSERT_GE(ctx.size(), 2u);
    // The injected message goes directly before the user message it belongs to, with the
    // placeholder filled from that message.
    EXPECT_EQ(ctx[ctx.size() - 2], Message::system("Standing order for про доставку"));
    EXPECT_EQ(ctx.back(), Message::user("про доставку"));
    // The injected message is never stored, nor the blank notice.
    ASSERT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(store->rows[0].role, "user");

    // Cleared so that the row count below covers just the second message.
    store->rows.clear();
    auto off = testkit::run(kernel->send_message(pid, Message::user("Какая погода?")));
    ASSERT_TRUE(off.ok());
    ASSERT_TRUE(off->reply);
    EXPECT_EQ(*off->reply, std::string(hooks::kOffTopicRefusal) + "\n\ncall us");
    // A blank first notice hides every later one.
    EXPECT_EQ(off->notice, "   ");
    // The refusal is returned to the caller and also kept on the process as its pending reply.
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.pending_reply; }), off->reply);
    // A hook reply is stored, unlike injected messages: first the question, then the refusal as an
    // assistant row marked "hook".
    ASSERT_EQ(store->rows.size(), 2u);
    EXPECT_EQ(store->rows[0].role, "user");
    EXPECT_EQ(store->rows[1].role, "assistant");
    EXPECT_EQ(store->rows[1].kind, "hook");
}

TEST_F(HookPoints, MergeReachesEveryHookAndSnapshotTakesTheFirstValue) {
    auto a = std::make_shared<RecordingHook>("", std::nullopt);
    // An empty facts array is still a value, so the search stops at b and c's different object is
    // not returned.
    auto b = std::make_shared<RecordingHook>("", Json{{"facts", Json::array()}});
    auto c = std::make_shared<RecordingHook>("", Json{{"other", 1}});
    add("a", a);
    add("b", b);
    add("c", c);
    testkit::run(kernel->hooks().merge_scope("old", "new"));
    for (const auto& h : {a, b, c}) EXPECT_EQ(h->calls, std::vector<std::string>{"merge:old->new"});
    auto snap = testkit::run(kernel->hooks().scope_snapshot("u1"));
    ASSERT_TRUE(snap);
    EXPECT_EQ(*snap, (Json{{"facts", Json::array()}}));
    // The single entry is the earlier merge call.
    EXPECT_EQ(c->calls.size(), 1u);  // not asked once b answered
    EXPECT_FALSE(testkit::run(Kernel().hooks().scope_snapshot("u1")));
}

// The process name ends up in ctx.agent, hence "agent" in the recorded text. Registration alone is
// not enough to be called: the process must list the hook.
TEST_F(HookPoints, AfterLoopRunsTheProcessHooks) {
    auto a = std::make_shared<RecordingHook>();
    auto unused = std::make_shared<RecordingHook>();
    add("a", a);
    add("unused", unused);
    Pid pid = spawn({"a"});
    testkit::run(kernel->after_loop(pid, "done"));
    EXPECT_EQ(a->calls, std::vector<std::string>{"after_loop:agent:done"});
    EXPECT_TRUE(unused->calls.empty());
}

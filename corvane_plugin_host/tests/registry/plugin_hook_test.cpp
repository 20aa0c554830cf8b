// Plug-in hooks: creation, the outcome and message conversions, faults, and
// hooks registered in a real kernel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane_plugin_host/registry/plugin_hook.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "support/fake_chat_server.hpp"
#include "support/plugins.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::plugin_host;

namespace {

constexpr const char* kPanicked = "plugin hook panicked — neutral outcome";

std::shared_ptr<Hook> make_hook(const std::string& kind, Json config = Json::object()) {
    auto created = PluginRegistry::instance().create_hook(kind, "name-" + kind, config);
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    if (!created.ok()) return nullptr;
    EXPECT_EQ(created->name, "name-" + kind);
    EXPECT_EQ(created->config, config);
    return created->hook;
}

PluginHook& as_plugin(const std::shared_ptr<Hook>& hook) { return dynamic_cast<PluginHook&>(*hook); }

int destroyed() { return test_plugins::export_of<int()>(test_plugins::kFull, "cv_test_destroy_count")(); }

struct PluginHooks : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(test_plugins::loaded(test_plugins::kFull));
        ASSERT_TRUE(test_plugins::loaded(test_plugins::kThrowing));
    }
};

}  // namespace

TEST_F(PluginHooks, CreationErrors) {
    auto& registry = PluginRegistry::instance();
    EXPECT_EQ(registry.create_hook("nope", "n", Json()).error(), "no hook kind 'nope' registered");
    EXPECT_EQ(registry.create_hook("full_hook", "n", Json{{"fail", 7}}).error(), "hook create failed (7)");
    EXPECT_EQ(registry.create_hook("throwing_hook", "n", Json{{"throw", true}}).error(), "hook create panicked");
}

TEST_F(PluginHooks, OutcomeFieldsAreConvertedAndFreed) {
    auto hook = make_hook("full_hook");
    ASSERT_TRUE(hook);
    HookContext ctx;
    auto run = [&](const std::string& content) {
        Message m = Message::user(content);
        HookOutcome out = as_plugin(hook).call_before_user_message(ctx, m);
        return std::pair(out, m);
    };
    auto [inject, m1] = run("inject");
    ASSERT_EQ(inject.inject.size(), 2u);
    EXPECT_EQ(inject.inject[0], Message::system("injected one"));
    EXPECT_EQ(inject.inject[1], Message::assistant("injected two"));
    auto [replace, m2] = run("replace");
    EXPECT_EQ(replace.replace_message, Message::user("replaced"));
    EXPECT_EQ(run("reply").first.reply, std::optional<std::string>("hook reply"));
    EXPECT_EQ(run("notice").first.notice, std::optional<std::string>("hook notice"));
    EXPECT_TRUE(run("suppress").first.suppress);
    auto [none, m3] = run("inject_null");
    EXPECT_TRUE(none.inject.empty());
    auto [empty_reply, m4] = run("reply_empty");
    EXPECT_FALSE(empty_reply.reply);
    // Rewritten in place; a role the plug-in spells "Assistant" is a User role.
    EXPECT_EQ(run("rewrite").second.content, "rewritten");
    auto [neutral, role] = run("role");
    EXPECT_EQ(role.role, Role::User);
    EXPECT_EQ(role.content, "role");
    EXPECT_FALSE(neutral.reply || neutral.notice || neutral.replace_message || neutral.suppress);
}

TEST_F(PluginHooks, MessageComesBackFromItsViewsOnEveryReturn) {
    auto hook = make_hook("full_hook");
    Message m = Message::tool("", "result");
    m.tool_calls = std::vector<ToolCallRequest>{{"c1", "f", "{}"}};
    as_plugin(hook).call_before_user_message(HookContext{}, m);
    EXPECT_EQ(m.role, Role::Tool);
    EXPECT_FALSE(m.tool_call_id);  // present but empty comes back absent
    ASSERT_TRUE(m.tool_calls);
    EXPECT_EQ(m.tool_calls->size(), 1u);
}

TEST(MessageFromAbi, RolesTextsAndIds) {
    auto msg = [](const char* role, const char* content, AbiStr id) {
        return message_from_abi(AbiMessage{test_plugins::text(role), test_plugins::text(content), id});
    };
    EXPECT_EQ(msg("system", "a", {}).role, Role::System);
    EXPECT_EQ(msg("assistant", "a", {}).role, Role::Assistant);
    EXPECT_EQ(msg("tool", "a", test_plugins::text("id")).tool_call_id, std::optional<std::string>("id"));
    EXPECT_EQ(msg("Assistant", "a", {}).role, Role::User);
    EXPECT_EQ(msg("", "a", {}).role, Role::User);
    AbiMessage invalid{AbiStr{nullptr, 4}, AbiStr{reinterpret_cast<const std::uint8_t*>("\xff"), 1},
                       AbiStr{reinterpret_cast<const std::uint8_t*>("\xff"), 1}};
    Message m = message_from_abi(invalid);
    EXPECT_EQ(m.role, Role::User);
    EXPECT_EQ(m.content, "");
    EXPECT_EQ(m.tool_call_id, std::optional<std::string>(""));
    EXPECT_FALSE(m.tool_calls);
}

TEST_F(PluginHooks, AfterTurnNoticeWithAndWithoutUserMessage) {
    auto hook = make_hook("full_hook");
    EXPECT_EQ(as_plugin(hook).call_after_turn(HookContext{}, std::nullopt, Message::assistant("a")),
              std::optional<std::string>("after turn without user"));
    EXPECT_EQ(corvane::testkit::run(hook->after_turn(HookContext{}, Message::user("q"), Message::assistant("a"))),
              std::optional<std::string>("after turn with user"));
}

TEST_F(PluginHooks, FaultsGiveNeutralResultsAndOneWarningPerFault) {
    log::ScopedCapture logs;
    auto hook = make_hook("throwing_hook");
    ASSERT_TRUE(hook);
    Message m = Message::user("original");
    HookOutcome out = corvane::testkit::run(hook->before_user_message(HookContext{}, m));
    EXPECT_EQ(m.content, "original");
    EXPECT_FALSE(out.suppress);
    ASSERT_EQ(logs->count(kPanicked), 1u);
    EXPECT_EQ(logs->find(kPanicked)[0].field("hook"), "throwing_hook");
    EXPECT_EQ(logs->find(kPanicked)[0].target, "corvane_plugin_host::registry");
    as_plugin(hook).call_before_user_message(HookContext{}, m);
    EXPECT_EQ(logs->count(kPanicked), 2u);
    EXPECT_FALSE(corvane::testkit::run(hook->after_turn(HookContext{}, std::nullopt, std::nullopt)));
    corvane::testkit::run(hook->after_loop(HookContext{}, "done"));
    corvane::testkit::run(hook->merge_scope("user:a", "user:b"));
    EXPECT_EQ(logs->count(kPanicked), 2u);
    hook.reset();  // a throwing destroy is contained too
}

TEST_F(PluginHooks, KindWithoutFunctionsIsNeutral) {
    auto hook = make_hook("bare_hook");
    ASSERT_TRUE(hook);
    Message m = Message::user("x");
    HookOutcome out = corvane::testkit::run(hook->before_user_message(HookContext{}, m));
    EXPECT_TRUE(out.inject.empty());
    EXPECT_EQ(m.content, "x");
    EXPECT_FALSE(corvane::testkit::run(hook->after_turn(HookContext{}, Message::user("q"), std::nullopt)));
}

namespace {

struct KernelHooks : PluginHooks {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<StateStore> store = StateStore::open(dir.file("state.db")).value();
    Pid pid;

    void SetUp() override {
        PluginHooks::SetUp();
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_self_handle(kernel);
        kernel->set_state_store(store);
        corvane::testkit::run(kernel->hooks().register_hooks({HookEntry{"plug", Json::object(), make_hook("full_hook")}}));
        SpawnSpec spec;
        spec.name = "agent";
        spec.hooks = {"plug"};
        pid = corvane::testkit::run(kernel->spawn_process(spec)).value();
        kernel->sessions().insert(Session{"s1", "tpl", std::string(" 42 "), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
    }
    SendOutcome send(const std::string& text) {
        auto out = corvane::testkit::run(kernel->send_message(pid, Message::user(text)));
        EXPECT_TRUE(out.ok());
        return out.ok() ? *out : SendOutcome{};
    }
    std::vector<Message> context() {
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    }
};

}  // namespace

TEST_F(KernelHooks, OutcomesTakeEffectInTheKernel) {
    send("inject");
    auto ctx = context();
    ASSERT_GE(ctx.size(), 3u);
    EXPECT_EQ(ctx[ctx.size() - 3].content, "injected one");
    EXPECT_EQ(ctx.back().content, "inject");
    send("replace");
    EXPECT_EQ(context().back().content, "replaced");
    send("rewrite");
    EXPECT_EQ(context().back().content, "rewritten");
    EXPECT_EQ(send("reply").reply, std::optional<std::string>("hook reply"));
    EXPECT_EQ(send("notice").notice, std::optional<std::string>("hook notice"));
    EXPECT_TRUE(send("suppress").suppressed);
}

TEST_F(KernelHooks, HookCallsReachTheModelAndTheStateOfTheirContext) {
    model.enqueue_text({"one"});
    model.enqueue_text({"two"});
    EXPECT_EQ(send("llm").notice, std::optional<std::string>("0:one|0:two"));
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto first = nlohmann::json::parse(requests[0].body);
    auto second = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(first["max_tokens"], 256);
    EXPECT_NEAR(first["temperature"].get<double>(), 0.2, 1e-6);
    EXPECT_EQ(first["messages"][0]["role"], "system");
    EXPECT_EQ(first["messages"][0]["content"], "be brief");
    EXPECT_FALSE(second.contains("temperature"));
    EXPECT_NE(second["max_tokens"], 256);
    ASSERT_EQ(second["messages"].size(), 1u);
    EXPECT_EQ(second["messages"][0]["content"], "second question");

    EXPECT_EQ(send("state").notice, std::optional<std::string>("set=0 get=0 a=1 bad=1 run=1"));
    EXPECT_EQ(store->get(StateScope{StateScope::Kind::User, "42"}, "k").value(), Json::parse("{\"a\":1}"));
}

TEST_F(KernelHooks, ReplacingTheHookDestroysTheOldInstance) {
    const int before = destroyed();
    corvane::testkit::run(kernel->hooks().replace(HookEntry{"plug", Json::object(), make_hook("full_hook")}));
    EXPECT_EQ(destroyed(), before + 1);
}

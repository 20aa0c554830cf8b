#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/hooks/loaders.hpp"
#include "corvane/hooks/script_hook.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::hooks;

namespace {

constexpr std::string_view kFailed = "script hook failed — continuing with a neutral outcome";
constexpr std::string_view kNonMap = "script hook returned a non-map outcome — ignoring it";

// The same hook functions written in both languages: `before_user_message`
// answers according to the message's content.
const char* kRhaiScript = R"src(
fn before_user_message(ctx, msg) {
    let c = msg.content;
    if c == "suppress-text" { return #{ suppress: "yes" }; }
    if c == "inject" { return #{ inject: [#{ role: "system" }, #{ content: "x", role: "tool" }, 5] }; }
    if c == "full" {
        return #{ inject: [#{ role: "system", content: "s" }, #{ role: "assistant", content: "a" }],
                  replace_message: #{ role: "assistant", content: "r" }, reply: "rep", notice: "note",
                  suppress: true, other: 1 };
    }
    if c == "bad-types" { return #{ inject: "no", replace_message: #{ role: "user" }, reply: 1, notice: [], suppress: 0 }; }
    if c == "nothing" { return (); }
    if c == "text" { return "just text"; }
    if c == "fail" { throw "boom"; }
    if c == "ctx" {
        let kind = if type_of(ctx.template) == "()" { "none" } else { ctx.template };
        let session = if type_of(ctx.session_id) == "()" { "none" } else { ctx.session_id };
        let user = if type_of(ctx.user_id) == "()" { "none" } else { ctx.user_id };
        return #{ reply: ctx.pid, notice: ctx.agent,
                  inject: [#{ content: kind }, #{ content: session }, #{ content: user },
                           #{ content: ctx.config.kind }, #{ content: ctx.config.extra },
                           #{ content: msg.role + ":" + msg.content }] };
    }
    #{}
}
fn after_turn(ctx, user, answer) {
    if type_of(answer) == "()" { return #{ notice: "no answer" }; }
    let a = answer.content;
    if a == "text" { return "notice as text"; }
    if a == "map" { return #{ notice: "notice from map" }; }
    if a == "number" { return 5; }
    if a == "both" { return user.role + ":" + user.content + "|" + answer.role; }
    if a == "fail" { throw "after failed"; }
    ()
}
fn after_loop(ctx, reason) { throw "loop ended: " + reason; }
)src";

const char* kJsScript = R"src(
function before_user_message(ctx, msg) {
    const c = msg.content;
    if (c === "suppress-text") return { suppress: "yes" };
    if (c === "inject") return { inject: [{ role: "system" }, { content: "x", role: "tool" }, 5] };
    if (c === "full") {
        return { inject: [{ role: "system", content: "s" }, { role: "assistant", content: "a" }],
                 replace_message: { role: "assistant", content: "r" }, reply: "rep", notice: "note",
                 suppress: true, other: 1 };
    }
    if (c === "bad-types") return { inject: "no", replace_message: { role: "user" }, reply: 1, notice: [], suppress: 0 };
    if (c === "nothing") return;
    if (c === "text") return "just text";
    if (c === "fail") throw new Error("boom");
    if (c === "ctx") {
        const or = (v) => (v === null ? "none" : v);
        return { reply: ctx.pid, notice: ctx.agent,
                 inject: [{ content: or(ctx.template) }, { content: or(ctx.session_id) }, { content: or(ctx.user_id) },
                          { content: ctx.config.kind }, { content: ctx.config.extra },
                          { content: msg.role + ":" + msg.content }] };
    }
    return {};
}
function after_turn(ctx, user, answer) {
    if (answer === null) return { notice: "no answer" };
    const a = answer.content;
    if (a === "text") return "notice as text";
    if (a === "map") return { notice: "notice from map" };
    if (a === "number") return 5;
    if (a === "both") return user.role + ":" + user.content + "|" + answer.role;
    if (a === "fail") throw new Error("after failed");
    return null;
}
function after_loop(ctx, reason) { throw new Error("loop ended: " + reason); }
)src";

struct Lang {
    const char* ext;
    const char* source;
};

class ScriptHookTest : public ::testing::TestWithParam<Lang> {
protected:
    testkit::TempDir dir;
    log::ScopedCapture capture;

    // Loads a hook file through the built-in loaders.
    std::shared_ptr<ScriptHook> load(const std::string& file, const std::string& text) {
        auto loaded = load_builtin_hook(dir.write(file, text).string());
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        if (!loaded.ok() || !loaded->has_value()) return nullptr;
        last_name = (*loaded)->name;
        last_config = config::value_or_null((*loaded)->config);
        return std::dynamic_pointer_cast<ScriptHook>((*loaded)->hook);
    }
    std::shared_ptr<ScriptHook> standard(const std::string& extra_yaml = {}) {
        const std::string script = std::string("hook.") + GetParam().ext;
        dir.write(script, GetParam().source);
        return load("standard.yaml", "kind: script_hook\nscript: " + script + "\nextra: hello\n" + extra_yaml);
    }
    HookContext ctx(bool with_session = true) const {
        HookContext c;
        c.pid = pid;
        c.agent = "agent";
        if (with_session) {
            c.template_name = "tpl";
            c.session_id = "s1";
            c.user_id = "u1";
        }
        c.config = last_config;
        return c;
    }
    HookOutcome before(Hook& hook, const std::string& text, bool with_session = true) {
        Message m = Message::user(text);
        return testkit::run(hook.before_user_message(ctx(with_session), m));
    }
    std::optional<std::string> after(Hook& hook, std::optional<Message> user, std::optional<Message> answer) {
        return testkit::run(hook.after_turn(ctx(), std::move(user), std::move(answer)));
    }
    static bool neutral(const HookOutcome& o) {
        return o.inject.empty() && !o.replace_message && !o.reply && !o.notice && !o.suppress;
    }

    Pid pid = Pid::new_random();
    std::string last_name;
    Json last_config;
};

}  // namespace

TEST_P(ScriptHookTest, OutcomeMapsTurnIntoOutcomes) {
    auto hook = standard();
    ASSERT_TRUE(hook);
    EXPECT_EQ(last_name, "standard");
    EXPECT_EQ(hook->config().name, "standard");

    // A text where a boolean belongs is ignored.
    EXPECT_TRUE(neutral(before(*hook, "suppress-text")));
    // Elements without a text content are skipped; any role but system and
    // assistant is User.
    auto injected = before(*hook, "inject");
    ASSERT_EQ(injected.inject.size(), 1u);
    EXPECT_EQ(injected.inject[0], Message::user("x"));

    auto full = before(*hook, "full");
    ASSERT_EQ(full.inject.size(), 2u);
    EXPECT_EQ(full.inject[0], Message::system("s"));
    EXPECT_EQ(full.inject[1], Message::assistant("a"));
    EXPECT_EQ(full.replace_message, Message::assistant("r"));
    EXPECT_EQ(full.reply, "rep");
    EXPECT_EQ(full.notice, "note");
    EXPECT_TRUE(full.suppress);

    EXPECT_TRUE(neutral(before(*hook, "bad-types")));
    EXPECT_TRUE(neutral(before(*hook, "anything else")));
    EXPECT_EQ(capture->count(kNonMap), 0u);
    EXPECT_EQ(capture->count(kFailed), 0u);
}

TEST_P(ScriptHookTest, NonMapResultsAndFailuresWarnAndStayNeutral) {
    auto hook = standard();
    ASSERT_TRUE(hook);
    for (const char* text : {"nothing", "text"}) {
        capture->clear();
        EXPECT_TRUE(neutral(before(*hook, text))) << text;
        auto warned = capture->find(kNonMap);
        ASSERT_EQ(warned.size(), 1u) << text;
        EXPECT_EQ(warned[0].level, log::Level::Warn);
        EXPECT_EQ(warned[0].target, kScriptHookLogTarget);
        EXPECT_EQ(warned[0].field("hook"), "standard");
    }
    capture->clear();
    EXPECT_TRUE(neutral(before(*hook, "fail")));
    auto failed = capture->find(kFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::Warn);
    EXPECT_EQ(failed[0].field("hook"), "standard");
    EXPECT_EQ(failed[0].field("event"), "before_user_message");
    ASSERT_TRUE(failed[0].field("error"));
    EXPECT_NE(failed[0].field("error")->find("boom"), std::string::npos) << *failed[0].field("error");
    EXPECT_EQ(capture->count(kNonMap), 0u);

    // after_loop's result is discarded; its failure is the same warning.
    capture->clear();
    testkit::run(hook->after_loop(ctx(), "done"));
    failed = capture->find(kFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("event"), "after_loop");
    EXPECT_NE(failed[0].field("error")->find("loop ended: done"), std::string::npos);
}

TEST_P(ScriptHookTest, AfterTurnNotices) {
    auto hook = standard();
    ASSERT_TRUE(hook);
    struct Case {
        std::optional<Message> user, answer;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {Message::user("q"), Message::assistant("text"), "notice as text"},
        {Message::user("q"), Message::assistant("map"), "notice from map"},
        {Message::user("q"), Message::assistant("number"), std::nullopt},
        {Message::user("q"), Message::assistant("other"), std::nullopt},
        {Message::user("q?"), Message::assistant("both"), "user:q?|assistant"},
        {std::nullopt, std::nullopt, "no answer"},
        {Message::user("q"), Message::assistant("fail"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(after(*hook, c.user, c.answer), c.notice);
    // Only the failing call warns; other results give no notice silently.
    auto failed = capture->find(kFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("event"), "after_turn");
    EXPECT_EQ(capture->count(kNonMap), 0u);
}

TEST_P(ScriptHookTest, ContextAndMessageMaps) {
    auto hook = standard();
    ASSERT_TRUE(hook);
    auto with = before(*hook, "ctx");
    EXPECT_EQ(with.reply, pid.hyphenated());
    EXPECT_EQ(with.reply->size(), 36u);
    EXPECT_EQ(with.notice, "agent");
    std::vector<std::string> seen;
    for (const auto& m : with.inject) seen.push_back(m.content);
    EXPECT_EQ(seen, (std::vector<std::string>{"tpl", "s1", "u1", "script_hook", "hello", "user:ctx"}));

    // A process without a session: the three session fields are null.
    auto without = before(*hook, "ctx", false);
    seen.clear();
    for (const auto& m : without.inject) seen.push_back(m.content);
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "none", "none", "script_hook", "hello", "user:ctx"}));
}

TEST_P(ScriptHookTest, EventsChooseTheHookPoints) {
    const std::string ext = GetParam().ext;
    const bool js = ext != std::string("rhai");
    // Only after_turn is served, but only before_user_message is defined.
    dir.write("only_before." + ext, js ? "function before_user_message(ctx, msg) { return { reply: 'called' }; }"
                                       : "fn before_user_message(ctx, msg) { #{ reply: \"called\" } }");
    auto listed = load("listed.yaml", "kind: script_hook\nscript: only_before." + ext + "\nevents: [after_turn]\n");
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->serves("before_user_message"));
    EXPECT_TRUE(neutral(before(*listed, "hi")));
    EXPECT_EQ(capture->count(kFailed), 0u);
    EXPECT_EQ(after(*listed, Message::user("hi"), Message::assistant("ok")), std::nullopt);
    auto failed = capture->find(kFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("hook"), "listed");
    EXPECT_EQ(failed[0].field("event"), "after_turn");

    // Without events, the defined functions are served.
    auto unlisted = load("unlisted.yaml", "kind: script_hook\nscript: only_before." + ext + "\n");
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(before(*unlisted, "hi").reply, "called");
    EXPECT_FALSE(unlisted->serves("after_turn"));
    EXPECT_FALSE(unlisted->serves("after_loop"));

    // A script with none of the three functions is never called.
    capture->clear();
    dir.write("none." + ext, js ? "function unrelated() { throw new Error('x'); }" : "fn unrelated() { throw 1; }");
    auto idle = load("idle.yaml", "kind: script_hook\nscript: none." + ext + "\n");
    ASSERT_TRUE(idle);
    EXPECT_TRUE(neutral(before(*idle, "hi")));
    EXPECT_EQ(after(*idle, Message::user("hi"), Message::assistant("ok")), std::nullopt);
    testkit::run(idle->after_loop(ctx(), "r"));
    EXPECT_EQ(capture->count(kFailed), 0u);
}

TEST_P(ScriptHookTest, OperationLimitAndZeroForNoLimit) {
    const std::string ext = GetParam().ext;
    const bool js = ext != std::string("rhai");
    dir.write("loop." + ext,
              js ? "function before_user_message(ctx, msg) { let n = 0; for (let i = 0; i < 200000; i++) n += 1; "
                   "return { reply: String(n) }; }"
                 : "fn before_user_message(ctx, msg) { let n = 0; for i in 0..200000 { n += 1; } #{ reply: `${n}` } }");
    auto limited = load("limited.yaml", "kind: script_hook\nscript: loop." + ext + "\nmax_operations: 1000\n");
    ASSERT_TRUE(limited);
    EXPECT_TRUE(neutral(before(*limited, "go")));
    ASSERT_EQ(capture->count(kFailed), 1u);
    auto unlimited = load("unlimited.yaml", "kind: script_hook\nscript: loop." + ext + "\nmax_operations: 0\n");
    ASSERT_TRUE(unlimited);
    EXPECT_EQ(before(*unlimited, "go").reply, "200000");
    EXPECT_EQ(capture->count(kFailed), 1u);
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptHookTest,
                         ::testing::Values(Lang{"rhai", kRhaiScript}, Lang{"mjs", kJsScript}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(ScriptHookLoading, NamesPathsAndErrors) {
    testkit::TempDir dir;
    dir.write("hooks/greet.rhai", "fn before_user_message(ctx, msg) { #{ reply: \"hi\" } }");
    dir.write("hooks/greet.mjs", "function before_user_message(ctx, msg) { return { reply: 'hi from js' }; }");
    dir.write("hooks/broken.rhai", "fn before_user_message(ctx, msg) { let x = ; }");
    struct Case {
        std::string file, text, name, error;
        bool javascript = false;
    };
    const std::string absolute = dir.file("hooks/greet.rhai");
    const std::vector<Case> cases = {
        {"hooks/greet.yaml", "kind: script_hook\nscript: greet.rhai\n", "greet", ""},
        {"hooks/js.yaml", "kind: script_hook\nname: ' js hook '\nscript: greet.mjs\n", " js hook ", "", true},
        {"hooks/abs.yaml", "kind: script_hook\nname: '  '\nscript: " + absolute + "\n", "abs", ""},
        {"hooks/noscript.yaml", "kind: script_hook\nscript: '  '\n", "",
         "script_hook 'noscript': 'script' path is required"},
        {"hooks/gone.yaml", "kind: script_hook\nscript: gone.rhai\n", "",
         "script_hook 'gone': No such file or directory (os error 2)"},
        {"hooks/bad.yaml", "kind: script_hook\nname: b\nscript: broken.rhai\n", "",
         "script_hook 'b': script '" + dir.file("hooks/broken.rhai") + "' compile error: "},
        {"hooks/ops.yaml", "kind: script_hook\nscript: greet.rhai\nmax_operations: -1\n", "", "max_operations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = load_builtin_hook(dir.write(c.file, c.text).string());
        if (!c.error.empty()) {
            ASSERT_FALSE(loaded.ok());
            EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error();
            continue;
        }
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ((*loaded)->name, c.name);
        EXPECT_EQ((*loaded)->config->at("kind"), "script_hook");
        auto* hook = dynamic_cast<ScriptHook*>((*loaded)->hook.get());
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(hook->script().is_javascript(), c.javascript);
    }
    // A script hook must name its kind: a kind-less file is an FAQ hook.
    auto kindless = load_builtin_hook(dir.write("plain.yaml", "script: greet.rhai\n").string());
    ASSERT_TRUE(kindless.ok());
    EXPECT_EQ(dynamic_cast<ScriptHook*>((*kindless)->hook.get()), nullptr);
}

TEST(ScriptHookMaps, MessagesFromScriptValues) {
    struct Case {
        Json value;
        std::optional<Message> message;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"({"content":"c"})"), Message::user("c")},
        {Json::parse(R"({"content":"c","role":"system"})"), Message::system("c")},
        {Json::parse(R"({"content":"c","role":"assistant"})"), Message::assistant("c")},
        {Json::parse(R"({"content":"c","role":"tool"})"), Message::user("c")},
        {Json::parse(R"({"content":"c","role":"System"})"), Message::user("c")},
        {Json::parse(R"({"content":"c","role":5})"), Message::user("c")},
        {Json::parse(R"({"content":5})"), std::nullopt},
        {Json::parse(R"({"role":"user"})"), std::nullopt},
        {Json("c"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(message_from_script(c.value), c.message) << c.value.dump();
    EXPECT_EQ(script_message_map(Message::assistant("a")), Json::parse(R"({"role":"assistant","content":"a"})"));
    EXPECT_FALSE(outcome_from_script(Json(nullptr)));
    EXPECT_FALSE(outcome_from_script(Json::array()));
    EXPECT_EQ(notice_from_script(Json::parse(R"({"notice":1})")), std::nullopt);
}

// One user message through inject, escalation and a Rhai script hook, in
// the kernel, without a model.
TEST(ScriptHookInKernel, SendMessageThroughInjectEscalateAndScript) {
    testkit::TempDir dir;
    auto kernel = std::make_shared<Kernel>();
    auto store = std::make_shared<testkit::FakeMessageStore>();
    kernel->set_message_store(store);
    config::InjectConfig inject;
    inject.messages = {{"system", "Standing order for {{question}}"}};
    config::EscalateConfig escalate;
    escalate.message = "call us";
    escalate.off_topic_keywords = {"погода"};
    dir.write("tag.rhai", R"(
fn before_user_message(ctx, msg) {
    #{ inject: [#{ role: "system", content: "script saw " + msg.content + " from " + ctx.user_id }],
       replace_message: #{ role: "user", content: msg.content + " [tagged]" }, notice: "tagged" }
}
)");
    auto script = load_builtin_hook(dir.write("tag.yaml", "kind: script_hook\nscript: tag.rhai\n").string());
    ASSERT_TRUE(script.ok()) << script.error();
    std::vector<HookEntry> entries;
    entries.push_back({"inject", Json::object(), std::make_shared<InjectHook>(inject)});
    entries.push_back({"escalate", Json::object(), std::make_shared<EscalateHook>(escalate)});
    entries.push_back({(*script)->name, (*script)->config, (*script)->hook});
    testkit::run(kernel->hooks().register_hooks(std::move(entries)));
    SpawnSpec spec;
    spec.name = "agent";
    spec.hooks = {"inject", "escalate", "tag"};
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                      platform::utc_now(), platform::mono_now()});

    auto sent = testkit::run(kernel->send_message(pid, Message::user("про доставку")));
    ASSERT_TRUE(sent.ok());
    EXPECT_FALSE(sent->reply);
    EXPECT_EQ(sent->notice, "tagged");
    EXPECT_FALSE(sent->suppressed);
    auto messages = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[messages.size() - 3], Message::system("Standing order for про доставку"));
    EXPECT_EQ(messages[messages.size() - 2], Message::system("script saw про доставку from u1"));
    EXPECT_EQ(messages.back(), Message::user("про доставку [tagged]"));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& r : store->rows) rows.emplace_back(r.role, r.content);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"user", "про доставку [tagged]"},
                                                                       {"hook", "tagged"}}));

    // Off topic: escalation's reply wins, and the script still runs.
    store->rows.clear();
    auto off = testkit::run(kernel->send_message(pid, Message::user("Какая погода?")));
    ASSERT_TRUE(off.ok());
    ASSERT_TRUE(off->reply);
    EXPECT_EQ(*off->reply, std::string(kOffTopicRefusal) + "\n\ncall us");
    EXPECT_EQ(off->notice, "tagged");
    messages = *kernel->processes().with_shared(pid, [](const Process& p) { return p.context.messages; });
    EXPECT_EQ(messages[messages.size() - 2], Message::user("Какая погода? [tagged]"));
}

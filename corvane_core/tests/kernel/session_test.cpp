/*
 * Tests the session table, the directory names made from session ids, and what the kernel clears
 * when a session is closed or swept. The table is read by session id and by process, and the two
 * views have to agree after each insert, touch and removal. The first tests use a bare
 * SessionTable; the later ones insert records into a kernel's table by hand, without
 * create_session. Time comes from a manual clock wherever idleness matters, so no test sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/util/json.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Both times are taken at the call, so a test that measures idleness must set its manual clock
// first. The group id is random and belongs to no group in a budget book.
Session make_session(std::string id, Pid pid, std::optional<std::string> user = std::nullopt) {
    return Session{std::move(id), "tpl", std::move(user), pid, BudgetGroupId::new_random(), std::nullopt,
                   platform::utc_now(), platform::mono_now()};
}

}  // namespace

// Idle time is cut to whole seconds and must exceed the limit. With 300, an idle time of 300.9 s
// counts as 300 and stays, while 301 s goes; with 0, 999 ms counts as 0 and stays.
TEST(SessionTable, TtlCountsWholeSecondsStrictly) {
    platform::ScopedManualClock clock;
    struct Case {
        std::uint64_t ttl;
        platform::MonoDuration idle;
        bool removed;
    } cases[] = {
        {300, 300900ms, false}, {300, 301s, true}, {0, 999ms, false}, {0, 1s, true}, {0, 0s, false},
    };
    for (const auto& c : cases) {
        // The clock runs on from case to case. A new table with a new session makes each idle time
        // start from zero.
        SessionTable t;
        t.insert(make_session("s", Pid::new_random()));
        clock.advance(c.idle);
        auto stale = t.stale_sessions(c.ttl);
        EXPECT_EQ(stale.size(), c.removed ? 1u : 0u) << c.ttl << " " << c.idle.count();
        // stale_sessions also takes the sessions it returns out of the table.
        EXPECT_EQ(t.get("s").has_value(), !c.removed);
    }
}

TEST(SessionTable, TouchResetsIdleTime) {
    platform::ScopedManualClock clock;
    SessionTable t;
    t.insert(make_session("s", Pid::new_random()));
    clock.advance(400s);
    // Without this touch the 400 idle seconds would be over the limit of 300 used below.
    EXPECT_TRUE(t.touch("s"));
    EXPECT_FALSE(t.touch("missing"));
    EXPECT_TRUE(t.stale_sessions(300).empty());
}

TEST(SessionTable, InsertMovesThePidLink) {
    SessionTable t;
    Pid p1 = Pid::new_random(), p2 = Pid::new_random();
    t.insert(make_session("s", p1));
    // The same id under a second process replaces the record, and the first process must lose its
    // link or it would still seem to own the session.
    t.insert(make_session("s", p2));
    EXPECT_FALSE(t.session_of_pid(p1));
    EXPECT_EQ(t.session_of_pid(p2)->session_id, "s");

    // One process, two sessions: the link follows the later record; removing either drops it.
    SessionTable u;
    Pid p = Pid::new_random();
    u.insert(make_session("a", p));
    u.insert(make_session("b", p));
    EXPECT_EQ(u.session_of_pid(p)->session_id, "b");
    u.remove("b");
    // The link does not fall back to "a", although that record is still there and can be found by
    // its id.
    EXPECT_FALSE(u.session_of_pid(p));
    EXPECT_TRUE(u.get("a"));
}

TEST(SessionTable, WhatAProcessesSessionSaysIsReadInPlace) {
    platform::ScopedManualClock clock;
    SessionTable t;
    const Pid with_user = Pid::new_random(), without = Pid::new_random(), lone = Pid::new_random();
    t.insert(make_session("su", with_user, "u1"));
    t.insert(make_session("sn", without));
    // Three cases: a session with a user, one without, and a process with no session at all. The
    // last two both give an empty user.
    struct Case {
        Pid pid;
        std::optional<std::string> session, user;
    } cases[] = {{with_user, "su", "u1"}, {without, "sn", std::nullopt}, {lone, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const EventIdentity id = t.identity_of(c.pid);
        EXPECT_EQ(id.session_id, c.session);
        EXPECT_EQ(id.user_id, c.user);
        EXPECT_EQ(t.user_of(c.pid), c.user);
        // The result tells whether the process has a session, so the lone one gives false.
        EXPECT_EQ(t.touch_of(c.pid), c.session.has_value());
        EXPECT_EQ(t.read_of_pid(c.pid, [](const Session& s) { return s.session_id; }), c.session);
        if (c.session) {
            EXPECT_EQ(t.read(*c.session, [](const Session& s) { return s.pid; }), c.pid);
        }
    }
    EXPECT_FALSE(t.read("nobody", [](const Session& s) { return s.pid; }));
    // Touched through its process, a session is not idle.
    clock.advance(400s);
    EXPECT_TRUE(t.touch_of(with_user));
    // Only "su" was touched after the 400 seconds, so "sn" alone is over the limit.
    const auto stale = t.stale_sessions(300);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].session_id, "sn");
    // The record replaced under another process: the first one has none.
    t.insert(make_session("su", lone, "u2"));
    EXPECT_FALSE(t.read_of_pid(with_user, [](const Session& s) { return s.session_id; }));
    // Two optionals: the outer one tells whether a session was found, the inner one whether it has
    // a user.
    EXPECT_EQ(t.read_of_pid(lone, [](const Session& s) { return s.user_id; }),
              std::optional(std::optional<std::string>("u2")));
}

TEST(SessionDirName, SafeIdsKeepTheirNameOthersGetADigest) {
    // The expected suffix is the first eight hex digits of the SHA-256 of the original id, not of
    // the cleaned name.
    auto h = [](std::string_view id) { return platform::sha256_hex(id).substr(0, 8); };
    // Letters, digits, - and _ stay; another character becomes one underscore and brings the
    // digest with it. The Cyrillic id has four letters in eight bytes and gets four underscores.
    // An empty id becomes "_" plus a digest, which keeps it apart from the id "_".
    struct Case {
        std::string id;
        std::string expected;
    } cases[] = {
        {"a_b", "a_b"},
        {"web-42", "web-42"},
        {"Abc09", "Abc09"},
        {"tg:12345", "tg_12345-" + h("tg:12345")},
        {"a.b/c", "a_b_c-" + h("a.b/c")},
        {"\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3-1", "____-1-" + h("\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3-1")},
        {"", "_-" + h("")},
        {"_", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(session_dir_name(c.id), c.expected) << c.id;
    // Ids that differ only in replaced characters no longer share a directory.
    EXPECT_NE(session_dir_name("a.b"), session_dir_name("a:b"));
    // "a.b" becomes a_b with a digest, while "a_b" needs no change and has none.
    EXPECT_NE(session_dir_name("a.b"), session_dir_name("a_b"));
}

namespace {

struct SessionKernel : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    // The random part keeps tests that run at the same time out of each other's directories.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("corvane-session-test-" + Pid::new_random().short_str());

    // remove_all accepts a path that does not exist, so tests that never set a root need no
    // special case.
    ~SessionKernel() override { std::filesystem::remove_all(root); }

    // The process starts without a session; a test that needs one inserts a record for the pid.
    Pid spawn(const std::string& name = "agent") {
        SpawnSpec spec;
        spec.name = name;
        return testkit::run(kernel->spawn_process(spec)).value();
    }
};

}  // namespace

TEST_F(SessionKernel, FieldEqualsAndKeyOf) {
    Pid pid = spawn();
    Pid lone = spawn();
    kernel->sessions().insert(make_session("s1", pid));
    using K = StateScope::Kind;
    EXPECT_TRUE(kernel->sessions().field_equals(pid, {K::Session, "s1"}));
    EXPECT_TRUE(kernel->sessions().field_equals(pid, {K::Agent, "tpl"}));
    // A missing user is not the same as an empty name, so a user scope with "" must not match this
    // session.
    EXPECT_FALSE(kernel->sessions().field_equals(pid, {K::User, ""}));  // no user
    EXPECT_FALSE(kernel->sessions().field_equals(lone, {K::Session, "s1"}));
    auto key = kernel->sessions().key_of(pid);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->first, "s1");
    // The second half of the key is the user, empty here because the session has none.
    EXPECT_FALSE(key->second);
    EXPECT_FALSE(kernel->sessions().key_of(lone));
}

TEST_F(SessionKernel, TempDirsAreMadeOnDemandAndRemovedOnClose) {
    EXPECT_FALSE(kernel->temp_dirs().dir_of(std::string("s")));  // no root yet
    kernel->temp_dirs().set_root(root);
    // The first root stays for good; the parent_path check below would fail if this call had
    // replaced it.
    kernel->temp_dirs().set_root(std::filesystem::path("/elsewhere"));  // ignored
    EXPECT_FALSE(kernel->temp_dirs().dir_of(std::nullopt));
    auto dir = kernel->temp_dirs().dir_of(std::string("tg:1"));
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->parent_path(), root);
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    // Removes the directory behind the kernel's back, to show that dir_of makes it again and not
    // only on the first request.
    std::filesystem::remove_all(*dir);
    EXPECT_TRUE(kernel->temp_dirs().dir_of(std::string("tg:1")));  // reappears

    Pid pid = spawn();
    kernel->sessions().insert(make_session("tg:1", pid));
    // Gives the close a second thing to clear besides the directory.
    kernel->tool_call_log()->record("tg:1", "t", ToolResult::ok("x"));
    log::ScopedCapture logs;
    auto closed = kernel->close_session_resources("tg:1");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(std::filesystem::exists(*dir));
    EXPECT_FALSE(kernel->tool_call_log()->has_session("tg:1"));
    // The record went with the first close, so the second finds no session and returns nothing.
    EXPECT_FALSE(kernel->close_session_resources("tg:1"));
    kernel->temp_dirs().remove("never-made");  // not-found is silent
    EXPECT_EQ(logs->count("temp dir cleanup failed"), 0u);
}

TEST_F(SessionKernel, UnknownSessionCloseTouchesNothing) {
    kernel->temp_dirs().set_root(root);
    auto dir = kernel->temp_dirs().dir_of(std::string("orphan"));
    kernel->tool_call_log()->record("orphan", "t", ToolResult::ok("x"));
    // The session record is looked up first. Without one, the directory and the tool calls kept
    // under the same id stay.
    EXPECT_FALSE(kernel->close_session_resources("orphan"));
    EXPECT_TRUE(std::filesystem::exists(*dir));
    EXPECT_TRUE(kernel->tool_call_log()->has_session("orphan"));
}

TEST_F(SessionKernel, BuildHookContext) {
    Pid pid = spawn("helper");
    kernel->sessions().insert(make_session("s9", pid, std::string("bob")));
    // The entry has no hook object, which is enough here because only the context is built.
    HookEntry entry{"mem", Json{{"k", 1}}, nullptr};
    auto ctx = kernel->build_hook_context(pid, entry);
    EXPECT_EQ(ctx.agent, "helper");
    EXPECT_EQ(ctx.session_id, "s9");
    EXPECT_EQ(ctx.user_id, "bob");
    EXPECT_EQ(ctx.template_name, "tpl");
    EXPECT_EQ(ctx.config, (Json{{"k", 1}}));
    EXPECT_FALSE(ctx.kernel);

    // A pid that was never spawned: the agent name is empty, while the session fields are still
    // filled from the table.
    Pid ghost = Pid::new_random();
    kernel->sessions().insert(make_session("s10", ghost));
    auto gctx = kernel->build_hook_context(ghost, entry);
    EXPECT_EQ(gctx.agent, "");
    EXPECT_EQ(gctx.session_id, "s10");
}

// An expired session's process stays in the table for a while, but without
// the written form of its conversation that its requests went out in.
TEST_F(SessionKernel, SweptProcessesKeepNoWrittenConversation) {
    platform::ScopedManualClock clock;
    Pid pid = spawn();
    // Its address, not its value, is handed over with the writer below; being static, it keeps one
    // address for the whole run.
    static const char kFormat = 0;
    const auto written = [&] {
        return kernel->processes().with_shared(pid, [](const Process& p) { return p.context.written_size(); });
    };
    kernel->with_process_mut(pid, [](Process& p) {
        p.context.push(Message::user("hello"));
        (void)p.context.written_messages(&kFormat, [](std::string& out, const Message& m) { out += m.content; });
    });
    // Without this check the zero at the end would prove nothing, since the size might have been
    // zero all along.
    ASSERT_GT(written().value_or(0), 0u);
    kernel->sessions().insert(make_session("s", pid));
    clock.advance(61s);
    EXPECT_EQ(testkit::run(kernel->sweep_stale_sessions(60)), 1u);
    EXPECT_TRUE(kernel->process_state(pid)->is_terminated());
    // An optional holding 0, not an empty one: the process is still in the table and only the
    // written form is gone.
    EXPECT_EQ(written(), std::optional<std::size_t>(0));
}

TEST_F(SessionKernel, SweepExpiresIdleSessions) {
    platform::ScopedManualClock clock;
    kernel->temp_dirs().set_root(root);
    Pid pid = spawn();
    Pid child = spawn("child");
    kernel->set_parent(child, pid);
    // Made by hand and put into the record below, because the random group id from make_session
    // has no group behind it.
    auto gid = kernel->budgets().create_group("session-s", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(pid, gid).ok());
    Session s = make_session("s", pid, std::string("u"));
    s.budget_group = gid;
    kernel->sessions().insert(s);
    kernel->temp_dirs().dir_of(std::string("s"));
    // Added after the spawns, so the list of events below holds only those of the sweep.
    auto listener = std::make_shared<testkit::RecordingListener>();
    testkit::run(kernel->add_listener(listener));

    clock.advance(61s);
    log::ScopedCapture logs;
    // The result counts sessions, not processes: the child is terminated too, but the sweep
    // returns 1.
    EXPECT_EQ(testkit::run(kernel->sweep_stale_sessions(60)), 1u);
    EXPECT_FALSE(kernel->sessions().get("s"));
    EXPECT_TRUE(kernel->process_state(pid)->is_terminated());
    EXPECT_TRUE(kernel->process_state(child)->is_terminated());
    // The group goes because the swept process was its only member.
    EXPECT_FALSE(kernel->budgets().group(gid));
    EXPECT_FALSE(std::filesystem::exists(root / "s"));
    // The expiry is reported before the two processes are terminated, in the same order as an
    // ordinary close.
    EXPECT_EQ((listener->types()), (std::vector<std::string>{"session_expired", "terminated", "terminated"}));
    auto evs = listener->events();
    auto expired = evs.front().as<events::SessionExpired>();
    // The 61 seconds come from the clock advance and are one over the limit; the log line below
    // gives the same figure as text.
    EXPECT_EQ(expired->idle_secs, 61u);
    EXPECT_EQ(expired->user_id, "u");
    auto rec = logs->find("cleaning up stale session");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].field("idle_secs"), "61");
}

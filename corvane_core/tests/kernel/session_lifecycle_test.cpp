/*
 * Follows a session through create_session, resuming, budget grouping, closing, sweeping and a
 * complete turn. An id already in use resumes its process; a new one is built from a template,
 * else forked from a running process of that name, else given generic instructions. The fixture
 * loads three templates and records the kernel's events, and many checks read captured log lines
 * to tell which path was taken. Closing or sweeping a session ends its process, and a budget group
 * lives until its last session has gone.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/kernel/turn.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh kernel. The listener is added before any session exists, so the events of
// the first create are recorded too.
struct Sessions : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::RecordingListener> listener = std::make_shared<testkit::RecordingListener>();

    Sessions() {
        testkit::run(kernel->add_listener(listener));
        AgentConfig helper;
        helper.name = "helper";
        // __CITY__ stands here twice to show that each occurrence is replaced, and lowercase
        // __city__ to show that the match is case-sensitive.
        helper.instructions = "Help people in __CITY__. Greet __CITY__ warmly. Keep __city__.";
        helper.tools = {"fs_read"};
        helper.model = "fast";
        helper.output_schema = Json{{"type", "object"}};
        AgentConfig shared;
        shared.name = "team-agent";
        shared.budget_group = "team";
        AgentConfig blank_model;
        blank_model.name = "blank";
        // A name made only of spaces counts as no model: BudgetGroupRules checks that such a
        // session is not pinned.
        blank_model.model = "   ";
        blank_model.budget = BudgetConfig{10, 500, 900};
        testkit::run(kernel->templates().replace({helper, shared, blank_model}));
    }
    // For calls that must succeed; tests of a refusal call create_session themselves. The bool is
    // true for a new session and false for a resumed one.
    std::pair<Pid, bool> create(const std::string& id, const std::string& tpl, std::optional<std::string> user = {},
                                std::optional<TemplateVars> vars = {}, bool unlimited = false) {
        // The fifth argument is a budget for this session. With nullopt the budget comes from the
        // template or from the defaults.
        auto r = testkit::run(kernel->create_session(id, tpl, user, vars, std::nullopt, unlimited));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return *r;
    }
    // with_shared gives an optional, so this helper and the next need a pid that is in the process
    // table.
    std::string name_of(const Pid& pid) { return *kernel->processes().with_shared(pid, [](const Process& p) { return p.name; }); }
    // Goes from the process to its group id and from there to the label, so the group must still
    // be in the budget book.
    std::string group_of(const Pid& pid) {
        auto gid = *kernel->processes().with_shared(pid, [](const Process& p) { return p.budget_group; });
        return kernel->budgets().group(*gid)->label();
    }
};

}  // namespace

TEST_F(Sessions, TemplatePathSubstitutesVariablesAndPinsTheModel) {
    log::ScopedCapture logs;
    auto [pid, created] = create("abcdefghijklmnop", "helper", std::string("u1"),
                                 TemplateVars{{"city", "Paris"}, {"mood", "calm"}});
    EXPECT_TRUE(created);
    // The name is the template, a # and the first twelve characters of the id: the sixteen letters
    // are cut after "l". The group label below uses the same cut.
    EXPECT_EQ(name_of(pid), "helper#abcdefghijkl");
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.instructions; }),
              "Help people in Paris. Greet Paris warmly. Keep __city__.");
    EXPECT_EQ(kernel->processes().with_shared(pid, [](const Process& p) { return p.model_config; }), std::optional<std::string>("fast"));
    EXPECT_TRUE(*kernel->processes().with_shared(pid, [](const Process& p) { return p.output_schema.has_value(); }));
    // A variable without a placeholder does not fail the creation. It is logged once, and "mood"
    // still reaches the session_created event checked at the end.
    ASSERT_EQ(logs->count("template var __MOOD__ not found in instructions"), 1u);
    // Said at debug level: the server reports the variables an agent lacks once, when it loads it.
    EXPECT_EQ(logs->find("template var __MOOD__ not found in instructions")[0].level, log::Level::Debug);
    EXPECT_EQ(logs->find("template var substituted")[0].field("val"), "Paris");
    EXPECT_EQ(logs->count("session pinned to model config"), 1u);
    EXPECT_EQ(group_of(pid), "session-abcdefghijkl");
    // Neither the helper template nor the call sets a budget, so the figures below are the
    // defaults of a session's own group.
    auto b = kernel->budgets().group(kernel->sessions().get("abcdefghijklmnop")->budget_group)->budget();
    EXPECT_EQ(b.max_per_turn, 4000u);
    EXPECT_EQ(b.bucket.refill_per_sec, 833u);
    EXPECT_EQ(b.max_total, 200000u);
    // The process is announced before the session that owns it, so a listener already knows the
    // pid when session_created arrives.
    auto types = listener->types();
    EXPECT_EQ(types.front(), "spawned");
    EXPECT_EQ(types.back(), "session_created");
    auto created_ev = listener->last();
    EXPECT_EQ(created_ev.as<events::SessionCreated>()->template_vars->at("mood"), "calm");
}

TEST_F(Sessions, ResumeReturnsTheSameProcessAndChecksTheOwner) {
    auto first = create("s-1", "helper", std::string("alice"));
    // The id alone decides: the other template name is ignored, and a call without a user passes
    // the owner check. The event reports the template and user stored at creation, not those of
    // this call.
    auto again = create("s-1", "other-template", std::nullopt);
    EXPECT_EQ(again.first, first.first);
    EXPECT_FALSE(again.second);
    auto ev = listener->last();
    EXPECT_EQ(ev.as<events::SessionResumed>()->template_name, "helper");
    EXPECT_EQ(ev.as<events::SessionResumed>()->user_id, "alice");
    auto same_user = create("s-1", "helper", std::string("alice"));
    EXPECT_EQ(same_user.first, first.first);

    // Only a user who differs from the stored one is turned away. The refusal comes as an error in
    // the result, with its own kind.
    auto stolen = testkit::run(kernel->create_session("s-1", "helper", std::string("mallory"), std::nullopt));
    ASSERT_FALSE(stolen.ok());
    EXPECT_EQ(stolen.error().kind(), KernelError::Kind::AccessDenied);

    // Killing the tree leaves the session record in place, which is why the id still leads to the
    // same process.
    testkit::run(kernel->kill_process_tree(first.first));
    EXPECT_EQ(create("s-1", "helper").first, first.first);  // a terminated process is still resumed
}

TEST_F(Sessions, ForkAndFallbackPaths) {
    // A session process named like a template-less agent is never forked for another session.
    auto a = create("short", "ghost");
    // An id shorter than twelve characters is used whole.
    EXPECT_EQ(name_of(a.first), "ghost#short");
    EXPECT_EQ(kernel->processes().with_shared(a.first, [](const Process& p) { return p.instructions; }),
              "You are ghost. Be helpful and concise.");
    // A name that no agent has is given no tools.
    EXPECT_EQ(kernel->processes().with_shared(a.first, [](const Process& p) { return p.tools; }), std::vector<std::string>{});

    // Spawned directly and so owned by no session, which makes it a valid source for a fork when a
    // session asks for "worker".
    SpawnSpec spec;
    spec.name = "worker";
    spec.instructions = "Work.";
    Pid worker = testkit::run(kernel->spawn_process(spec)).value();
    log::ScopedCapture logs;
    auto forked = create("фыва-сессия-123456", "worker");
    EXPECT_EQ(logs->count("session created (fork)"), 1u);
    // The cut id has ten Cyrillic letters of two bytes and two hyphens, 22 bytes in all. A cut
    // after twelve bytes would have split the seventh character in half.
    EXPECT_EQ(name_of(forked.first), "worker#фыва-сессия-");  // twelve characters, not bytes
    // A forked process has its source as parent. The fallback leaves the parent empty, and the
    // checks below use that to tell the two apart.
    EXPECT_EQ(*kernel->processes().with_shared(forked.first, [](const Process& p) { return p.parent; }), worker);

    auto other = create("другая-сессия", "worker#фыва-сессия-");
    EXPECT_EQ(logs->count("session created (fallback)"), 1u);  // the session's own process is not forked
    EXPECT_FALSE(*kernel->processes().with_shared(other.first, [](const Process& p) { return p.parent.has_value(); }));

    // Nor is a process under a session's process (a sub-agent holding part
    // of that conversation), at any depth.
    SpawnSpec sub;
    // Builds a chain: session process, then worker::research, then worker::deeper. The second is
    // two levels down, so a look at the direct parent alone would not find the session.
    sub.name = "worker::research";
    sub.instructions = "Research.";
    sub.parent = forked.first;
    const Pid child = testkit::run(kernel->spawn_process(sub)).value();
    sub.name = "worker::deeper";
    sub.parent = child;
    testkit::run(kernel->spawn_process(sub)).value();
    for (const char* name : {"worker::research", "worker::deeper"}) {
        auto copy = create(std::string("third-") + name, name);
        EXPECT_FALSE(*kernel->processes().with_shared(copy.first, [](const Process& p) { return p.parent.has_value(); })) << name;
    }
    // One fallback for the id before the chain and two from the loop. The ghost session was made
    // before the capture began and is not counted.
    EXPECT_EQ(logs->count("session created (fallback)"), 3u);
    EXPECT_EQ(logs->count("session created (fork)"), 1u);
}

// An agent whose file never read is not stood in for by generic
// instructions; one whose file keeps its earlier version is served as usual.
TEST_F(Sessions, AnAgentWhoseFileNeverReadIsRefused) {
    config::ConfigLoadRecord record;
    config::ConfigProblem never;
    never.file = "agents/shop/agent.yaml";
    never.line = 2;
    never.error = "missing field `instructions` at line 2 column 1";
    never.agents = {"shop", "shop-2"};
    // The copy keeps the file, line and error, so the two problems differ only in their agents and
    // in kept_previous.
    config::ConfigProblem kept = never;
    kept.agents = {"helper"};
    kept.kept_previous = true;
    record.problems = {never, kept};
    kernel->templates().set_load_record(record);

    log::ScopedCapture logs;
    for (const char* name : {"shop", "shop-2"}) {
        // The id is new for each name, so the lookup below shows that a refused call stores no
        // session.
        auto refused = testkit::run(kernel->create_session(std::string("s-") + name, name, std::nullopt, std::nullopt));
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().to_string(),
                  "invalid state: agent '" + std::string(name) + "' is not available: its configuration did not load");
        EXPECT_FALSE(kernel->sessions().get(std::string("s-") + name)) << name;
    }
    // One line for each refused name. The numeric line field is read back as text.
    ASSERT_EQ(logs->count("session refused: the agent's file did not read"), 2u);
    EXPECT_EQ(logs->find("session refused: the agent's file did not read")[0].field("line"),
              std::optional<std::string>("2"));
    // Has to be checked before the ghost session below, which does take the fallback.
    EXPECT_EQ(logs->count("session created (fallback)"), 0u);
    // The problem that names helper has kept_previous set, so the name is not refused and the
    // loaded template is used.
    EXPECT_EQ(name_of(create("s-helper", "helper").first), "helper#s-helper");
    EXPECT_EQ(name_of(create("s-ghost", "ghost").first), "ghost#s-ghost");  // no file names it: the fallback

    // Once the file reads (the record has no problem), the name is served again.
    kernel->templates().set_load_record({});
    EXPECT_FALSE(kernel->templates().unread_agent("shop"));
    // The fixture has no template called shop, so this shows only that the refusal is lifted once
    // the record is empty.
    EXPECT_EQ(name_of(create("s-shop", "shop").first), "shop#s-shop");
}

// A reload that repaired a tool file gives the sessions of its agent the
// tool they were created without; other templates' sessions are untouched.
TEST_F(Sessions, ExtendingTheSessionsOfATemplate) {
    auto a = create("a", "helper").first;
    auto b = create("b", "blank").first;
    // The session already has fs_read and the list names double twice. Only what is missing is
    // added, once and at the end, giving fs_read, double.
    kernel->extend_sessions_of("helper", {"double", "fs_read", "double"}, {"memo"});
    auto tools = [&](const Pid& pid) { return *kernel->processes().with_shared(pid, [](const Process& p) { return p.tools; }); };
    auto hooks = [&](const Pid& pid) { return *kernel->processes().with_shared(pid, [](const Process& p) { return p.hook_names; }); };
    EXPECT_EQ(tools(a), (std::vector<std::string>{"fs_read", "double"}));
    EXPECT_EQ(hooks(a), std::vector<std::string>{"memo"});
    EXPECT_TRUE(kernel->tool_offered_to(a, "double"));
    // The blank template lists no tools or hooks, so empty lists show that the extension did not
    // reach its session.
    EXPECT_EQ(tools(b), std::vector<std::string>{});
    EXPECT_EQ(hooks(b), std::vector<std::string>{});
}

TEST_F(Sessions, BudgetGroupRules) {
    log::ScopedCapture logs;
    auto t1 = create("t1", "team-agent");
    auto t2 = create("t2", "team-agent");
    EXPECT_EQ(group_of(t1.first), "team");
    EXPECT_EQ(*kernel->processes().with_shared(t1.first, [](const Process& p) { return p.budget_group; }),
              *kernel->processes().with_shared(t2.first, [](const Process& p) { return p.budget_group; }));
    // The first session creates the group and then joins it like the second: one creation, two
    // joins.
    EXPECT_EQ(logs->count("created shared budget group for template"), 1u);
    EXPECT_EQ(logs->count("session joined shared budget group"), 2u);

    // The unlimited flag outranks the template's own group: team-agent would otherwise have joined
    // "team".
    auto bench = create("b1", "team-agent", std::nullopt, std::nullopt, true);
    EXPECT_EQ(group_of(bench.first), "bench-unlimited");
    kernel->set_bench_mode(true);
    // Bench mode sends sessions to the same group without the flag. It was created for b1, so the
    // creation line stays at one.
    auto bench2 = create("b2", "helper");
    EXPECT_EQ(group_of(bench2.first), "bench-unlimited");
    EXPECT_EQ(logs->count("created unlimited bench budget group"), 1u);
    // Switched off again so that the sessions below get their normal budgets.
    kernel->set_bench_mode(false);

    // A new capture, so that lines from the sessions above do not count.
    log::ScopedCapture blank_logs;
    auto blank = create("x1", "blank");
    EXPECT_EQ(blank_logs->count("session pinned to model config"), 0u);
    // The 500 is the middle figure of the template's BudgetConfig{10, 500, 900}.
    EXPECT_EQ(*kernel->processes().with_shared(blank.first, [](const Process& p) { return p.budget.bucket.capacity; }), 500u);

    // A budget passed in the call is used for the session's group: the third figure, 7, comes back
    // as max_total.
    auto custom = testkit::run(kernel->create_session("c1", "ghost", std::nullopt, std::nullopt, Budget::make(1, 120, 7)));
    auto gid = kernel->sessions().get("c1")->budget_group;
    EXPECT_EQ(kernel->budgets().group(gid)->budget().max_total, 7u);
}

TEST_F(Sessions, ConcurrentFirstCallsMakeOneSession) {
    boost::asio::io_context io;
    std::vector<Pid> pids;
    for (int i = 0; i < 4; ++i)
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                // The four calls take turns on one thread wherever they suspend, so several may
                // ask for "same" before the first has finished creating it.
                auto r = co_await kernel->create_session("same", "helper", std::nullopt, std::nullopt);
                pids.push_back(r->first);
            },
            boost::asio::detached);
    io.run();
    ASSERT_EQ(pids.size(), 4u);
    for (const auto& p : pids) EXPECT_EQ(p, pids[0]);
    // Equal pids are not enough: a call that lost the race must not leave a spare process in the
    // table either.
    EXPECT_EQ(kernel->processes().keys().size(), 1u);
}

TEST_F(Sessions, CloseOrderAndSharedGroups) {
    auto t1 = create("t1", "team-agent", std::string("u"));
    [[maybe_unused]] auto t2 = create("t2", "team-agent");
    // Builds t1, child and grandchild, so that the close has three processes to end.
    SpawnSpec spec;
    spec.name = "child";
    spec.parent = t1.first;
    Pid child = testkit::run(kernel->spawn_process(spec)).value();
    spec.name = "grandchild";
    spec.parent = child;
    testkit::run(kernel->spawn_process(spec));
    // Read before the close, because the session record that holds it is removed.
    auto gid = kernel->sessions().get("t1")->budget_group;

    // Marks where the events of the close begin; those of the setup lie before it.
    auto before = listener->events().size();
    EXPECT_TRUE(testkit::run(kernel->close_session("t1")));
    auto evs = listener->events();
    std::vector<std::string> order;
    for (auto i = before; i < evs.size(); ++i) order.emplace_back(evs[i].event_type());
    // The session is reported closed before its processes, and the session's own process ends
    // last, after those below it.
    EXPECT_EQ(order, (std::vector<std::string>{"session_closed", "terminated", "terminated", "terminated"}));
    EXPECT_EQ(evs.back().pid(), t1.first);
    // This last event still carries the session id, although session_closed came three events
    // earlier.
    EXPECT_EQ(evs.back().session_id(), "t1");
    EXPECT_EQ(evs[before].as<events::SessionClosed>()->user_id, "u");
    EXPECT_TRUE(kernel->budgets().group(gid));  // t2 still lives in it
    // A second close returns false, as does one for an id that never existed.
    EXPECT_FALSE(testkit::run(kernel->close_session("t1")));
    EXPECT_TRUE(testkit::run(kernel->close_session("t2")));
    // t2 was the last member, so its close takes the shared group with it.
    EXPECT_FALSE(kernel->budgets().group(gid));
    EXPECT_FALSE(testkit::run(kernel->close_session("never")));
    // The id is free again.
    EXPECT_TRUE(create("t1", "team-agent").second);
}

TEST_F(Sessions, SweeperRunsAtOnceAndSkipsRunningTurns) {
    // Must be in place before the sessions are created, so that their activity times and the later
    // advance use the same clock.
    platform::ScopedManualClock clock;
    auto idle = create("idle", "helper");
    auto busy = create("busy", "helper");
    // Both sessions are idle equally long; the running state is all that separates this one from
    // the other.
    kernel->with_process_mut(busy.first, [](Process& p) { p.state = ProcessState::running(); });
    clock.advance(301s);
    log::ScopedCapture logs;
    boost::asio::io_context io;
    // 300 is the idle limit in seconds, which 301 just passes. The later passes are 3600 seconds
    // apart.
    Kernel::start_session_sweeper(kernel, io.get_executor(), 300, 3600);
    io.run_for(200ms);  // only the immediate first pass can run in this time
    EXPECT_FALSE(kernel->sessions().get("idle"));
    EXPECT_TRUE(kernel->sessions().get("busy"));
    EXPECT_EQ(logs->count("cleaning up stale session"), 1u);
    EXPECT_EQ(logs->count("session cleanup: removed 1 stale sessions"), 1u);
    // The swept process is still in the table, in its terminated state.
    EXPECT_EQ(kernel->process_state(idle.first), ProcessState::terminated(9));
}

TEST_F(Sessions, EndToEndTurnThroughASession) {
    testkit::FakeChatServer server;
    kernel->with_provider(std::make_shared<OpenAiProvider>("k", server.base_url(), "m"));
    // The reply must be queued before the turn asks for it. The two figures are its prompt and
    // completion tokens.
    server.enqueue_text({"<ANSWER>\nBonjour!"}, 40, 10);
    auto [pid, created] = create("web:1", "helper", std::string("u1"), TemplateVars{{"city", "Lyon"}});
    ASSERT_TRUE(created);
    // The user message goes in first; the turn then answers what is in the process's context.
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("Salut"))).ok());
    auto out = testkit::run(turn::run_and_collect(kernel, pid, std::nullopt));
    EXPECT_EQ(status_text(out.ended.status()), "success");
    // The <ANSWER> line at the head of the model's reply is not part of the collected text.
    EXPECT_EQ(out.text, "Bonjour!");
    EXPECT_EQ(out.prompt_tokens, 40u);
    auto spent = *kernel->processes().with_shared(pid, [](const Process& p) { return p.budget.spent_total; });
    // 40 prompt and 10 completion tokens make 50. The same sum is charged to the process here and
    // to its budget group below.
    EXPECT_EQ(spent, 50u);
    auto gid = kernel->sessions().get("web:1")->budget_group;
    EXPECT_EQ(kernel->budgets().group(gid)->budget().spent_total, 50u);
    auto body = nlohmann::json::parse(server.requests().back().body);
    // Shows that the substituted instructions are what the provider is sent, as the first message.
    // Only the start is compared, so text may follow them.
    EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("Help people in Lyon."));
    auto types = listener->types();
    EXPECT_NE(std::find(types.begin(), types.end(), "state_change"), types.end());
    // A finished turn leaves the process ready for the next message.
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
}

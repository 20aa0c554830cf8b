// GET /v1/agents/:pid with a template name: the agent page's data.
#include <gtest/gtest.h>

#include "brenlow/agent/agent.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "support/admin_fixture.hpp"
#include "corvane/async/rw_lock.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/util/time_format.hpp"

using namespace brenlow;
using corvane::Json;

namespace {

struct AgentDetailApi : testkit::AdminFixture {
    // The tools are listed out of order and include one that no test registers, so the reply can
    // show both sorting and dropping. The group team exists only where a test creates it.
    corvane::AgentConfig support_template() {
        corvane::AgentConfig c;
        c.name = "support";
        c.tools = {"zeta", "alpha", "missing"};
        c.hooks = {"memory"};
        c.budget_group = "team";
        return c;
    }
    void register_tool(const std::string& name) {
        corvane::RegisteredTool tool;
        tool.definition.name = name;
        tool.definition.description = name + " tool";
        tool.definition.parameters = Json{{"type", "object"}};
        corvane::testkit::run(state->kernel->tools().register_tool(name, tool));
    }
    // Writes the spend straight into the process record without charging a group, which is why the
    // group's total further down stays at its own 5000.
    corvane::Pid spawn_spent(const std::string& name, std::uint32_t spent) {
        auto pid = spawn(name);
        state->kernel->with_process_mut(pid, [&](corvane::Process& p) { p.budget.spent_total = spent; });
        return pid;
    }
    // Points the server at the config folder under the test's directory. Tests that skip this get
    // an empty config_dir and no bench entries.
    void config_root() {
        config::ConfigSourceInfo info;
        info.source = "local";
        info.root = dir.file("config");
        state->config_source =
            std::make_shared<corvane::async::AsyncRwLock<config::ConfigSourceInfo>>(std::move(info));
    }
    // Returns the names in the order of the object. The lists they are compared with are not
    // alphabetical, so the tests fix the order of the fields and not only their presence.
    std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [k, v] : object.items()) out.push_back(k);
        return out;
    }
};

}  // namespace

TEST_F(AgentDetailApi, PermissionComesBeforeTheTemplateLookup) {
    templates({support_template()});
    struct Case {
        const char* who;
        const char* name;
        int status;
        const char* body;
    };
    const char* denied = R"({"error":"access denied for this template"})";
    const char* missing = R"({"error":"template not found"})";
    // Only support is loaded, so sales and ghost are both unknown. Callers without a right to the
    // name still get 403, and only admin, who may see any template, learns that ghost does not
    // exist. A null body means that only the status is compared.
    const Case cases[] = {
        {"support", "sales", 403, denied},   {"nobody", "support", 403, denied}, {"nobody", "ghost", 403, denied},
        {"admin", "ghost", 404, missing},    {"support", "support", 200, nullptr},
        {"admin", "support", 200, nullptr},  {"", "support", 401, nullptr},
    };
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/agents/") + c.name, c.who);
        EXPECT_EQ(r.status, c.status) << c.who << " " << c.name;
        if (c.body) { EXPECT_EQ(r.body, c.body); }
    }
    // Without tokens a local caller needs no login, but one from another machine is still refused.
    state->admin_tokens.reset();
    EXPECT_EQ(get("/v1/agents/support", "").status, 200);
    peer = "192.0.2.7";
    EXPECT_EQ(get("/v1/agents/support", "").status, 401);
}

TEST_F(AgentDetailApi, WithoutStoresOrFolders) {
    corvane::AgentConfig bare;
    bare.name = "bare";
    templates({bare});
    auto r = get("/v1/agents/bare");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole list of fields is fixed even with no stores: missing data shows as zeros, null or
    // empty lists, not as missing keys. A reload_problem field is absent because it appears only
    // when there is a problem.
    EXPECT_EQ(keys(r.json), (std::vector<std::string>{"name", "config_dir", "config", "processes", "stats", "series",
                                                      "series_bucket_secs", "budget_group", "tools", "hooks",
                                                      "bench", "feedback"}));
    EXPECT_EQ(r.json["config_dir"], "");
    EXPECT_EQ(r.json["config"]["name"], "bare");
    EXPECT_EQ(r.json["stats"].dump(),
              R"({"sessions":0,"turns":0,"tool_calls":0,"errors":0,"warnings":0,"tool_errors":0,)"
              R"("prompt_tokens":0,"completion_tokens":0,"spent_total":0,"monetary_micros":0})");
    EXPECT_EQ(r.json["series"], Json::array());
    EXPECT_EQ(r.json["series_bucket_secs"], 300);
    EXPECT_EQ(r.json["budget_group"], nullptr);
    EXPECT_EQ(r.json["feedback"].dump(), R"({"likes":0,"dislikes":0})");
    EXPECT_EQ(r.json["bench"], Json::array());
}

TEST_F(AgentDetailApi, ProcessesAreTheTemplatesBySpend) {
    templates({support_template()});
    // A process belongs to the template if its name is the template's or continues it with a #.
    // The two spawned without being kept, supporter and sup, have the highest spend and would head
    // the list if a mere prefix were enough.
    auto a = spawn_spent("support", 10);
    auto b = spawn_spent("support#a1", 50);
    auto c = spawn_spent("support#a1#fork", 50);
    spawn_spent("supporter", 99);
    spawn_spent("sup", 99);
    state->kernel->with_process_mut(b, [](corvane::Process& p) {
        // Texts of 0, 3, 4 and 9 characters must count as 5 tokens. A quarter of the length,
        // rounded up per message, gives 0 + 1 + 1 + 3 = 5, while the 16 characters taken together
        // would give only 4.
        p.context.messages = {corvane::Message::user(""), corvane::Message::user("abc"),
                              corvane::Message::user("abcd"), corvane::Message::user("123456789")};
        p.parent = p.pid;  // any parent shows in short form
    });
    state->kernel->with_process_mut(c, [](corvane::Process& p) { p.context.messages.clear(); });

    const auto rows = agent::process_rows(state->kernel->processes(), "support");
    ASSERT_EQ(rows.size(), 3u);
    // Equal spends keep the kernel's order.
    std::vector<std::string> kernel_order;
    // The order in which the kernel lists processes is not assumed but read from it, so the check
    // of the tie holds whichever of the two comes first.
    for (const auto& pid : state->kernel->processes().keys())
        if (pid == b || pid == c) kernel_order.push_back(pid.hyphenated());
    EXPECT_EQ((std::vector<std::string>{rows[0].pid, rows[1].pid}), kernel_order);
    EXPECT_EQ(rows[2].pid, a.hyphenated());

    auto r = get("/v1/agents/support");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json["processes"].size(), 3u);
    for (const auto& row : r.json["processes"]) {
        EXPECT_EQ(keys(row), (std::vector<std::string>{"pid", "name", "state", "spent_total", "max_per_turn",
                                                       "max_total", "monetary_micros", "tool_call_count", "tools",
                                                       "context_tokens", "parent", "children"}));
        if (row["name"] == "support#a1") {
            EXPECT_EQ(row["context_tokens"], 5);
            // The parent is given in short form, whereas the row's own pid is the full hyphenated
            // one.
            EXPECT_EQ(row["parent"], b.short_str());
        }
        if (row["name"] == "support#a1#fork") {
            EXPECT_EQ(row["context_tokens"], 0);
        }
        if (row["name"] == "support") {
            EXPECT_EQ(row["parent"], nullptr);
        }
        EXPECT_EQ(row["tools"], 2);
        EXPECT_EQ(row["state"], "ready");
    }
}

TEST_F(AgentDetailApi, GroupToolsStoresAndBench) {
    templates({support_template()});
    // The reply must hold the overlap of the template's list and the catalog: unused is registered
    // but not listed, missing is listed but not registered, and neither shows.
    register_tool("zeta");
    register_tool("alpha");
    register_tool("unused");
    auto group = state->kernel->budgets().create_group("team", corvane::Budget::make(1000, 600, 5000));
    // The charge equals the group's maximum of 5000, so reaching the limit, not only passing it,
    // already counts as exhausted.
    state->kernel->budgets().group(group)->charge(std::nullopt, 5000);
    spawn_spent("support", 1);
    spawn_spent("support#2", 2);

    config_root();
    // The agent's folder is found by the name inside agent.yaml, not by its own name: desk names
    // support and wins, while the folder called support names another agent.
    dir.write("config/agents/desk/agent.yaml", "name: support\n");
    dir.write("config/agents/support/agent.yaml", "name: other\n");
    dir.write("config/agents/desk/bench/a.yaml",
              "model: support\nscenarios:\n  - name: one\n    turns: [{user: hi}, {user: bye}]\n"
              "  - name: two\n    turns: [{user: x}]\n");
    // Left out because of the .yml ending, as the model matches. The next file is left out for its
    // model, and the broken one is passed over without spoiling the reply.
    dir.write("config/agents/desk/bench/b.yml", "model: support\nscenarios:\n  - name: skipped\n    turns: []\n");
    dir.write("config/agents/desk/bench/c.yaml", "model: other\nscenarios:\n  - name: other\n    turns: []\n");
    dir.write("config/agents/desk/bench/broken.yaml", ": not yaml [\n");

    open_event_db();
    // The stats add up h1 and h2, for example 70 + 5 = 75 prompt tokens and 100 + 10 = 110 spent;
    // h3 belongs to sales and must not count.
    sql("INSERT INTO session_history (session_id, pid, template, created_at, last_event_at, turns, tool_calls, "
        "errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, monetary_micros) VALUES "
        "('h1', 'abcd1234', 'support', '2026-01-01 00:00:00', '2026-01-01 00:10:00', 3, 2, 1, 0, 1, 70, 30, 100, 9),"
        "('h2', 'abcd1234', 'support', '2026-01-01 00:00:00', '2026-01-01 00:10:00', 1, 0, 0, 2, 0, 5, 5, 10, 1),"
        "('h3', 'abcd1234', 'sales', '2026-01-01 00:00:00', '2026-01-01 00:10:00', 9, 9, 9, 9, 9, 9, 9, 9, 9)");
    // Dated from the clock, and the expected bucket below is worked out from the same moment, so
    // the test does not depend on the day it runs. The event itself names no template; its session
    // h1 does.
    const auto at = corvane::platform::utc_now() - std::chrono::minutes(10);
    sql("INSERT INTO events (timestamp, session_id, pid, event_type, payload) VALUES ('" +
        corvane::util::format_sql_timestamp(at) + "', 'h1', 'p', 'turn_end', '{\"prompt_tokens\":7,\"completion_tokens\":3}')");
    for (const char* vote : {"like", "like", "dislike"})
        ASSERT_TRUE(state->event_db->insert_feedback(std::nullopt, std::nullopt, "", std::string("support"), vote,
                                                     std::nullopt, std::nullopt, std::nullopt));
    // A vote for another template, which must not raise the likes above two.
    ASSERT_TRUE(state->event_db->insert_feedback(std::nullopt, std::nullopt, "", std::string("sales"), "like",
                                                 std::nullopt, std::nullopt, std::nullopt));

    auto r = get("/v1/agents/support");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["config_dir"], "desk");
    EXPECT_EQ(r.json["bench"].dump(),
              R"([{"file":"a.yaml","name":"one","turns":2},{"file":"a.yaml","name":"two","turns":1}])");
    const auto& g = r.json["budget_group"];
    EXPECT_EQ(keys(g), (std::vector<std::string>{"label", "spent_total", "max_total", "bucket_tokens",
                                                 "bucket_capacity", "refill_per_sec", "exhausted", "processes"}));
    EXPECT_EQ(g["label"], "team");
    EXPECT_EQ(g["spent_total"], 5000);
    EXPECT_EQ(g["max_total"], 5000);
    EXPECT_EQ(g["exhausted"], true);
    EXPECT_EQ(g["processes"], 2);
    EXPECT_EQ(r.json["tools"].dump(),
              R"([{"name":"alpha","description":"alpha tool","parameters":{"type":"object"}},)"
              R"({"name":"zeta","description":"zeta tool","parameters":{"type":"object"}}])");
    EXPECT_EQ(r.json["hooks"], Json::array({"memory"}));
    EXPECT_EQ(r.json["stats"].dump(),
              R"({"sessions":2,"turns":4,"tool_calls":2,"errors":1,"warnings":2,"tool_errors":1,)"
              R"("prompt_tokens":75,"completion_tokens":35,"spent_total":110,"monetary_micros":10})");
    ASSERT_EQ(r.json["series"].size(), 1u);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    // Rounded down to a multiple of 300 seconds; 1000, for instance, would give 900.
    EXPECT_EQ(r.json["series"][0]["bucket_start"], secs - secs % 300);
    EXPECT_EQ(r.json["series"][0]["prompt_tokens"], 7);
    EXPECT_EQ(r.json["series"][0]["turns"], 1);
    EXPECT_EQ(r.json["feedback"].dump(), R"({"likes":2,"dislikes":1})");

    // A group name no group bears, and a folder named like the template that does not name it.
    auto lonely = support_template();
    lonely.name = "other-group";
    lonely.budget_group = "nowhere";
    templates({support_template(), lonely});
    // The folder's name does not serve as a fallback when agent.yaml names someone else. With no
    // folder found the bench stays empty, although the file there names the right model.
    dir.write("config/agents/other-group/agent.yaml", "name: someone-else\n");
    dir.write("config/agents/other-group/bench/a.yaml", "model: other-group\nscenarios:\n  - name: s\n    turns: []\n");
    auto o = get("/v1/agents/other-group");
    EXPECT_EQ(o.json["budget_group"], nullptr);
    EXPECT_EQ(o.json["config_dir"], "");
    EXPECT_EQ(o.json["bench"], Json::array());
}

// The agent's own file that did not read: its problem in the detail while
// the agent runs on its previous version; a name whose file never read is
// answered with the reason.
TEST_F(AgentDetailApi, ReloadProblemOfTheAgent) {
    templates({support_template()});
    corvane::config::ConfigProblem tool;
    tool.kind = corvane::config::ConfigFileKind::Tool;
    tool.file = "config/agents/support/zeta.yaml";
    tool.error = "zeta requires a non-empty 'name'";
    tool.agents = {"support"};
    tool.kept_previous = true;
    // Copied for its agents and kept_previous, so that both problems concern support and only
    // kind, file, line and error differ.
    corvane::config::ConfigProblem own = tool;
    own.kind = corvane::config::ConfigFileKind::Agent;
    own.file = "config/agents/support/agent.yaml";
    own.line = 4;
    own.error = "did not find expected ',' or ']' at line 4 column 1";
    // No template called ghost is loaded, so this problem can show only in the 404 for that name.
    corvane::config::ConfigProblem ghost;
    ghost.file = "config/agents/ghost/agent.yaml";
    ghost.line = 2;
    ghost.error = "missing field `instructions` at line 2 column 1";
    ghost.agents = {"ghost"};
    corvane::config::ConfigLoadRecord record;
    // A problem reaches the detail through its list of agents, so support gets the tool's problem
    // and not that of ghost.
    record.problems = {tool, ghost};
    state->kernel->templates().set_load_record(record);

    auto r = get("/v1/agents/support");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["reload_problem"].dump(),
              R"({"kind":"tool","file":"config/agents/support/zeta.yaml","line":0,)"
              R"("error":"zeta requires a non-empty 'name'","agents":["support"],"kept_previous":true})");
    // The agent file's own problem comes first.
    record.problems = {tool, own, ghost};
    state->kernel->templates().set_load_record(record);
    // The agent's own problem stands second in the record and is still the one shown, so the kind
    // of file decides before the order.
    EXPECT_EQ(get("/v1/agents/support").json["reload_problem"]["file"], "config/agents/support/agent.yaml");

    auto missing = get("/v1/agents/ghost");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json["error"], "template not found: config/agents/ghost/agent.yaml did not read (line 2: "
                                     "missing field `instructions` at line 2 column 1)");

    // An empty record takes the problems away again: the field disappears, and ghost is back to
    // the plain message.
    state->kernel->templates().set_load_record({});
    EXPECT_FALSE(get("/v1/agents/support").json.contains("reload_problem"));
    EXPECT_EQ(get("/v1/agents/ghost").body, R"({"error":"template not found"})");
}

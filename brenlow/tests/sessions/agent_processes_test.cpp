// The agents API: listing, starting and killing kernel processes.
#include <gtest/gtest.h>

#include "brenlow/sessions/agents.hpp"
#include "support/admin_fixture.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"

using namespace brenlow;
using brenlow::testkit::utc;
using corvane::Json;
using listener::http::verb;

namespace {

// Requests go through the fixture's HTTP helpers, and the results are checked twice: in the
// answer, and in the kernel reached through the shared state. spawn_with starts processes in the
// kernel directly, so listing and killing do not depend on the create route, while the create test
// reads the new process back by the pid in the answer. A caller named after a template reaches
// only processes of that template, and admin reaches all of them. The last test also ties a
// process to a session and an event database.
struct AgentsApi : testkit::AdminFixture {
    corvane::Pid spawn_with(const std::string& name, std::optional<std::string> welcome = std::nullopt,
                            std::optional<corvane::Pid> parent = std::nullopt) {
        // Only name, welcome and parent vary between tests. The parent is given by pid, so it has
        // to be spawned before its children.
        corvane::SpawnSpec spec;
        spec.name = name;
        spec.instructions = "Help.";
        spec.welcome = std::move(welcome);
        spec.parent = parent;
        return corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    }
    std::vector<std::string> names(const Json& body) {
        std::vector<std::string> out;
        for (const auto& a : body["agents"]) out.push_back(a["name"].get<std::string>());
        // Sorted so that the checks do not depend on the order in which the listing returns
        // processes.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The lookup is dereferenced directly, so the pid must be one the kernel still knows. A killed
    // process qualifies: the kill test reads "terminated(9)" through here.
    std::string state_of(const corvane::Pid& pid) { return state->kernel->process_state(pid)->to_string(); }
};

}  // namespace

TEST_F(AgentsApi, ListingShowsOnlyPermittedTemplates) {
    // Only "#" parts a template from its instance. "supportdesk" and "support-2" merely begin with
    // the same letters, so the support operator must not see them.
    for (const char* n : {"support", "support#2", "supportdesk", "support-2", "sales#1"}) spawn_with(n);
    using Names = std::vector<std::string>;
    // In the byte order that names() sorts by, "#" comes before "-" and "-" before letters, hence
    // support#2, support-2, supportdesk.
    const Names all = {"sales#1", "support", "support#2", "support-2", "supportdesk"};
    struct Case {
        const char* who;
        bool open;
        const char* peer;
        int status;
        Names seen;
    };
    const Case cases[] = {
        {"admin", false, "127.0.0.1", 200, all},
        {"support", false, "127.0.0.1", 200, {"support", "support#2"}},
        {"nobody", false, "127.0.0.1", 200, {}},
        {"", false, "127.0.0.1", 401, {}},
        {"", true, "127.0.0.1", 200, all},
        {"", true, "10.1.2.3", 401, {}},
    };
    // Copied before the loop because open cases clear the tokens in the state; each closed case
    // puts them back, so the cases can stand in any order.
    const auto tokens = state->admin_tokens;
    for (const auto& c : cases) {
        state->admin_tokens = c.open ? std::nullopt : tokens;
        peer = c.peer;
        auto r = get("/v1/agents", c.who);
        ASSERT_EQ(r.status, c.status) << c.who << " " << c.peer;
        if (c.status != 200) continue;
        EXPECT_EQ(names(r.json), c.seen) << c.who;
        // The total counts the rows this caller may see: 2 for support, though five processes
        // exist.
        EXPECT_EQ(r.json["total"], c.seen.size());
    }
}

TEST_F(AgentsApi, ListingRowsPagingAndWelcome) {
    // Must come before the first spawn, since it pins the answer of an empty kernel.
    EXPECT_EQ(get("/v1/agents").body, R"({"agents":[],"total":0})");
    auto parent = spawn_with("support", "Hi!");
    auto child = spawn_with("support#2", "Hello", parent);
    spawn_with("supporter", "Yo");

    auto all = get("/v1/agents");
    ASSERT_EQ(all.status, 200);
    ASSERT_EQ(all.json["agents"].size(), 3u);
    for (const auto& row : all.json["agents"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : row.items()) keys.push_back(k);
        // Compared as a list and not as a set, so a key that moves fails just as a missing one
        // does.
        EXPECT_EQ(keys, (std::vector<std::string>{"pid", "name", "state", "tools", "instructions", "budget",
                                                  "budget_group", "cost_tracker", "parent", "children", "welcome"}));
        // 36 characters are 32 hex digits and four hyphens, the full form. The children and parent
        // fields checked below carry the short form instead.
        EXPECT_EQ(row["pid"].get<std::string>().size(), 36u);
        EXPECT_EQ(row["budget"].dump(), R"({"max_per_turn":4294967295,"spent_total":0,"max_total":null})");
        EXPECT_EQ(row["cost_tracker"].dump(), R"({"monetary_micros":0,"token_surcharge":0,"tool_call_count":0})");
        if (row["name"] == "support") { EXPECT_EQ(row["children"], Json::array({child.short_str()})); }
        if (row["name"] == "support#2") { EXPECT_EQ(row["parent"], parent.short_str()); }
    }

    // `model` only decides which rows show their welcome text.
    auto welcomes = [&](const std::string& query) {
        // Keyed by name, which works because the three names differ; with duplicates the later row
        // would replace the earlier.
        std::map<std::string, Json> out;
        const auto listed = get("/v1/agents" + query);
        for (const auto& row : listed.json["agents"]) out[row["name"]] = row["welcome"];
        return out;
    };
    EXPECT_EQ(welcomes(""), (std::map<std::string, Json>{{"support", "Hi!"}, {"support#2", "Hello"}, {"supporter", "Yo"}}));
    // All three rows stay listed whatever the query. "supporter" loses its text although it begins
    // with "support", and the partial "supp" matches no row, so the template name must match in
    // full.
    EXPECT_EQ(welcomes("?model=support"),
              (std::map<std::string, Json>{{"support", "Hi!"}, {"support#2", "Hello"}, {"supporter", nullptr}}));
    EXPECT_EQ(welcomes("?model=supp"),
              (std::map<std::string, Json>{{"support", nullptr}, {"support#2", nullptr}, {"supporter", nullptr}}));

    struct Page {
        const char* query;
        std::size_t rows;
    };
    // A limit that is zero, negative, empty, not a number or too large to read means no limit.
    // "%2B2" arrives as "+2" and counts as 2, while a bare "+" in the query is not read as a plus
    // sign, so that limit is dropped. With limit 1 and offset 2 only the third row is left.
    const Page pages[] = {{"?limit=0", 3}, {"?limit=-5", 3}, {"?limit=abc", 3}, {"?limit=", 3},
                          {"?limit=%2B2", 2}, {"?limit=+2", 3}, {"?limit=1&offset=2", 1}, {"?offset=3", 0}, {"?offset=-1", 3},
                          {"?limit=1234567890123456789012345", 3}};
    for (const auto& p : pages) {
        auto r = get(std::string("/v1/agents") + p.query);
        EXPECT_EQ(r.json["agents"].size(), p.rows) << p.query;
        // The total is taken before paging, so it stays 3 even where the page is empty.
        EXPECT_EQ(r.json["total"], 3) << p.query;
    }
}

TEST_F(AgentsApi, CreateDefaultsAndRefusals) {
    templates({corvane::AgentConfig{}});  // unnamed: permits no tools
    corvane::AgentConfig support;
    support.name = "support";
    support.tools = {"lookup"};
    templates({support});

    auto made = post("/v1/agents", R"({"name":"support#x"})", "support");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string pid_text = made.json["pid"];
    // The whole body is compared with the pid spliced in, which pins the key order and rules out
    // extra fields.
    EXPECT_EQ(made.body, R"({"pid":")" + pid_text + R"(","name":"support#x"})");
    const auto pid = corvane::Pid::parse(pid_text).value();
    // The fields are copied into a tuple inside the callback, so nothing refers to the process
    // once with_shared returns. The expected tuple shows the defaults: instructions built from the
    // full name with "#x", and no tools, although the template lists "lookup".
    auto facts = state->kernel->processes().with_shared(pid, [](const corvane::Process& p) {
        return std::make_tuple(p.instructions, p.tools, p.context.max_tokens, p.parent.has_value());
    });
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, std::make_tuple(std::string("You are support#x. Be helpful and concise."),
                                      std::vector<std::string>{}, 32000u, false));

    // An explicit null counts as a missing field and gets the default text. An unknown tool name
    // does not stop the call.
    auto null_instructions = post("/v1/agents", R"({"name":"a","instructions":null,"tools":["nothing-like-it"]})");
    ASSERT_EQ(null_instructions.status, 200);
    auto a = corvane::Pid::parse(null_instructions.json["pid"].get<std::string>()).value();
    EXPECT_EQ(state->kernel->processes().with_shared(a, [](const corvane::Process& p) { return p.instructions; }),
              "You are a. Be helpful and concise.");

    // A well-formed pid that belongs to no process. It is accepted as parent and stored as given,
    // whereas "abcd1234" in the refusals below is not a full pid and gives 400.
    const std::string ghost = corvane::Pid::new_random().hyphenated();
    auto orphan = post("/v1/agents", R"({"name":"b","parent":")" + ghost + R"("})");
    ASSERT_EQ(orphan.status, 200);
    auto b = corvane::Pid::parse(orphan.json["pid"].get<std::string>()).value();
    EXPECT_EQ(state->kernel->processes().with_shared(b, [](const corvane::Process& p) { return p.parent; }).value(),
              corvane::Pid::parse(ghost));

    struct Case {
        const char* who;
        const char* body;
        int status;
        const char* answer;
    };
    // The first case is wrong twice, in its template and in its parent, and answers 403:
    // permission is tested before the parent is read. In the third, "lookup" is permitted, so the
    // error names only "shell".
    const Case refused[] = {
        {"support", R"({"name":"sales","parent":"abcd1234"})", 403,
         R"({"error":"not allowed to create agents for this template"})"},
        {"nobody", R"({"name":"support"})", 403, R"({"error":"not allowed to create agents for this template"})"},
        {"support", R"({"name":"support#1","tools":["lookup","shell"]})", 403,
         R"({"error":"tool not permitted for this template: shell"})"},
        {"admin", R"({"name":"x","parent":"abcd1234"})", 400, R"({"error":"invalid parent pid: abcd1234"})"},
    };
    for (const auto& c : refused) {
        auto r = post("/v1/agents", c.body, c.who);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    EXPECT_EQ(post("/v1/agents", R"({"name":"support#1","tools":["lookup"]})", "support").status, 200);
    // The tool refused to the support operator above is accepted from admin: the template's tool
    // list does not bind an administrator.
    EXPECT_EQ(post("/v1/agents", R"({"name":"support#1","tools":["shell"]})", "admin").status, 200);
    // The body is valid JSON, but a negative number is no token count, hence 422 and not 400.
    EXPECT_EQ(post("/v1/agents", R"({"name":"x","max_context_tokens":-1})").status, 422);
}

TEST_F(AgentsApi, KillReadsEveryIdFormAndCounts) {
    const auto ghost = corvane::Pid::new_random();
    std::string upper = ghost.hyphenated();
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold. Digits and hyphens pass through unchanged.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string simple = ghost.hyphenated();
    std::erase(simple, '-');
    // Six spellings of one id. Each must give the same short form in the error, which shows that
    // they were all read as the same pid and not just refused.
    const std::string forms[] = {ghost.hyphenated(), upper, simple, "{" + ghost.hyphenated() + "}",
                                 "urn:uuid:" + ghost.hyphenated(), "URN:UUID:" + upper};
    for (const auto& form : forms) {
        auto r = call(verb::delete_, "/v1/agents/" + form);
        EXPECT_EQ(r.status, 404) << form;
        EXPECT_EQ(r.body, R"({"error":"process not found: )" + ghost.short_str() + R"("})") << form;
    }
    // The short form seen in listings is not accepted as an id here, nor is a full one with a
    // digit too many. The message repeats the text as sent, since there is no pid to print.
    for (const std::string& bad : {ghost.short_str(), std::string("nope"), ghost.hyphenated() + "0"}) {
        auto r = call(verb::delete_, "/v1/agents/" + bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, R"({"error":"invalid pid: )" + bad + R"("})");
    }

    auto root = spawn_with("support");
    auto c1 = spawn_with("support#c1", std::nullopt, root);
    auto c2 = spawn_with("support#c2", std::nullopt, root);
    // Stands outside the tree under root. It serves the refusal check and later shows that the
    // count of 3 does not include it.
    auto other = spawn_with("sales");
    EXPECT_EQ(call(verb::delete_, "/v1/agents/" + other.hyphenated(), "support").status, 403);
    EXPECT_EQ(call(verb::delete_, "/v1/agents/" + root.hyphenated(), "nobody").body,
              R"({"error":"access denied for this template"})");
    EXPECT_EQ(state_of(other), "ready");

    // Capturing has to start before the call whose log record is counted.
    corvane::log::ScopedCapture logs;
    auto killed = call(verb::delete_, "/v1/agents/" + root.hyphenated(), "support");
    EXPECT_EQ(killed.status, 200);
    // 3 is the root and its two children. Killing the same root again is still a 200 but counts 0,
    // as nothing in the tree is left to end.
    EXPECT_EQ(killed.body, R"({"killed":3,"ok":true})");
    for (const auto& pid : {root, c1, c2}) EXPECT_EQ(state_of(pid), "terminated(9)");
    ASSERT_EQ(logs->count("agent tree killed via API"), 1u);
    EXPECT_EQ(logs->find("agent tree killed via API").at(0).field("count"), "3");
    EXPECT_EQ(call(verb::delete_, "/v1/agents/" + root.hyphenated()).body, R"({"killed":0,"ok":true})");
    // Killed processes stay listed.
    EXPECT_EQ(get("/v1/agents").json["total"], 4);
}

TEST_F(AgentsApi, KillingASessionRootClosesTheSession) {
    // The database must be open before it is added as a listener, and added before the kill, or
    // the session_closed event would have nowhere to go.
    open_event_db();
    corvane::testkit::run(state->kernel->add_listener(state->event_db));
    auto root = spawn_with("support#s1");
    live("s1", "support", root, utc(2026, 3, 1, 0, 0, 0));
    auto killed = call(verb::delete_, "/v1/agents/" + root.hyphenated());
    EXPECT_EQ(killed.body, R"({"killed":1,"ok":true})");
    EXPECT_FALSE(state->kernel->sessions().get("s1"));
    // Run to its end before the table is read, so that the count does not race the write of the
    // event.
    corvane::testkit::run(state->kernel->sync_stores());
    {
        // The lock on the connection lasts until the end of this block, so it is released before
        // the next request runs.
        auto conn = state->event_db->connection()->lock();
        auto n = conn->query_count("SELECT count(*) FROM events WHERE event_type = 'session_closed' AND session_id = 's1'");
        ASSERT_TRUE(n.ok()) << n.error();
        EXPECT_EQ(n.value(), 1);
    }
    // The kill has already removed the session, so there is none left to close.
    EXPECT_EQ(call(verb::delete_, "/v1/sessions/s1").status, 404);
}

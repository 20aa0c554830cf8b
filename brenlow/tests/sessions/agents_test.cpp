// Closing sessions by DELETE (admin) and POST (public), and the public list
// of agent templates.
#include "brenlow/sessions/agents.hpp"

#include <gtest/gtest.h>

#include "brenlow/identity/web_user.hpp"
#include "support/admin_fixture.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"

using namespace brenlow;
using brenlow::testkit::utc;
using corvane::Json;
using listener::http::verb;

namespace {

// Sessions are made by spawning a process and tying it to an id with live; a request then tries to
// close the session, and the kernel is asked whether it and its processes are still there. That
// catches a refusal that closes something anyway. DELETE needs a credential, while POST may come
// without one and is judged by the session's user or by the caller's right to the template. A
// second fixture loads three templates and reads the public list without credentials.
constexpr const char* kNotFound = R"({"error":"session not found"})";
constexpr const char* kDenied = R"({"error":"access denied for this template"})";
constexpr const char* kOk = R"({"ok":true})";

struct SessionClose : testkit::AdminFixture {
    bool is_live(const std::string& id) { return state->kernel->sessions().get(id).has_value(); }
    // A pid the kernel does not know counts as ready, so true is returned only for a known process
    // that has ended.
    bool is_terminated(const corvane::Pid& pid) {
        return state->kernel->process_state(pid).value_or(corvane::ProcessState::ready()).is_terminated();
    }
};

}  // namespace

TEST_F(SessionClose, DeleteTestsTheTemplateOfAnExistingSessionOnly) {
    auto desk = spawn("supportdesk#1");
    auto root = spawn("support#1");
    // The child belongs to no session of its own. It is tied to s-sup only through its parent, so
    // its end shows that closing takes the whole tree.
    corvane::SpawnSpec child_spec;
    child_spec.name = "support#1::helper";
    child_spec.parent = root;
    auto child = corvane::testkit::run(state->kernel->spawn_process(child_spec)).value();
    live("s-desk", "supportdesk", desk, utc(2026, 3, 1, 0, 0, 0));
    live("s-sup", "support", root, utc(2026, 3, 1, 0, 0, 0));

    struct Step {
        const char* who;
        const char* id;
        int status;
        const char* body;
    };
    // "nobody" gets 404 for an unknown id and 403 for an existing one, because without a session
    // there is no template to test. A missing credential is refused with 401, and nullptr means
    // that the body is not compared.
    const Step refused[] = {
        {"support", "s-desk", 403, kDenied},
        {"nobody", "s-sup", 403, kDenied},
        {"nobody", "unknown", 404, kNotFound},
        {"", "s-sup", 401, nullptr},
    };
    for (const auto& s : refused) {
        auto r = call(verb::delete_, std::string("/v1/sessions/") + s.id, s.who);
        EXPECT_EQ(r.status, s.status) << s.who << " " << s.id;
        if (s.body) {
            EXPECT_EQ(r.body, s.body) << s.who << " " << s.id;
        }
    }
    EXPECT_TRUE(is_live("s-desk"));
    EXPECT_TRUE(is_live("s-sup"));

    // Started after the refusals, so the one record expected below belongs to the successful
    // close.
    corvane::log::ScopedCapture logs;
    auto closed = call(verb::delete_, "/v1/sessions/s-sup", "support");
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, kOk);
    EXPECT_EQ(closed.content_type, "application/json");
    EXPECT_FALSE(is_live("s-sup"));
    EXPECT_TRUE(is_terminated(root));
    EXPECT_TRUE(is_terminated(child));
    ASSERT_EQ(logs->find("session closed by client").size(), 1u);
    EXPECT_EQ(logs->find("session closed by client").at(0).field("session_id"), "s-sup");

    // Closing is not repeatable: the second DELETE finds no session. s-desk must outlive both
    // calls, as it is another session.
    auto again = call(verb::delete_, "/v1/sessions/s-sup", "support");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, kNotFound);
    EXPECT_TRUE(is_live("s-desk"));
}

// A session without a user is nobody's to close by its id alone: knowing or
// guessing the id gives a stranger nothing. An administrator or an operator
// of its template closes it, by POST as by DELETE.
TEST_F(SessionClose, PostClosesASessionWithoutAUserForItsOperatorsOnly) {
    constexpr const char* kNoUser = R"({"error":"a session without a user is closed by an administrator"})";
    auto pid = spawn("support#1");
    live("s-widget", "support", pid, utc(2026, 3, 1, 0, 0, 0));
    // The two refusals differ in their reason: a caller without a credential is told who may close
    // it, and a known operator is told that the template is not theirs.
    for (const auto& [who, body] : {std::pair{"", kNoUser}, std::pair{"nobody", kDenied}}) {
        auto refused = call(verb::post, "/v1/sessions/s-widget", who);
        EXPECT_EQ(refused.status, 403) << who;
        EXPECT_EQ(refused.body, body) << who;
    }
    EXPECT_TRUE(is_live("s-widget"));
    EXPECT_FALSE(is_terminated(pid));

    // The reason in the query does not stop the route from matching or the close from succeeding.
    auto first = call(verb::post, "/v1/sessions/s-widget?reason=new-dialog", "support");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, kOk);
    EXPECT_FALSE(is_live("s-widget"));
    EXPECT_TRUE(is_terminated(pid));

    // Sent without a credential and still 404, not 403, since the session is looked up before the
    // caller's rights are weighed.
    auto second = call(verb::post, "/v1/sessions/s-widget", "");
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, kNotFound);

    // A process tree that is already terminated does not stop the close.
    auto killed = spawn("support#2");
    // The session is registered first, then its processes are killed through the kernel. The 200
    // shows that this kill leaves the session in place; had it gone too, the answer would be 404.
    live("s-killed", "support", killed, utc(2026, 3, 1, 0, 0, 0));
    (void)corvane::testkit::run(state->kernel->kill_process_tree(killed));
    EXPECT_EQ(call(verb::post, "/v1/sessions/s-killed", "admin").status, 200);
}

struct TemplateList : testkit::AdminFixture {
    void SetUp() override {
        // support has every listed field set, and sales has only a name so that its row shows what
        // unset fields look like. The order support, sales, ops is not alphabetical, so a sorted
        // list would be noticed.
        corvane::AgentConfig support, sales, ops;
        support.name = "support";
        support.welcome = "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435!";
        support.tools = {"lookup", "search"};
        support.hooks = {"guard"};
        support.model = "fast";
        sales.name = "sales";
        ops.name = "ops";
        ops.tools = {"shell"};
        templates({support, sales, ops});
    }
    // Unlike a set comparison this keeps the order of the answer, which the paging cases rely on.
    static std::vector<std::string> names(const Json& body) {
        std::vector<std::string> out;
        for (const auto& t : body["templates"]) out.push_back(t["name"].get<std::string>());
        return out;
    }
};

TEST_F(TemplateList, FilterPagingAndRows) {
    struct Case {
        const char* query;
        std::vector<std::string> names;
        int total;
    };
    // An empty model is a filter that matches nothing, not a missing filter, and letter case
    // counts. The total is taken after the filter but before paging: limit 1 with offset 1 returns
    // only sales, yet the total is 3. A zero limit and a negative offset are ignored, as is an
    // unknown parameter.
    const Case cases[] = {
        {"", {"support", "sales", "ops"}, 3},
        {"?model=support", {"support"}, 1},
        {"?model=Support", {}, 0},
        {"?model=", {}, 0},
        {"?model=missing", {}, 0},
        {"?limit=1&offset=1", {"sales"}, 3},
        {"?offset=5", {}, 3},
        {"?limit=0&offset=-1", {"support", "sales", "ops"}, 3},
        {"?other=1", {"support", "sales", "ops"}, 3},
    };
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/templates") + c.query, "");  // public: no credentials
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(names(r.json), c.names) << c.query;
        EXPECT_EQ(r.json["total"], c.total) << c.query;
    }

    auto all = get("/v1/templates", "");
    EXPECT_EQ(all.content_type, "application/json");
    EXPECT_EQ(all.json["templates"][0].dump(),
              R"({"name":"support","welcome":"Здравствуйте!","tools":["lookup","search"],"hooks":["guard"],"model":"fast"})");
    // Unset fields are not treated alike: welcome is written as null, the lists as empty, and
    // model is left out.
    EXPECT_EQ(all.json["templates"][1].dump(), R"({"name":"sales","welcome":null,"tools":[],"hooks":[]})");
    // The byte FF never occurs in valid UTF-8. Here it is refused and not replaced.
    EXPECT_EQ(get("/v1/templates?model=%FF", "").status, 400);
}

TEST_F(TemplateList, NoTemplates) {
    // Replaces the three templates loaded by SetUp, so the list is empty but still a 200.
    templates({});
    auto r = get("/v1/templates", "");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"templates":[],"total":0})");
}

// Knowing a signed user's session id is not enough to close it: the request
// must prove that user (header or beacon body) or carry an admin credential.
TEST_F(SessionClose, PostClosesASignedUsersSessionOnlyForThatUser) {
    const std::string secret = "web-secret";
    // The tokens below are signed with this same secret; with another one, even alice's own token
    // would be refused.
    state->web_user_secret = secret;
    const std::string alice = identity::sign_user_token(secret, "alice");
    const std::string bob = identity::sign_user_token(secret, "bob");
    struct Attempt {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
    };
    // An unusable body, whether not JSON, of the wrong type or with a forged token, counts as no
    // proof and gives 403, not a parse error. When header and body disagree, the header decides:
    // bob's valid token there is refused even with alice's in the body.
    const Attempt attempts[] = {
        {"nothing", {}, "", 403},
        {"another user's token", {{"x-user-token", bob}}, "", 403},
        {"an unsigned id", {{"x-user-id", "alice"}}, "", 403},
        {"another user's token in the body", {}, Json{{"user_token", bob}}.dump(), 403},
        {"a forged token in the body", {}, Json{{"user_token", "alice.00"}}.dump(), 403},
        {"a body that is no JSON", {}, "user_token=" + alice, 403},
        {"a token of the wrong type", {}, R"({"user_token":7})", 403},
        {"an operator without the template", {{"authorization", "Bearer secret-nobody"}}, "", 403},
        {"the user's token", {{"x-user-token", alice}}, "", 200},
        {"the user's token in the beacon body", {}, Json{{"user_token", alice}}.dump(), 200},
        {"the header wins over the body", {{"x-user-token", bob}}, Json{{"user_token", alice}}.dump(), 403},
        {"an operator of the template", {{"authorization", "Bearer secret-support"}}, "", 200},
        {"an admin", {{"authorization", "Bearer secret-admin"}}, "", 200},
    };
    int n = 0;
    for (const auto& a : attempts) {
        // Every attempt gets a session and process of its own, because a successful close would
        // leave the next attempt nothing to close. The counter is raised here and reused for the
        // process name, so the first pair is s-alice-1 and support#1.
        const std::string id = "s-alice-" + std::to_string(++n);
        auto pid = spawn("support#" + std::to_string(n));
        live(id, "support", pid, utc(2026, 3, 1, 0, 0, 0), std::nullopt, "alice");
        listener::HttpRequest req{verb::post, "/v1/sessions/" + id, 11};
        for (const auto& [k, v] : a.headers) req.set(k, v);
        req.body() = a.body;
        // Sets Content-Length from the body, so it has to follow the line that fills it.
        req.prepare_payload();
        auto r = send(std::move(req));
        EXPECT_EQ(r.status, a.status) << a.name;
        // The session itself must agree with the status: gone after a 200, still live after
        // anything else.
        EXPECT_EQ(is_live(id), a.status != 200) << a.name;
        if (a.status == 403) {
            // The same text for every refused attempt, so the answer does not tell which proof
            // failed.
            EXPECT_EQ(r.body, R"({"error":"session belongs to another user"})") << a.name;
            EXPECT_FALSE(is_terminated(pid)) << a.name;
        }
    }

    // A session without a user does not close by id alone, nor for a
    // signed user who did not make it.
    auto pid = spawn("support#anon");
    // Without the last argument used above, the session has no user, and alice's token, though
    // correctly signed, matches nobody.
    live("s-anon", "support", pid, utc(2026, 3, 1, 0, 0, 0));
    EXPECT_EQ(call(verb::post, "/v1/sessions/s-anon", "").status, 403);
    listener::HttpRequest signed_close{verb::post, "/v1/sessions/s-anon", 11};
    signed_close.set("x-user-token", alice);
    signed_close.prepare_payload();
    EXPECT_EQ(send(std::move(signed_close)).status, 403);
    EXPECT_TRUE(is_live("s-anon"));
}

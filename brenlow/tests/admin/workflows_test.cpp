// The workflow API through the router, over the real engine registry and its
// DuckDB run store; runs are started by a service that records what it is
// asked.
#include <gtest/gtest.h>

#include "brenlow/admin/workflows.hpp"
#include "brenlow/workflow/engine.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/platform/env.hpp"
#include "support/admin_fixture.hpp"

using namespace brenlow;
using corvane::Json;
using listener::http::verb;

namespace {

// Knows the engine's workflows; held by the kernel, which the engine holds.
class RecordingWorkflows : public corvane::WorkflowService {
public:
    explicit RecordingWorkflows(std::weak_ptr<const workflow::WorkflowEngine> engine) : engine_(std::move(engine)) {}
    // The call is recorded before the name is looked up, so a start that ends in the
    // unknown-workflow error adds to calls as well. The tests use this to tell a refusal by the
    // router, which leaves calls alone, from one by the service. The parameters are taken by
    // value, so the coroutine owns them while it runs.
    boost::asio::awaitable<corvane::Result<std::string, std::string>> start_run(std::string name, std::string trigger,
                                                                                Json input) override {
        calls.push_back(name + "|" + trigger + "|" + input.dump());
        auto engine = engine_.lock();
        // The lock yields null once the engine is gone; that case is answered like an unknown name
        // instead of being dereferenced.
        if (!engine || !engine->find_workflow(name)) co_return corvane::Err{"unknown workflow '" + name + "'"};
        // The id is numbered by the calls so far, this one included: eleven zeros and 1 for the
        // first. The last group has the twelve digits of a UUID up to the ninth call; a tenth
        // would make it thirteen.
        co_return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(calls.size());
    }
    // One name|trigger|input entry per call, in order of arrival, with the input in its compact
    // dump, for example digest|api|{"day":1}.
    std::vector<std::string> calls;

private:
    // Weak because the engine holds the kernel and the kernel holds this service: a shared pointer
    // would close the ring, and reference counting would then free none of the three.
    std::weak_ptr<const workflow::WorkflowEngine> engine_;
};

// The extra text is pasted after the empty step list as top-level YAML, so it must start at the
// first column. Reading goes through the real spec reader, not through fields set by hand.
brenlow::workflow::WorkflowSpec spec(const std::string& name, const std::string& extra = "") {
    return brenlow::workflow::read_workflow_spec("name: " + name + "\nsteps: []\n" + extra).value();
}

// A run still in progress: finish time, error and steps stay at their defaults, and a test that
// needs them sets them before inserting the run. The start time decides the place in the listing,
// which shows the newest first.
workflow::WorkflowRun run_row(const std::string& id, const std::string& name, const std::string& started_at) {
    workflow::WorkflowRun run;
    run.id = id;
    run.name = name;
    run.trigger = "api";
    run.status = "running";
    run.started_at = started_at;
    return run;
}

// The three pointers start out null, and each test decides with wire how much is there; some send
// requests without it, or before it, to see the unwired answers. Since insert goes through the
// store, it may be called only after wire.
struct WorkflowApi : testkit::AdminFixture {
    std::shared_ptr<workflow::WorkflowStore> store;
    std::shared_ptr<workflow::WorkflowEngine> engine;
    std::shared_ptr<RecordingWorkflows> service;

    // The engine and its store in the server state; `with_service` also
    // makes the recording service the kernel's.
    void wire(bool with_service = true) {
        // An ASSERT leaves only the function it stands in. After a failed open the test body would
        // go on with a null store, so the first failure reported is the one to read.
        auto opened = workflow::WorkflowStore::open(dir.file("logs/workflows.db"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        store = opened.value();
        engine = workflow::WorkflowEngine::create(state->kernel, store);
        // The specs cover the permission and trigger rules: untagged has no template list while
        // empty has one without entries, mixed needs two templates, and Zeta names one twice and
        // has a capital that shows in the sort order. The webhook of hook names the variable
        // holding its token, that of openhook names none, and cronly has a trigger that is not a
        // webhook.
        engine->set_workflows({
            spec("digest", "templates: [support]\n"),
            spec("mixed", "templates: [support, sales]\n"),
            spec("untagged"),
            spec("empty", "templates: []\n"),
            spec("Zeta", "templates: [support, support]\n"),
            spec("hook", "triggers: {webhook: {token_env: WF_HOOK_TOKEN}}\n"),
            spec("openhook", "triggers: {webhook: {}}\n"),
            spec("cronly", "triggers: {cron: [{schedule: '0 * * * * *'}]}\n"),
        });
        state->workflows = engine;
        // Without the service, stored runs can still be read but none can be started; the tests of
        // the 503 answers and of single runs use this half-wired state.
        if (with_service) {
            service = std::make_shared<RecordingWorkflows>(engine);
            state->kernel->set_workflow_service(service);
        }
    }
    void insert(const workflow::WorkflowRun& run) { ASSERT_TRUE(store->upsert_run(run).ok()); }

    // With an empty who the tests expect 401, unless the server runs without admin tokens.
    Reply start(const std::string& name, const std::string& body = "{}", const std::string& who = "admin") {
        return post("/v1/workflows/" + name + "/run", body, who);
    }
    // A webhook request with the given Authorization value (none when absent).
    Reply hook(const std::string& name, std::optional<std::string> authorization, const std::string& body = "{}") {
        // Built by hand so that the Authorization value goes out just as a case gives it: wrong
        // scheme, no token, odd bytes, or no header at all.
        listener::HttpRequest req{verb::post, "/v1/workflows/" + name + "/webhook", 11};
        if (authorization) req.set(listener::http::field::authorization, *authorization);
        req.set(listener::http::field::content_type, "application/json");
        req.body() = body;
        // Must follow the body, because the Content-Length is worked out from the body as it is at
        // this moment.
        req.prepare_payload();
        return send(std::move(req));
    }
    // Keeps the order of the reply, so a comparison checks sorting and paging as well as the
    // selection.
    std::vector<std::string> run_ids(const Reply& r) {
        std::vector<std::string> ids;
        for (const auto& run : r.json["runs"]) ids.push_back(run["id"].get<std::string>());
        return ids;
    }
};

// Compared as whole bodies, so the key order counts too. Refused starts carry ok next to error,
// while refused reads of a single run, checked further down, carry error alone.
const std::string kUnwired = R"({"error":"workflow service not wired","ok":false})";
const std::string kNotPermitted = R"({"error":"workflow not permitted","ok":false})";

TEST(WorkflowPermission, TemplatesMustAllBeThePrincipals) {
    using Templates = std::optional<std::vector<std::string>>;
    const server::Principal admin{"admin", std::nullopt};
    // A principal without a list, like admin above, is unrestricted; one with a list is held to
    // it, and the empty list below permits nothing.
    const server::Principal support{"support", std::vector<std::string>{"support", "sales"}};
    const server::Principal none{"nobody", std::vector<std::string>{}};
    struct Case {
        const server::Principal* principal;
        Templates templates;
        bool permitted;
    };
    // For a restricted principal the workflow must name at least one template, and each one named
    // must be in the principal's list. So sales, support, sales passes, as repeats do no harm,
    // while support, other fails on its second entry. A bare all-of check would let an empty list
    // through, because nothing in it fails; the table demands false there. Case counts, so Support
    // is refused.
    const Case cases[] = {
        {&admin, std::nullopt, true},
        {&admin, std::vector<std::string>{}, true},
        {&admin, std::vector<std::string>{"other"}, true},
        {&support, std::vector<std::string>{"support"}, true},
        {&support, std::vector<std::string>{"sales", "support", "sales"}, true},
        {&support, std::vector<std::string>{"support", "other"}, false},
        {&support, std::vector<std::string>{"Support"}, false},
        {&support, std::vector<std::string>{}, false},
        {&support, std::nullopt, false},
        {&none, std::vector<std::string>{"support"}, false},
        {&none, std::vector<std::string>{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admin::permits_workflow(*c.principal, c.templates), c.permitted)
            << c.principal->name << " " << (c.templates ? Json(*c.templates).dump() : "absent");
}

// The rows with missing show the order of the checks: support gets 403, the same answer as for a
// workflow it may not run, while admin passes the permission check and gets the service's own
// error as a 400. Support is refused mixed because that workflow also needs sales.
TEST_F(WorkflowApi, RunStartsWithTheBodyAsInputForPermittedCallers) {
    wire();
    struct Case {
        std::string who;
        std::string name;
        int status;
        std::string body;
    };
    const std::string first_id = R"({"id":"00000000-0000-4000-8000-000000000001","ok":true})";
    // An empty body means that only the status is compared. The id is checked in the first row
    // alone, which has to stay first because the service numbers its ids by call.
    const Case cases[] = {
        {"admin", "digest", 200, first_id},
        {"support", "digest", 200, ""},
        {"support", "Zeta", 200, ""},
        {"admin", "untagged", 200, ""},
        {"support", "mixed", 403, kNotPermitted},
        {"support", "untagged", 403, kNotPermitted},
        {"support", "empty", 403, kNotPermitted},
        {"support", "missing", 403, kNotPermitted},
        {"nobody", "digest", 403, kNotPermitted},
        {"admin", "missing", 400, R"({"error":"unknown workflow 'missing'","ok":false})"},
        {"", "digest", 401, ""},
    };
    // Four rows end in 200 and one in 400, so five calls are expected at the end; the 400 counts
    // because the service had already recorded the call.
    std::size_t started = 0;
    for (const auto& c : cases) {
        const auto before = service->calls.size();
        auto r = start(c.name, R"({"day":1})", c.who);
        EXPECT_EQ(r.status, c.status) << c.who << " " << c.name << " " << r.body;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.who << " " << c.name;
        }
        if (c.status == 200 || c.status == 400) {
            ++started;
            // Has to be an ASSERT: back() on an empty vector is undefined, so the test must stop
            // here if nothing was recorded.
            ASSERT_EQ(service->calls.size(), before + 1);
            EXPECT_EQ(service->calls.back(), c.name + R"(|api|{"day":1})");
        } else {
            EXPECT_EQ(service->calls.size(), before) << c.who << " " << c.name;
        }
        if (c.status == 200) {
            EXPECT_EQ(r.content_type, "application/json");
        }
    }
    EXPECT_EQ(service->calls.size(), started);
}

TEST_F(WorkflowApi, OpenModeAnswersThisMachineOnly) {
    wire();
    insert(run_row("r1", "digest", "2026-03-01T10:00:00+00:00"));
    // Without a token list a caller on this machine needs no token and is not held to templates:
    // mixed, which support may not start, answers 200. The same requests from the outside address
    // set below get 401.
    state->admin_tokens = std::nullopt;
    EXPECT_EQ(start("mixed", "{}", "").status, 200);
    EXPECT_EQ(get("/v1/workflows", "").json["total"], 1);
    EXPECT_EQ(get("/v1/workflows/runs/r1", "").status, 200);
    peer = "192.0.2.7";
    for (const auto& r : {start("mixed", "{}", ""), get("/v1/workflows", ""), get("/v1/workflows/runs/r1", ""),
                          get("/v1/workflows/runs/r1/events", "")})
        EXPECT_EQ(r.status, 401);
    // The one call is the local start; the start from the other address was refused before it got
    // to the service.
    EXPECT_EQ(service->calls.size(), 1u);
}

TEST_F(WorkflowApi, RunInputIsTheBodyUnchanged) {
    wire();
    // One body for each kind of JSON value, so null and false must not be taken for a missing
    // body. The expected text is the body parsed and dumped again, which evens out any difference
    // in white space.
    for (const std::string body : {"{}", "null", "[1,2]", R"("text")", "3.5", "false"}) {
        auto r = start("digest", body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(service->calls.back(), "digest|api|" + Json::parse(body).dump());
    }
    const auto calls = service->calls.size();
    // No body, a body that is not JSON, a body without the JSON content type:
    // refused before anything else, nothing started.
    listener::HttpRequest bare{verb::post, "/v1/workflows/digest/run", 11};
    // The admin's token is sent so that the 4xx is owed to the body and not to a missing login.
    bare.set(listener::http::field::authorization, "Bearer secret-admin");
    bare.prepare_payload();
    // Dividing by 100 leaves the class of the status, so 400 and 415 would both give 4: the
    // refusal is fixed here, not its exact code.
    EXPECT_EQ(send(bare).status / 100, 4);
    EXPECT_EQ(start("digest", "{not json").status / 100, 4);
    listener::HttpRequest text{verb::post, "/v1/workflows/digest/run", 11};
    text.set(listener::http::field::authorization, "Bearer secret-admin");
    text.set(listener::http::field::content_type, "text/plain");
    text.body() = "{}";
    text.prepare_payload();
    EXPECT_EQ(send(text).status / 100, 4);
    EXPECT_EQ(service->calls.size(), calls);
}

TEST_F(WorkflowApi, WithoutAWorkflowServiceStartsAnswer503First) {
    // No engine at all, then an engine whose runs nobody starts.
    for (bool engine_only : {false, true}) {
        // The pass without an engine has to come first, since nothing in the fixture takes back
        // what wire has set.
        if (engine_only) wire(false);
        // With a service in place nobody would get 403 here, and the webhook of cronly below would
        // get 404. Both get 503, so the service is checked before the permission and before the
        // workflow's triggers.
        for (const std::string who : {"admin", "nobody"}) {
            auto r = start("digest", "{}", who);
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.body, kUnwired);
        }
        auto h = hook("cronly", std::nullopt);
        EXPECT_EQ(h.status, 503);
        EXPECT_EQ(h.body, kUnwired);
    }
}

TEST_F(WorkflowApi, WebhookTokenForms) {
    wire();
    corvane::platform::ScopedEnv env;
    // Set after wire has read the specs, and changed again below with effect: the spec holds only
    // the variable's name, and the value is looked up when a request comes in.
    env.set("WF_HOOK_TOKEN", "tok-123");
    struct Case {
        std::optional<std::string> authorization;
        int status;
    };
    // The value must be the word Bearer in this very case, one space, and the whole token. A
    // second space counts as part of the token and spoils it, and a token one character short or
    // long fails like a wrong one.
    const Case cases[] = {
        {"Bearer tok-123", 200},
        {"bearer tok-123", 401},
        {"BEARER tok-123", 401},
        {"Bearer  tok-123", 401},
        {"Bearer tok-12", 401},
        {"Bearer tok-1234", 401},
        {"Bearer ", 401},
        {"Bearer", 401},
        {"Basic tok-123", 401},
        {"Bearer tok-123\x7f", 401},
        {std::nullopt, 401},
    };
    for (const auto& c : cases) {
        const auto before = service->calls.size();
        auto r = hook("hook", c.authorization, R"({"event":"push"})");
        EXPECT_EQ(r.status, c.status) << c.authorization.value_or("(none)");
        if (c.status == 200) {
            EXPECT_EQ(r.body, R"({"id":"00000000-0000-4000-8000-000000000001","ok":true})");
            ASSERT_EQ(service->calls.size(), before + 1);
            EXPECT_EQ(service->calls.back(), R"(hook|webhook|{"event":"push"})");
        } else {
            // Each refusal has the same body, so the reply does not tell a wrong scheme from a
            // wrong token.
            EXPECT_EQ(r.body, R"({"error":"unauthorized","ok":false})");
            EXPECT_EQ(service->calls.size(), before);
        }
    }
    // White space around a header value is not part of it (HTTP drops it
    // when it reads the header), so a token ending in a space never matches.
    EXPECT_EQ(hook("hook", " Bearer tok-123 ").status, 200);
    env.set("WF_HOOK_TOKEN", "tok-123 ");
    EXPECT_EQ(hook("hook", "Bearer tok-123 ").status, 401);
    // Put back because the checks from the other machine need a token that can match.
    env.set("WF_HOOK_TOKEN", "tok-123");
    // Also from another machine, the token is what counts.
    peer = "192.0.2.7";
    EXPECT_EQ(hook("hook", "Bearer tok-123").status, 200);
    EXPECT_EQ(hook("hook", std::nullopt).status, 401);
}

TEST_F(WorkflowApi, WebhookTokenWithBytesOutsideVisibleAscii) {
    wire();
    corvane::platform::ScopedEnv env;
    // Header and variable hold the same bytes, the UTF-8 form of one accented letter, and the
    // answer is still 401: a token with bytes beyond ASCII cannot be matched.
    env.set("WF_HOOK_TOKEN", "tok-\xc3\xa9");
    EXPECT_EQ(hook("hook", "Bearer tok-\xc3\xa9").status, 401);
    // A tab is admitted in the header; it is part of the token then.
    env.set("WF_HOOK_TOKEN", "tok\t1");
    EXPECT_EQ(hook("hook", "Bearer tok\t1").status, 200);
}

TEST_F(WorkflowApi, WebhookWithAnUnsetOrEmptyTokenVariableRefusesEveryone) {
    wire();
    corvane::platform::ScopedEnv env;
    // Cleared explicitly, as the environment the tests run in might have it. A webhook that names
    // a variable without a value refuses callers; one that names no variable, in the next test,
    // admits them.
    env.unset("WF_HOOK_TOKEN");
    for (const auto& header : std::vector<std::optional<std::string>>{std::nullopt, "Bearer ", "Bearer x"})
        EXPECT_EQ(hook("hook", header).status, 401) << header.value_or("(none)");
    env.set("WF_HOOK_TOKEN", "");
    EXPECT_EQ(hook("hook", "Bearer ").status, 401);
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(WorkflowApi, WebhookWithoutATokenVariableIsOpen) {
    wire();
    // Both address families, on this machine and outside it, must be admitted. An Authorization
    // header is not needed and, when sent, not held against the caller.
    for (const std::string address : {"127.0.0.1", "::1", "192.0.2.7", "2001:db8::1"}) {
        peer = address;
        auto r = hook("openhook", std::nullopt, "null");
        EXPECT_EQ(r.status, 200) << address;
        EXPECT_EQ(service->calls.back(), "openhook|webhook|null");
        r = hook("openhook", "Bearer anything", "{}");
        EXPECT_EQ(r.status, 200) << address;
    }
    // Four addresses with two requests each.
    EXPECT_EQ(service->calls.size(), 8u);
}

TEST_F(WorkflowApi, WebhookNeedsAWebhookTrigger) {
    wire();
    corvane::platform::ScopedEnv env;
    // The right token is set and sent, so the 404 is owed to the missing webhook. A cron trigger
    // does not count as one, and an unknown workflow gets the same answer as a known one without a
    // webhook.
    env.set("WF_HOOK_TOKEN", "tok-123");
    for (const std::string name : {"cronly", "digest", "missing"}) {
        for (const auto& header : std::vector<std::optional<std::string>>{std::nullopt, "Bearer tok-123"}) {
            auto r = hook(name, header);
            EXPECT_EQ(r.status, 404) << name;
            EXPECT_EQ(r.body, R"({"error":"no webhook configured","ok":false})");
        }
    }
    EXPECT_TRUE(service->calls.empty());
}

// The workflow and the token are checked before the body is read: a body
// that does not read at all still gives 404 for a workflow without a webhook
// and 401 without the token; only an admitted caller hears of its body.
TEST_F(WorkflowApi, WebhookChecksTargetAndTokenBeforeTheBody) {
    wire();
    corvane::platform::ScopedEnv env;
    env.set("WF_HOOK_TOKEN", "tok-123");
    struct Case {
        std::string name;
        std::optional<std::string> authorization;
        std::string body;
        int status;
    };
    // The rows follow the order of the checks: target, token, body. Each has a body that does not
    // parse, so a 404 or 401 can only come from a check made before parsing; with the right token
    // the same body gives 400.
    const Case cases[] = {
        {"missing", std::nullopt, "{", 404},
        {"cronly", "Bearer tok-123", "{\"a\":", 404},
        {"hook", std::nullopt, "{", 401},
        {"hook", "Bearer wrong", "not json", 401},
        {"hook", "Bearer tok-123", "{", 400},
        {"hook", "Bearer tok-123", "not json", 400},
    };
    for (const auto& c : cases) {
        auto r = hook(c.name, c.authorization, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << " " << c.body;
    }
    // Nor is the content type looked at before the token.
    listener::HttpRequest plain{verb::post, "/v1/workflows/hook/webhook", 11};
    plain.set(listener::http::field::content_type, "text/plain");
    plain.body() = "{}";
    plain.prepare_payload();
    EXPECT_EQ(send(std::move(plain)).status, 401);
    // Holds for the two callers with the right token as well: a body that does not parse starts
    // nothing.
    EXPECT_TRUE(service->calls.empty());
}

// Where starting a run or reading a single one answers 503 without an engine, the listing answers
// with empty lists, and does so for restricted callers too.
TEST_F(WorkflowApi, ListingWithoutAnEngineIsEmpty) {
    for (const std::string who : {"admin", "support", "nobody"})
        EXPECT_EQ(get("/v1/workflows", who).body, R"({"runs":[],"total":0,"workflows":[]})");
}

TEST_F(WorkflowApi, ListingShowsVisibleWorkflowsAndTheirRuns) {
    wire();
    // Inserted out of time order, with r1 and r0 sharing a start time. The run r4 belongs to a
    // workflow the engine does not have, so there is no template list to permit it by: admin sees
    // it, support does not.
    insert(run_row("r1", "digest", "2026-03-01T10:00:00+00:00"));
    insert(run_row("r2", "untagged", "2026-03-01T10:00:02+00:00"));
    insert(run_row("r3", "Zeta", "2026-03-01T10:00:01+00:00"));
    insert(run_row("r4", "removed", "2026-03-01T10:00:03+00:00"));
    insert(run_row("r0", "digest", "2026-03-01T10:00:00+00:00"));

    // Sorted by bytes, which puts the capital of Zeta before the small letters.
    const std::vector<std::string> all = {"Zeta", "cronly", "digest", "empty", "hook", "mixed", "openhook", "untagged"};
    struct Case {
        std::string who;
        std::string query;
        std::vector<std::string> workflows;
        std::vector<std::string> runs;
        std::uint64_t total;
    };
    // The total counts the runs that match before paging, so an offset of 9 gives no runs but
    // still 5. %2B2 decodes to +2 and reads as 2; with offset 1 it skips r4 and gives r2 and r3.
    // An offset that is no number counts as 0. A name that support may not see is ignored, not
    // answered with an empty list: it gets its three visible runs, as without a filter.
    const Case cases[] = {
        {"admin", "", all, {"r4", "r2", "r3", "r1", "r0"}, 5},
        {"admin", "?name=digest", all, {"r1", "r0"}, 2},
        {"admin", "?name=removed", all, {"r4"}, 1},
        {"admin", "?name=nothing", all, {}, 0},
        {"admin", "?name=", all, {}, 0},
        {"admin", "?runs=2", all, {"r4", "r2"}, 5},
        {"admin", "?runs=%2B2&offset=1", all, {"r2", "r3"}, 5},
        {"admin", "?offset=9", all, {}, 5},
        {"admin", "?offset=x", all, {"r4", "r2", "r3", "r1", "r0"}, 5},
        {"support", "", {"Zeta", "digest"}, {"r3", "r1", "r0"}, 3},
        {"support", "?name=Zeta", {"Zeta", "digest"}, {"r3"}, 1},
        {"support", "?name=untagged", {"Zeta", "digest"}, {"r3", "r1", "r0"}, 3},
        {"support", "?name=removed", {"Zeta", "digest"}, {"r3", "r1", "r0"}, 3},
        {"nobody", "", {}, {}, 0},
        {"nobody", "?name=digest", {}, {}, 0},
    };
    for (const auto& c : cases) {
        auto r = get("/v1/workflows" + c.query, c.who);
        ASSERT_EQ(r.status, 200) << c.who << c.query << " " << r.body;
        EXPECT_EQ(r.json["workflows"].get<std::vector<std::string>>(), c.workflows) << c.who << c.query;
        EXPECT_EQ(run_ids(r), c.runs) << c.who << c.query;
        EXPECT_EQ(r.json["total"].get<std::uint64_t>(), c.total) << c.who << c.query;
    }
    EXPECT_EQ(get("/v1/workflows", "nobody").body, R"({"runs":[],"total":0,"workflows":[]})");
    EXPECT_EQ(get("/v1/workflows", "").status, 401);
}

TEST_F(WorkflowApi, ListingRunsHaveSortedKeysAndTheOneRunItsFieldOrder) {
    wire();
    auto run = run_row("r1", "digest", "2026-03-01T10:00:00+00:00");
    run.status = "error";
    run.finished_at = "2026-03-01T10:00:05+00:00";
    run.error = "step 'b' failed";
    corvane::config::WorkflowStepStatus step;
    step.id = "a";
    step.status = "success";
    // Written with z before a and y before b. Both replies show the keys sorted, so inside a
    // step's output the order of writing is lost even where the run itself keeps its field order.
    step.output = Json::parse(R"({"z":1,"a":[{"y":2,"b":3}]})");
    step.retries = 2;
    step.started_at = "2026-03-01T10:00:01+00:00";
    run.steps.push_back(step);
    // Sets only what a started step has; the replies must still list the other fields, as null or,
    // for retries, 0.
    corvane::config::WorkflowStepStatus open_step;
    open_step.id = "b";
    open_step.status = "running";
    open_step.started_at = "2026-03-01T10:00:02+00:00";
    run.steps.push_back(open_step);
    insert(run);

    // The name filter narrows the runs only; the list of workflows stays complete.
    EXPECT_EQ(get("/v1/workflows?name=digest").body,
              R"({"runs":[{"error":"step 'b' failed","finished_at":"2026-03-01T10:00:05+00:00","id":"r1",)"
              R"("name":"digest","started_at":"2026-03-01T10:00:00+00:00","status":"error","steps":[)"
              R"({"error":null,"finished_at":null,"id":"a","output":{"a":[{"b":3,"y":2}],"z":1},"retries":2,)"
              R"("started_at":"2026-03-01T10:00:01+00:00","status":"success"},)"
              R"({"error":null,"finished_at":null,"id":"b","output":null,"retries":0,)"
              R"("started_at":"2026-03-01T10:00:02+00:00","status":"running"}],"trigger":"api"}],)"
              R"("total":1,"workflows":["Zeta","cronly","digest","empty","hook","mixed","openhook","untagged"]})");
    auto one = get("/v1/workflows/runs/r1", "support");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.content_type, "application/json");
    EXPECT_EQ(one.body,
              R"({"id":"r1","name":"digest","trigger":"api","status":"error",)"
              R"("started_at":"2026-03-01T10:00:00+00:00","finished_at":"2026-03-01T10:00:05+00:00",)"
              R"("error":"step 'b' failed","steps":[)"
              R"({"id":"a","status":"success","output":{"a":[{"b":3,"y":2}],"z":1},"error":null,"retries":2,)"
              R"("started_at":"2026-03-01T10:00:01+00:00","finished_at":null},)"
              R"({"id":"b","status":"running","output":null,"error":null,"retries":0,)"
              R"("started_at":"2026-03-01T10:00:02+00:00","finished_at":null}]})");
}

TEST_F(WorkflowApi, ListingPageSizeReadsLikeThePageLimit) {
    wire();
    {
        auto conn = corvane::duckdb::open_store_connection(dir.file("logs/workflows.db")).value();
        auto done = corvane::duckdb::locked(*conn, [](corvane::duckdb::Connection& c) {
            // Filled by one statement instead of 1005 inserts. The runs start a second apart, so
            // no two tie: i = 1004 gives minute 16, second 44, the newest. The count lies above
            // the largest page of 1000, or the cap could not be seen.
            return c.execute(
                "INSERT INTO workflow_runs (id, name, trigger, started_at, status, steps) "
                "SELECT printf('r%04d', i), 'digest', 'api', "
                "printf('2026-03-01T10:%02d:%02d+00:00', i // 60, i % 60), 'success', '[]' FROM range(1005) t(i)");
        });
        ASSERT_TRUE(done) << done.error();
    }
    struct Case {
        std::string runs;
        std::size_t size;
    };
    // A missing, empty, zero, negative or unreadable size falls back to 100, and one above 1000 is
    // cut to 1000.
    const Case cases[] = {{"", 100}, {"=", 100}, {"=0", 100}, {"=abc", 100}, {"=-1", 100},
                          {"=%2B7", 7}, {"=7", 7}, {"=5000", 1000}, {"=1000", 1000}};
    for (const auto& c : cases) {
        // The case holds what follows the parameter's name, so = stands for a size given but
        // empty, and an empty case for no parameter at all.
        const std::string query = c.runs.empty() ? "" : "?runs" + c.runs;
        auto r = get("/v1/workflows" + query);
        ASSERT_EQ(r.status, 200) << query;
        EXPECT_EQ(r.json["runs"].size(), c.size) << query;
        EXPECT_EQ(r.json["total"], 1005) << query;
    }
    EXPECT_EQ(run_ids(get("/v1/workflows?runs=2")), (std::vector<std::string>{"r1004", "r1003"}));
}

TEST_F(WorkflowApi, OneRunChecks) {
    // Asked before wire, so there is no engine. These bodies lack the ok field that a refused
    // start carries.
    for (const std::string path : {"/v1/workflows/runs/r1", "/v1/workflows/runs/r1/events"}) {
        auto unwired = get(path);
        EXPECT_EQ(unwired.status, 503);
        EXPECT_EQ(unwired.body, R"({"error":"workflow service not wired"})");
    }
    // Reading needs the engine but not the service that starts runs.
    wire(false);
    insert(run_row("r1", "digest", "2026-03-01T10:00:00+00:00"));
    insert(run_row("r2", "removed", "2026-03-01T10:00:00+00:00"));
    insert(run_row("r3", "untagged", "2026-03-01T10:00:00+00:00"));
    struct Case {
        std::string who;
        std::string id;
        int status;
        std::string error;
    };
    // The path names only the run, so the workflow to check comes from the stored run. That is why
    // nobody gets 404 for an unknown id but 403 for r1. A run whose workflow is gone is open to
    // admin alone.
    const Case cases[] = {
        {"admin", "r1", 200, ""},
        {"support", "r1", 200, ""},
        {"admin", "r2", 200, ""},
        {"support", "r2", 403, "workflow not permitted"},
        {"support", "r3", 403, "workflow not permitted"},
        {"nobody", "r1", 403, "workflow not permitted"},
        {"admin", "nothing", 404, "not found"},
        {"nobody", "nothing", 404, "not found"},
        {"", "r1", 401, ""},
    };
    for (const auto& c : cases) {
        for (const std::string suffix : {"", "/events"}) {
            auto r = get("/v1/workflows/runs/" + c.id + suffix, c.who);
            EXPECT_EQ(r.status, c.status) << c.who << " " << c.id << suffix;
            if (!c.error.empty()) {
                EXPECT_EQ(r.body, R"({"error":")" + c.error + "\"}") << c.who << " " << c.id << suffix;
            }
        }
    }
}

TEST_F(WorkflowApi, RunEventsComeFromTheEventDatabase) {
    wire(false);
    insert(run_row("r1", "digest", "2026-03-01T10:00:00+00:00"));
    // Without an event database the trail is empty.
    EXPECT_EQ(get("/v1/workflows/runs/r1/events").body,
              R"({"events":[],"name":"digest","run_id":"r1","status":"running"})");

    open_event_db();
    // The run id inside the payload ties an event to a run: the third row names r2 and must not
    // appear. The first payload has step_id before run_id, to be returned with sorted keys.
    sql("INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) VALUES "
        "('2026-03-01 10:00:01', NULL, NULL, 'aaaaaaaa', 'workflow_step_started', "
        "'{\"step_id\":\"a\",\"run_id\":\"r1\"}'), "
        "('2026-03-01 10:00:02', 's1', 'u1', 'aaaaaaaa', 'workflow_step_finished', "
        "'{\"run_id\":\"r1\",\"status\":\"success\"}'), "
        "('2026-03-01 10:00:03', NULL, NULL, 'bbbbbbbb', 'workflow_step_started', '{\"run_id\":\"r2\"}')");
    auto r = get("/v1/workflows/runs/r1/events", "support");
    ASSERT_EQ(r.status, 200);
    const auto& events = r.json["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_type"], "workflow_step_started");
    EXPECT_EQ(events[1]["event_type"], "workflow_step_finished");
    EXPECT_LT(events[0]["id"].get<std::int64_t>(), events[1]["id"].get<std::int64_t>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : events[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"event_type", "id", "payload", "pid", "session_id", "timestamp",
                                              "user_id"}));
    EXPECT_EQ(events[1]["payload"].dump(), R"({"run_id":"r1","status":"success"})");
    EXPECT_EQ(events[0]["payload"].dump(), R"({"run_id":"r1","step_id":"a"})");
    EXPECT_EQ(events[1]["session_id"], "s1");
    EXPECT_TRUE(events[0]["session_id"].is_null());
    EXPECT_EQ(r.json["name"], "digest");
    EXPECT_EQ(r.json["run_id"], "r1");
    EXPECT_EQ(r.json["status"], "running");
}

TEST_F(WorkflowApi, RunEventsAreCappedAtTheOldest10000) {
    wire(false);
    insert(run_row("r1", "digest", "2026-03-01T10:00:00+00:00"));
    open_event_db();
    // One row more than the cap, a microsecond apart, with n counting from 0 to 10000. The last n
    // returned must be 9999, so it is the newest event that is cut off, not the oldest.
    sql("INSERT INTO events (timestamp, pid, event_type, payload) "
        "SELECT TIMESTAMP '2026-03-01 10:00:00' + to_microseconds(i), 'aaaaaaaa', 'workflow_step_started', "
        "json_object('run_id', 'r1', 'n', i) FROM range(10001) t(i)");
    auto r = get("/v1/workflows/runs/r1/events");
    ASSERT_EQ(r.status, 200);
    const auto& events = r.json["events"];
    ASSERT_EQ(events.size(), 10000u);
    EXPECT_EQ(events[0]["payload"]["n"], 0);
    EXPECT_EQ(events[9999]["payload"]["n"], 9999);
}

}  // namespace

// The cron jobs API through the router, over the real scheduler and its
// DuckDB store, with a clock that stands still and runs that never start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenlow/admin/cron.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "brenlow/cron/store.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "support/admin_fixture.hpp"

using namespace brenlow;
using corvane::Json;
using listener::http::verb;

namespace {

// Until wire() has run, both pointers are null and the kernel has no cron service, which is the
// state the first router test relies on. After it, requests reach the same store and scheduler
// objects that the tests read directly to check an answer against what was really kept.
struct CronApi : testkit::AdminFixture {
    std::shared_ptr<cron::CronStore> store;
    std::shared_ptr<cron::CronScheduler> scheduler;

    // Needs store to be open already. A second call builds another scheduler over the same store,
    // which is how the restart test starts the server again.
    std::shared_ptr<cron::CronScheduler> make_scheduler() {
        cron::CronScheduler::Options options;
        // With the time fixed at noon, next_run can be compared exactly: a job with interval_secs
        // 60 is due at 12:01:00.
        options.clock = [] { return testkit::utc(2026, 3, 1, 12, 0, 0); };
        options.runner = [](std::shared_ptr<cron::CronScheduler>,
                            std::shared_ptr<cron::ScheduledJob>) -> boost::asio::awaitable<void> { co_return; };
        return cron::CronScheduler::create(state->kernel, store, std::move(options));
    }
    // Returns void because the ASSERT macros leave a function with a plain return. The store has
    // to be open before the scheduler is made, since the scheduler is built on it.
    void wire() {
        auto opened = cron::CronStore::open(dir.file("logs/cron.db"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        store = opened.value();
        scheduler = make_scheduler();
        state->kernel->set_cron_service(scheduler);
    }
    // Writes a finished run straight into the store, past the scheduler, so no job of that name
    // has to exist. Fields left unset here show up as zeros and null in the listing.
    void run_row(const std::string& name, const std::string& template_name, const std::string& started_at) {
        cron::CronRunRow row;
        row.name = name;
        row.template_ = template_name;
        row.started_at = started_at;
        row.finished_at = started_at;
        row.status = "ok";
        ASSERT_TRUE(store->insert_run(row).ok());
    }
    // Sorted, so that comparisons do not depend on the order in which the API lists its jobs.
    std::vector<std::string> job_names(const Reply& r) {
        std::vector<std::string> names;
        for (const auto& job : r.json["jobs"]) names.push_back(job["name"].get<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }
    Reply remove(const std::string& name, const std::string& who = "admin") {
        return call(verb::delete_, "/v1/cron/" + name, who);
    }
    Reply run_now(const std::string& name, const std::string& who = "admin") {
        return call(verb::post, "/v1/cron/" + name + "/run", who);
    }
};

// An interval of 60 seconds sits exactly on the floor for operators limited to templates, so this
// body is good for both "admin" and "support".
constexpr const char* kSupportJob = R"({"name":"digest","template":"support","interval_secs":60,"prompt":"go"})";

TEST(CronRunLimit, ReadsTheRunsParameter) {
    struct Case {
        std::optional<std::string_view> text;
        std::uint64_t limit;
    };
    // A value that is absent, zero or not a plain number gives the default of 100, and a larger
    // one is cut to 1000. The last two rows sit on either side of the 64-bit limit:
    // 18446744073709551615 still parses and is cut to 1000, while one more overflows and counts as
    // unreadable, giving 100.
    const Case cases[] = {{std::nullopt, 100}, {"", 100},     {"0", 100},    {"abc", 100},  {"5", 5},
                          {"007", 7},          {"+7", 7},     {"999", 999},  {"1000", 1000}, {"5000", 1000},
                          {"-1", 100},         {"1e3", 100},  {"18446744073709551615", 1000},
                          {"18446744073709551616", 100}};
    // The label "(absent)" tells a parameter that was not given from one given as empty text.
    for (const auto& c : cases) EXPECT_EQ(admin::run_limit(c.text), c.limit) << c.text.value_or("(absent)");
}

// There is no wire() here. Reading answers with empty lists, so a client can show the page, while
// each change answers 503.
TEST_F(CronApi, WithoutACronService) {
    EXPECT_EQ(get("/v1/cron").body, R"({"jobs":[],"runs":[]})");
    EXPECT_EQ(get("/v1/cron", "nobody").body, R"({"jobs":[],"runs":[]})");
    const std::string unwired = R"({"error":"cron service not wired","ok":false})";
    auto created = post("/v1/cron", kSupportJob);
    EXPECT_EQ(created.status, 503);
    EXPECT_EQ(created.body, unwired);
    // The template test comes first.
    auto refused = post("/v1/cron", kSupportJob, "nobody");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"template not permitted","ok":false})");
    // A removal or a run names only the job, and the job's template cannot be looked up without a
    // scheduler. So even "nobody" gets 503 here, where its post got 403.
    for (auto r : {remove("digest"), run_now("digest"), remove("digest", "nobody")}) {
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, unwired);
    }
}

TEST_F(CronApi, CallersOfTheAdminLayer) {
    wire();
    // The job must exist before the table starts, or a run by "nobody" would meet an unknown name
    // instead of a template it may not use.
    ASSERT_EQ(post("/v1/cron", kSupportJob).status, 200);
    // The last three fields are the expected statuses of listing, posting and running, in the
    // order the loop makes the calls.
    struct Case {
        const char* who;
        const char* peer;
        bool open;
        int list, create, run;
    };
    const Case cases[] = {
        {"admin", "127.0.0.1", false, 200, 200, 200},  {"support", "127.0.0.1", false, 200, 200, 200},
        {"nobody", "127.0.0.1", false, 200, 403, 403}, {"", "127.0.0.1", false, 401, 401, 401},
        {"", "127.0.0.1", true, 200, 200, 200},        {"", "198.51.100.4", true, 401, 401, 401},
    };
    for (const auto& c : cases) {
        // The tokens are not put back, so the rows with open set have to stay at the end of the
        // table.
        if (c.open) state->admin_tokens.reset();
        peer = c.peer;
        EXPECT_EQ(get("/v1/cron", c.who).status, c.list) << c.who << c.peer;
        EXPECT_EQ(post("/v1/cron", kSupportJob, c.who).status, c.create) << c.who << c.peer;
        EXPECT_EQ(run_now("digest", c.who).status, c.run) << c.who << c.peer;
    }
}

TEST_F(CronApi, RegisterAndList) {
    wire();
    auto created = post("/v1/cron", kSupportJob, "support");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.content_type, "application/json");
    EXPECT_EQ(created.body, R"({"name":"digest","ok":true})");
    // The body named neither enabled nor source, so this also pins their defaults. The schedule
    // text is made from the interval, and next_run is the fixed noon plus 60 seconds.
    EXPECT_EQ(get("/v1/cron").body,
              R"({"jobs":[{"enabled":true,"last_run":null,"name":"digest","next_run":"2026-03-01T12:01:00+00:00",)"
              R"("prompt":"go","schedule":"every 60s","source":"dynamic","template":"support"}],"runs":[]})");
    // Stored before the answer, marked as a run-time job whatever the body said.
    auto rows = store->list_jobs().value();
    // Each row is a pair of the job's name and its spec as JSON text, which is why the source is
    // checked by parsing the second part.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "digest");
    EXPECT_EQ(corvane::config::CronJobSpec::from_json_text(rows[0].second).value().source,
              corvane::config::CronJobSource::Dynamic);
    // Posting a name again replaces the job, so the list checked next still has digest as its
    // first entry. The body's "config" is overridden.
    EXPECT_EQ(post("/v1/cron", R"({"name":"digest","template":"support","interval_secs":60,"prompt":"go","source":"config"})",
                   "support")
                  .status,
              200);
    EXPECT_EQ(get("/v1/cron").json["jobs"][0]["source"], "dynamic");

    // Without a template the name is the template; any template is taken as given.
    EXPECT_EQ(post("/v1/cron", R"({"name":"support","schedule":"bad","interval_secs":60,"prompt":"p"})", "support").body,
              R"({"name":"support","ok":true})");
    // No agent of this name is needed for the administrator to register the job. It stays out of
    // the "support" listing below, because that operator sees only jobs of its own template.
    EXPECT_EQ(post("/v1/cron", R"({"name":"x","template":"no-such-agent","interval_secs":1,"prompt":"p"})").status, 200);
    auto listed = get("/v1/cron", "support");
    EXPECT_EQ(job_names(listed), (std::vector<std::string>{"digest", "support"}));
    // The job is searched for by name, as the order is not relied on. It was posted with schedule
    // "bad" and interval_secs 60: it is accepted, and the list shows the text as posted rather
    // than "every 60s".
    for (const auto& job : listed.json["jobs"]) {
        if (job["name"] == "support") {
            EXPECT_EQ(job["schedule"], "bad");
        }
    }
    EXPECT_EQ(job_names(get("/v1/cron")), (std::vector<std::string>{"digest", "support", "x"}));

    // The name and the prompt are there and the caller is the administrator, so the schedule is
    // all that is left to refuse.
    auto no_schedule = post("/v1/cron", R"({"name":"y","prompt":"p"})");
    EXPECT_EQ(no_schedule.status, 400);
    EXPECT_EQ(no_schedule.body,
              R"j({"error":"job has no valid schedule (set schedule, interval_secs, or oneshot_at)","ok":false})j");
    // Bodies the HTTP layer refuses register nothing.
    EXPECT_NE(post("/v1/cron", R"({"name":"z","interval_secs":1})").status, 200);
    EXPECT_NE(post("/v1/cron", "not json").status, 200);
    // Built by hand to go without a Content-Type. The body itself would be acceptable, which ties
    // the 415 to the header alone. prepare_payload() comes after the body because it sets the
    // length from it.
    listener::HttpRequest plain{verb::post, "/v1/cron", 11};
    plain.set(listener::http::field::authorization, "Bearer secret-admin");
    plain.body() = R"({"name":"z","interval_secs":1,"prompt":"p"})";
    plain.prepare_payload();
    EXPECT_EQ(send(std::move(plain)).status, 415);
    // The name "z" was tried three times, and the list is the same as before those attempts.
    EXPECT_EQ(job_names(get("/v1/cron")), (std::vector<std::string>{"digest", "support", "x"}));

    // An operator restricted to no template registers nothing.
    EXPECT_EQ(post("/v1/cron", R"({"name":"n","template":"support","interval_secs":1,"prompt":"p"})", "nobody").status,
              403);
    EXPECT_EQ(get("/v1/cron", "nobody").body, R"({"jobs":[],"runs":[]})");
}

// A posted job records its caller, whatever the body said; an operator
// limited to templates is held to the schedule floor and to its templates'
// targets, the administrator to neither; the address gate holds for both.
TEST_F(CronApi, PostedJobsKeepTheirCallersLimits) {
    wire();
    // Dereferences what find() returns, so the job must be registered first. The posts before each
    // use are therefore ASSERTs.
    const auto created_by = [&](const char* name) { return scheduler->find(name)->spec.created_by; };
    using corvane::config::CronCreator;
    ASSERT_EQ(post("/v1/cron",
                   R"({"name":"digest","template":"support","interval_secs":60,"prompt":"go","created_by":{"name":"admin"}})",
                   "support")
                  .status,
              200);
    // The body claimed to come from "admin". The record holds the caller that was authenticated,
    // together with its list of templates.
    EXPECT_EQ(created_by("digest"), (CronCreator{"support", std::vector<std::string>{"support"}}));
    // Read back from the store as it was written.
    auto stored = corvane::config::CronJobSpec::from_json_text(store->list_jobs().value().at(0).second).value();
    EXPECT_EQ(stored.created_by, created_by("digest"));
    ASSERT_EQ(post("/v1/cron", R"({"name":"hourly","template":"support","interval_secs":5,"prompt":"go"})").status, 200);
    // An administrator is recorded with no template list at all, which means unlimited. An empty
    // list would mean the opposite. Its interval of 5 seconds also passes, as the 60 second floor
    // does not apply to it.
    EXPECT_EQ(created_by("hourly"), (CronCreator{"admin", std::nullopt}));

    struct Case {
        const char* body;
        int support, admin;
    };
    const Case cases[] = {
        {R"({"name":"a","template":"support","interval_secs":59,"prompt":"p"})", 400, 200},
        {R"({"name":"b","template":"support","schedule":"*/15 * * * * *","prompt":"p"})", 400, 200},
        {R"({"name":"c","template":"support","schedule":"0 * * * * *","prompt":"p"})", 200, 200},
        {R"({"name":"d","template":"support","oneshot_at":"2026-03-02T00:00:00Z","prompt":"p"})", 200, 200},
        {R"({"name":"e","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"agent","template":"billing"}]})", 403, 200},
        {R"({"name":"f","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"messages_db","scope":"other"}]})", 403, 200},
        {R"({"name":"g","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"workflow","name":"w"}]})", 403, 200},
        {R"({"name":"h","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"messages_db","scope":"cron:run:h"}]})", 200, 200},
        {R"({"name":"i","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"webhook","url":"http://127.0.0.1:9/"}]})", 400, 400},
        {R"({"name":"j","template":"support","interval_secs":60,"prompt":"p","notify":[{"type":"webhook","url":"ftp://hooks.example/"}]})", 400, 400},
    };
    // Each body is posted by the operator first, so a refusal is seen before the administrator's
    // post has registered a job of that name.
    for (const auto& c : cases) {
        EXPECT_EQ(post("/v1/cron", c.body, "support").status, c.support) << c.body;
        EXPECT_EQ(post("/v1/cron", c.body).status, c.admin) << c.body;
    }
    // The messages are checked by position in the table: 0 is job a, 5 is job f and 8 is job i. A
    // row added in front of them shifts these indexes.
    EXPECT_EQ(post("/v1/cron", cases[0].body, "support").body,
              R"({"error":"the schedule runs more often than once every 60 seconds, the most an operator limited to )"
              R"j(templates may ask for (cron.operator_min_interval_secs)","ok":false})j");
    EXPECT_EQ(post("/v1/cron", cases[5].body, "support").body,
              R"j({"error":"messages_db sink: scope 'other' is neither the job's own (cron:run:f) nor a live session )j"
              R"(of its templates","ok":false})");
    EXPECT_EQ(post("/v1/cron", cases[8].body).body,
              R"({"error":"webhook sink: ip 127.0.0.1 is not allowed (loopback address; admit it with )"
              R"j(tools.allow_hosts)","ok":false})j");
}

TEST_F(CronApi, ReplacingAJobNeedsItsTemplate) {
    wire();
    // Held by the template "billing", which "support" may not use.
    ASSERT_EQ(post("/v1/cron", R"({"name":"digest","template":"billing","interval_secs":5,"prompt":"old"})").status,
              200);
    // Set by hand, since the runs here do nothing. It gives the replacement something to lose, so
    // that the null last_run at the end proves the job was made anew.
    scheduler->find("digest")->last_run = corvane::CronRunRecord{};
    // The new body names the operator's own template, so the refusal can only come from the
    // template of the job already there. Without that check an operator could take over another's
    // job by reusing its name.
    auto taken = post("/v1/cron", kSupportJob, "support");
    EXPECT_EQ(taken.status, 403);
    EXPECT_EQ(taken.body, R"({"error":"template not permitted","ok":false})");
    EXPECT_EQ(scheduler->find("digest")->spec.prompt, "old");

    // The administrator replaces it: no conflict, and no last run yet.
    EXPECT_EQ(post("/v1/cron", kSupportJob).status, 200);
    // The job moved from "billing" to "support" with the replacement, so the operator that was
    // refused above now sees it.
    auto listed = get("/v1/cron", "support");
    ASSERT_EQ(listed.json["jobs"].size(), 1u);
    EXPECT_EQ(listed.json["jobs"][0]["prompt"], "go");
    EXPECT_TRUE(listed.json["jobs"][0]["last_run"].is_null());
}

TEST_F(CronApi, RunsAreLimitedThenFiltered) {
    wire();
    // Three runs on the first of February, older than all 110 of "billing" on the second.
    for (int i = 0; i < 3; ++i) run_row("mine", "support", "2026-02-01T00:00:0" + std::to_string(i) + "+00:00");
    // The index becomes minutes and seconds, so that each run has its own start: 75 gives
    // 00:01:15.
    for (int i = 0; i < 110; ++i)
        run_row("theirs", "billing", "2026-02-02T00:" + std::string(i < 60 ? "00" : "01") + ":" +
                                         (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "+00:00");
    struct Case {
        const char* query;
        const char* who;
        std::size_t runs;
    };
    // The limit is applied before the templates are filtered. With runs=10, "support" gets 0,
    // because the ten newest runs are all of "billing"; with runs=1000 all 113 are fetched and its
    // 3 remain. When the parameter is repeated, the last one counts.
    const Case cases[] = {{"", "admin", 100},           {"?runs=0", "admin", 100},   {"?runs=abc", "admin", 100},
                          {"?runs=5", "admin", 5},      {"?runs=007", "admin", 7},   {"?runs=5000", "admin", 113},
                          {"?runs=-3", "admin", 100},   {"?runs=10", "support", 0},  {"?runs=1000", "support", 3},
                          {"?runs=1000", "nobody", 0},  {"?runs=1&runs=9", "admin", 9}};
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/cron") + c.query, c.who);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.json["runs"].size(), c.runs) << c.query << " " << c.who;
    }
    // The newest run comes first, so entry 0 is the one started at second 02.
    auto mine = get("/v1/cron?runs=1000", "support");
    EXPECT_EQ(mine.json["runs"][0].dump(),
              R"({"cached_tokens":0,"completion_tokens":0,"cost_usd":0.0,"error":null,)"
              R"("finished_at":"2026-02-01T00:00:02+00:00","name":"mine","prompt_tokens":0,)"
              R"("started_at":"2026-02-01T00:00:02+00:00","status":"ok","template":"support"})");
}

// Every job the API accepted outlives a reload of the configured jobs and a
// restart, whether or not its body named a source.
TEST_F(CronApi, JobsOfTheApiOutliveAReloadAndARestart) {
    wire();
    // Three ways to speak of the source: none, "dynamic" and "config". With no template given,
    // each job takes its name as template.
    ASSERT_EQ(post("/v1/cron", R"({"name":"held","interval_secs":5,"prompt":"p"})").status, 200);
    ASSERT_EQ(post("/v1/cron", R"({"name":"kept","interval_secs":5,"prompt":"p","source":"dynamic"})").status, 200);
    ASSERT_EQ(post("/v1/cron", R"({"name":"said","interval_secs":5,"prompt":"p","source":"config"})").status, 200);
    EXPECT_EQ(job_names(get("/v1/cron")), (std::vector<std::string>{"held", "kept", "said"}));
    // An empty set of configured jobs stands for a reload that finds none. If the body's "config"
    // had been kept, "said" would vanish here.
    scheduler->set_config_jobs({});
    EXPECT_EQ(job_names(get("/v1/cron")), (std::vector<std::string>{"held", "kept", "said"}));
    // A fresh scheduler over the same store is the next start of the server.
    auto restarted = make_scheduler();
    // The new scheduler is asked directly, because the kernel still holds the first one. It can
    // know these jobs only from the store.
    for (const char* name : {"held", "kept", "said"}) {
        auto job = restarted->find(name);
        ASSERT_NE(job, nullptr) << name;
        EXPECT_EQ(job->info().source, "dynamic") << name;
    }
}

TEST_F(CronApi, Remove) {
    wire();
    corvane::config::CronJobSpec configured;
    configured.name = "nightly";
    configured.template_ = "support";
    configured.interval_secs = 60;
    configured.prompt = "p";
    // Registered as a configured job, past the API. Such jobs are not written to the store, which
    // the empty store at the end confirms, as "nightly" is registered again by then.
    scheduler->set_config_jobs({configured});
    ASSERT_EQ(post("/v1/cron", R"({"name":"billing","interval_secs":5,"prompt":"p","source":"dynamic"})").status, 200);

    // An unknown name is no error: the answer is 200 with removed false, also for a limited
    // operator.
    auto unknown = remove("nothing", "support");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, R"({"ok":true,"removed":false})");
    // The job named no template, so its template is "billing", and that is what refuses "support".
    auto foreign = remove("billing", "support");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, R"({"error":"template not permitted","ok":false})");
    EXPECT_NE(scheduler->find("billing"), nullptr);

    EXPECT_EQ(remove("nightly", "support").body, R"({"ok":true,"removed":true})");
    EXPECT_EQ(scheduler->find("nightly"), nullptr);
    // Removing a configured job lasts only until the next load of the configuration, which brings
    // it back.
    scheduler->set_config_jobs({configured});
    EXPECT_NE(scheduler->find("nightly"), nullptr);

    // A dynamic job leaves the store too.
    EXPECT_EQ(remove("billing").body, R"({"ok":true,"removed":true})");
    EXPECT_TRUE(store->list_jobs().value().empty());
    EXPECT_EQ(remove("billing").body, R"({"ok":true,"removed":false})");
}

TEST_F(CronApi, RemoveAnswers500WhenTheStoreFails) {
    wire();
    ASSERT_EQ(post("/v1/cron", R"({"name":"billing","interval_secs":5,"prompt":"p","source":"dynamic"})").status, 200);
    // The store loses its jobs table behind the scheduler's back.
    auto conn = corvane::duckdb::open_store_connection(dir.file("logs/cron.db"));
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(corvane::duckdb::locked(**conn, [](corvane::duckdb::Connection& c) {
                    return c.execute_batch("DROP TABLE cron_jobs");
                }).ok());

    auto failed = remove("billing");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.content_type, "application/json");
    ASSERT_TRUE(failed.json.is_object()) << failed.body;
    std::vector<std::string> keys;
    for (const auto& [key, value] : failed.json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"error", "ok"}));
    // The store's own message must reach the caller, and the table name in it shows that it did.
    EXPECT_THAT(failed.json["error"].get<std::string>(), ::testing::HasSubstr("cron_jobs"));
    EXPECT_EQ(failed.json["ok"], false);
    // The job has left the scheduler all the same.
    EXPECT_EQ(scheduler->find("billing"), nullptr);
    // With the job gone from the scheduler, a repeated removal answers normally although the table
    // is still absent.
    EXPECT_EQ(remove("billing").body, R"({"ok":true,"removed":false})");
}

TEST_F(CronApi, RunNow) {
    wire();
    // The seventh field is the year 2099, so the regular next run is far away and only the manual
    // run can bring it to noon of the fixed day.
    ASSERT_EQ(post("/v1/cron", R"({"name":"digest","template":"support","schedule":"0 0 0 1 1 * 2099","prompt":"p"})")
                  .status,
              200);
    // A disabled job, to show at the end that a manual run does not ask whether it is enabled.
    ASSERT_EQ(post("/v1/cron", R"({"name":"off","template":"support","interval_secs":9,"prompt":"p","enabled":false})")
                  .status,
              200);
    ASSERT_EQ(post("/v1/cron", R"({"name":"billing","interval_secs":5,"prompt":"p"})").status, 200);

    // Unlike a removal, a run of an unknown job is an error and answers 404.
    auto missing = run_now("nothing", "support");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"no such cron job: nothing","ok":false})");
    auto foreign = run_now("billing", "support");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, R"({"error":"template not permitted","ok":false})");

    auto started = run_now("digest", "support");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, R"({"name":"digest","ok":true})");
    // A manual run shows as a next run set to the present moment, here the scheduler's fixed noon.
    EXPECT_EQ(scheduler->find("digest")->get_next_run(), testkit::utc(2026, 3, 1, 12, 0, 0));
    EXPECT_EQ(run_now("off", "support").body, R"({"name":"off","ok":true})");
}

}  // namespace

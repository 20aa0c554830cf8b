// Cron job runs against the fake model service: sessions, statuses, the
// history row, the job's last run and the report its sinks receive.
#include <gtest/gtest.h>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/workflow/workflow_sink.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::cron {
namespace {

using corvane::config::CronJobSource;
using corvane::config::CronJobSpec;
using corvane::config::CronSink;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;

// Suppresses each user message it is given and leaves the message itself alone. An agent gets it
// by listing the name it is registered under.
class SuppressingHook : public corvane::Hook {
public:
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext,
                                                                     corvane::Message&) override {
        corvane::HookOutcome out;
        out.suppress = true;
        co_return out;
    }
};

// Each test gets its own model service, directory, kernel and store, so request counts and history
// start empty. Member order matters: the store's initializer calls dir.file(), so dir has to be
// declared before it.
struct CronRun : ::testing::Test {
    FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<CronStore> store = CronStore::open(dir.file("cron.db")).value();
    std::shared_ptr<CronScheduler> scheduler;
    std::shared_ptr<corvane::testkit::FakeMessageStore> messages = std::make_shared<corvane::testkit::FakeMessageStore>();

    CronRun() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_message_store(messages);
        scheduler = CronScheduler::create(kernel, store);
    }

    void templates(std::vector<corvane::AgentConfig> list) {
        corvane::testkit::run(kernel->templates().replace(std::move(list)));
    }

    static corvane::AgentConfig agent(const char* name) {
        corvane::AgentConfig a;
        a.name = name;
        a.instructions = "Report.";
        return a;
    }

    // The default sink names no scope, so its row lands under "cron:run:" plus the job's name,
    // where the tests look for the report. The interval is set because registration refuses a job
    // without a schedule; run() starts the job directly and waits for no due time.
    static CronJobSpec job(const char* name, std::vector<CronSink> notify = {CronSink{brenlow::outbound::MessagesDbSink{}}}) {
        CronJobSpec spec;
        spec.name = name;
        spec.template_ = "reporter";
        spec.prompt = "write the report";
        spec.interval_secs = 3600;
        spec.notify = std::move(notify);
        return spec;
    }

    // Registers the spec the first time its name is seen and reuses that entry afterwards, so a
    // second call with a changed spec of the same name would still run the first one. Tests read
    // the last run kept in memory from the returned entry.
    std::shared_ptr<ScheduledJob> run(const CronJobSpec& spec) {
        if (!scheduler->find(spec.name)) {
            auto registered = scheduler->register_dynamic(spec);
            EXPECT_TRUE(registered) << registered.error();
        }
        auto entry = scheduler->find(spec.name);
        corvane::testkit::run(run_job(scheduler, entry));
        return entry;
    }

    // The history lists the newest run first, so limit 1 at offset 0 gives the run that just
    // ended. at(0) throws when nothing was stored, so a test that breaks the history table can't
    // use this helper.
    CronRunRow last_row() { return store->list_runs(1, 0).value().at(0); }
};

TEST_F(CronRun, SuccessfulRunRecordsAndDelivers) {
    templates({agent("reporter")});
    // The chunks form one answer; the marker line is dropped and the rest joined to "All good". 10
    // and 5 are the prompt and completion tokens the service reports.
    model.enqueue_text({"<ANSWER>\n", "All ", "good"}, 10, 5);
    auto entry = run(job("daily"));
    auto row = last_row();
    EXPECT_EQ(row.status, "success");
    EXPECT_EQ(row.template_, "reporter");
    EXPECT_EQ(row.prompt_tokens, 10u);
    EXPECT_EQ(row.completion_tokens, 5u);
    ASSERT_TRUE(row.session_id);
    // rfind from position 0 matches only at the start, so 0 means that the id begins with the
    // prefix. With its 36-character suffix the id is 11 + 36 = 47 characters long.
    EXPECT_EQ(row.session_id->rfind("cron:daily:", 0), 0u);
    EXPECT_EQ(row.session_id->size(), std::string("cron:daily:").size() + 36);
    ASSERT_TRUE(row.pid);
    EXPECT_EQ(row.pid->size(), 8u);
    EXPECT_FALSE(row.error);
    EXPECT_FALSE(kernel->sessions().get(*row.session_id));  // a fresh session is closed after the turn
    ASSERT_FALSE(messages->rows.empty());  // the session's turn, then the sink's row
    EXPECT_EQ(messages->rows.back().scope, "cron:run:daily");
    EXPECT_EQ(messages->rows.back().content, "All good");
    {
        // The braces end the lock before the second run below, which writes last_run of the same
        // entry.
        std::lock_guard lk(entry->last_mu);
        ASSERT_TRUE(entry->last_run);
        EXPECT_EQ(entry->last_run->status, "success");
        EXPECT_EQ(entry->last_run->started_at, row.started_at);
    }
    EXPECT_FALSE(entry->running.load());
    EXPECT_TRUE(entry->get_next_run());

    // A second run gets another session.
    model.enqueue_text({"<ANSWER>\n", "again"});
    run(job("daily"));
    EXPECT_NE(*last_row().session_id, *row.session_id);
}

// A persistent job's session id is the prefix and the job's name without a suffix per run, and the
// session stays open after the run.
TEST_F(CronRun, PersistentJobKeepsItsSession) {
    templates({agent("reporter")});
    auto spec = job("kept");
    spec.persistent = true;
    model.enqueue_text({"<ANSWER>\n", "one"});
    run(spec);
    EXPECT_EQ(*last_row().session_id, "cron:kept");
    auto session = kernel->sessions().get("cron:kept");
    ASSERT_TRUE(session);
    model.enqueue_text({"<ANSWER>\n", "two"});
    run(spec);
    EXPECT_EQ(*last_row().session_id, "cron:kept");
    // The id alone would also match a session closed and made again under the same name; the
    // unchanged pid shows that the second run resumed the first one's session.
    EXPECT_EQ(kernel->sessions().get("cron:kept")->pid, session->pid);
}

TEST_F(CronRun, FailedTurnIsAnError) {
    templates({agent("reporter")});
    ScriptedResponse failure;
    failure.status = 500;
    failure.content_type = "application/json";
    failure.chunks = {"{}"};
    // A failed call may be retried within the run, so the failure is queued several times for the
    // retries to meet it too.
    for (int i = 0; i < 8; ++i) model.enqueue(failure);
    run(job("broken"));
    auto row = last_row();
    EXPECT_EQ(row.status, "error");
    EXPECT_TRUE(row.error);
}

// An answer the provider cut at the model's length limit is not taken for a
// whole report: the run is an error that says why.
TEST_F(CronRun, ACutAnswerIsAnError) {
    templates({agent("reporter")});
    ScriptedResponse cut;
    // The text chunk carries no finish reason; "length" comes in a later chunk without text. The
    // run has to judge the answer by how the stream ended, not by having received text.
    cut.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nThe report: sales rose by"),
                  corvane::testkit::sse_text_chunk("", "length"), "data: [DONE]\n\n"};
    model.enqueue(cut);
    run(job("cut"));
    auto row = last_row();
    EXPECT_EQ(row.status, "error");
    EXPECT_EQ(row.error, "the answer was cut at the model's length limit");
}

TEST_F(CronRun, TurnPastItsTimeLimitIsATimeout) {
    templates({agent("reporter")});
    ScriptedResponse slow;
    // The answer starts after 6.5 s and the job allows 5 s, so the limit passes 1.5 s before
    // anything arrives. The wait is in real time.
    slow.delay_before_head = std::chrono::milliseconds(6500);
    slow.chunks = {corvane::testkit::sse_text_chunk("late", "stop")};
    model.enqueue(slow);
    auto spec = job("slow");
    spec.timeout_secs = 5;
    run(spec);
    EXPECT_EQ(last_row().status, "timeout");
}

TEST_F(CronRun, ExhaustedBudgetIsRecorded) {
    auto limited = agent("reporter");
    limited.budget = corvane::config::BudgetConfig{1000, 1000, 1};
    templates({limited});
    model.enqueue_text({"<ANSWER>\n", "costly"}, 10, 5);
    run(job("costly"));
    // The model did answer, so the row keeps the 10 prompt tokens although the run isn't a
    // success.
    EXPECT_EQ(last_row().status, "budget_exhausted");
    EXPECT_EQ(last_row().prompt_tokens, 10u);
}

TEST_F(CronRun, SuppressedPromptClosesEvenAPersistentSession) {
    auto hooked = agent("reporter");
    hooked.hooks = {"quiet"};
    templates({hooked});
    // The template refers to the hook by name, so the name registered here must equal the one in
    // hooked.hooks.
    corvane::testkit::run(kernel->hooks().register_hooks({corvane::HookEntry{"quiet", {}, std::make_shared<SuppressingHook>()}}));
    auto spec = job("hushed", {CronSink{brenlow::outbound::LogSink{}}});
    spec.persistent = true;
    corvane::log::ScopedCapture logs;
    run(spec);
    auto row = last_row();
    EXPECT_EQ(row.status, "error");
    EXPECT_EQ(row.error, "prompt suppressed by a hook");
    EXPECT_FALSE(kernel->sessions().get("cron:hushed"));
    EXPECT_EQ(logs->count("run finished"), 1u);  // the sinks still get the report
    EXPECT_EQ(model.request_count(), 0u);
}

// With an empty prompt, no template and no agent sink the run succeeds without a session, pid or
// cost. MissingTemplateRunsAPlainAgentNamedLikeTheJob is the counterpart: also no template, but a
// prompt, and there an agent does run.
TEST_F(CronRun, JobsWithoutAgentSinksRunNoAgent) {
    CronJobSpec bare;
    bare.name = "bare";
    bare.prompt = "";
    bare.interval_secs = 60;
    CronJobSpec workflow_only = bare;
    workflow_only.name = "wf:report:0";
    workflow_only.notify = {CronSink{brenlow::workflow::WorkflowSink{"report", corvane::Json::object()}}};
    corvane::log::ScopedCapture logs;
    for (const auto& spec : {bare, workflow_only}) {
        auto entry = run(spec);
        auto row = last_row();
        EXPECT_EQ(row.name, spec.name);
        EXPECT_EQ(row.status, "success");
        EXPECT_EQ(row.template_, "");  // no template: empty in the history
        EXPECT_FALSE(row.session_id);
        EXPECT_FALSE(row.pid);
        EXPECT_EQ(row.cost_usd, 0.0);
        std::lock_guard lk(entry->last_mu);
        EXPECT_EQ(entry->last_run->template_, spec.name);  // the job's name in its last run
    }
    EXPECT_EQ(model.request_count(), 0u);
    // Just the second job has a workflow sink, and this fixture sets no workflow service on the
    // kernel. The missing service is logged and the run's status stays "success".
    EXPECT_EQ(logs->count("workflow sink requested but no workflow service is wired"), 1u);
}

TEST_F(CronRun, MissingTemplateRunsAPlainAgentNamedLikeTheJob) {
    auto spec = job("adhoc", {CronSink{brenlow::outbound::LogSink{}}});
    spec.template_.reset();
    model.enqueue_text({"<ANSWER>\n", "ok"});
    run(spec);
    EXPECT_EQ(last_row().template_, "");
    EXPECT_EQ(last_row().status, "success");
    // A limit of 0 still returns the run, so 0 doesn't ask for an empty list.
    auto runs = scheduler->list_runs(0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "adhoc");
}

}  // namespace
}  // namespace brenlow::cron
namespace brenlow::cron {
namespace {

// A session of a shared group whose bucket is empty never reaches the model.
TEST_F(CronRun, EmptyBucketOfTheSharedGroupIsRateLimited) {
    auto gid = kernel->budgets().create_group("drained", corvane::Budget::make(1000, 1, std::nullopt));
    // This charge empties the group before the job runs. The template joins the group by its name,
    // not by the id returned above.
    kernel->budgets().group(gid)->charge(std::nullopt, 1);
    auto grouped = agent("reporter");
    grouped.budget_group = "drained";
    templates({grouped});
    run(job("limited"));
    EXPECT_EQ(last_row().status, "rate_limited");
    EXPECT_EQ(model.requests().size(), 0u);
    auto entry = scheduler->find("limited");
    std::lock_guard lk(entry->last_mu);
    ASSERT_TRUE(entry->last_run);
    EXPECT_EQ(entry->last_run->status, "rate_limited");
}

// The history row cannot be written: the run goes on to its sinks.
TEST_F(CronRun, HistoryThatCannotBeWrittenStillDelivers) {
    templates({agent("reporter")});
    model.enqueue_text({"<ANSWER>\n", "Delivered anyway"});
    {
        // The table is dropped while the store stays open, so the failure shows up when the run
        // inserts its row. The block gives up the connection's lock before the run starts.
        auto conn = corvane::duckdb::open_store_connection(dir.file("cron.db")).value();
        auto guard = conn->lock();
        ASSERT_TRUE(guard->execute_batch("DROP TABLE cron_runs"));
    }
    corvane::log::ScopedCapture logs;
    auto entry = run(job("unrecorded"));
    auto failed = logs->find("failed to record cron run");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("job"), "unrecorded");
    EXPECT_NE(failed[0].field("error"), "");
    ASSERT_FALSE(messages->rows.empty());
    EXPECT_EQ(messages->rows.back().scope, "cron:run:unrecorded");
    EXPECT_EQ(messages->rows.back().content, "Delivered anyway");
    // The last run kept in memory doesn't depend on the history row, so the job still shows its
    // result.
    std::lock_guard lk(entry->last_mu);
    ASSERT_TRUE(entry->last_run);
    EXPECT_EQ(entry->last_run->status, "success");
}

}  // namespace
}  // namespace brenlow::cron

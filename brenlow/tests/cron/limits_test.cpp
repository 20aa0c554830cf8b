// What a cron job reaches when it runs: a job an operator limited to alpha
// made keeps that limit (no turn of beta, no write into beta's session, no
// run of beta's workflow, no session of beta's for its own), and a job's
// model calls leave the permits kept for interactive turns, against the fake
// model service.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/workflow/workflow_sink.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::cron {
namespace {

using corvane::config::CronCreator;
using corvane::config::CronJobSpec;
using corvane::config::CronSink;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;

// Workflows by name with their agents' templates; records the runs started.
class Workflows : public corvane::WorkflowService {
public:
    boost::asio::awaitable<corvane::Result<std::string, std::string>> start_run(std::string name, std::string,
                                                                                corvane::Json) override {
        std::lock_guard lock(mu);
        started.push_back(name);
        co_return std::string("run-1");
    }
    std::optional<std::vector<std::string>> workflow_templates(const std::string& name) const override {
        if (name == "alpha-flow") return std::vector<std::string>{"alpha"};
        if (name == "beta-flow") return std::vector<std::string>{"beta"};
        if (name == "both-flow") return std::vector<std::string>{"alpha", "beta"};
        return std::nullopt;
    }
    mutable std::mutex mu;
    std::vector<std::string> started;
};

ScriptedResponse answer(const std::string& text) {
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n" + text, "stop"), "data: [DONE]\n\n"};
    return r;
}

struct CronLimits : ::testing::Test {
    FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<CronStore> store = CronStore::open(dir.file("cron.db")).value();
    std::shared_ptr<CronScheduler> scheduler;
    std::shared_ptr<corvane::testkit::FakeMessageStore> messages = std::make_shared<corvane::testkit::FakeMessageStore>();
    std::shared_ptr<Workflows> workflows = std::make_shared<Workflows>();

    CronLimits() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_message_store(messages);
        kernel->set_workflow_service(workflows);
        scheduler = CronScheduler::create(kernel, store);
        std::vector<corvane::AgentConfig> list;
        for (const char* name : {"alpha", "beta"}) {
            corvane::AgentConfig a;
            a.name = name;
            a.instructions = "Report.";
            list.push_back(a);
        }
        corvane::testkit::run(kernel->templates().replace(std::move(list)));
    }

    // A live session of `template_name`, as a visitor's chat makes one.
    void live_session(const std::string& id, const std::string& template_name) {
        auto made = corvane::testkit::run(kernel->create_session(id, template_name, std::nullopt, std::nullopt));
        ASSERT_TRUE(made) << made.error().to_string();
    }

    static CronJobSpec alpha_job(const char* name, std::vector<CronSink> notify, bool limited) {
        CronJobSpec spec;
        spec.name = name;
        spec.template_ = "alpha";
        spec.prompt = "write the report";
        spec.interval_secs = 3600;
        spec.notify = std::move(notify);
        if (limited) spec.created_by = CronCreator{"alpha-desk", std::vector<std::string>{"alpha"}};
        return spec;
    }

    CronRunRow run(const CronJobSpec& spec) {
        auto registered = scheduler->register_dynamic(spec);
        EXPECT_TRUE(registered) << registered.error();
        corvane::testkit::run(run_job(scheduler, scheduler->find(spec.name)));
        return store->list_runs(1, 0).value().at(0);
    }

    std::size_t rows_of(const std::string& scope) const {
        std::size_t n = 0;
        for (const auto& row : messages->rows) n += row.scope == scope;
        return n;
    }
};

CronSink agent_sink(const char* template_name, std::optional<std::string> session = std::nullopt) {
    brenlow::outbound::AgentSink a;
    a.template_ = template_name;
    a.session = std::move(session);
    return CronSink{a};
}

TEST_F(CronLimits, AnOperatorsJobReachesNoTargetOfAnotherTemplate) {
    live_session("beta-visit-1", "beta");
    const std::vector<CronSink> sinks = {
        agent_sink("beta"),                                  // a turn of beta
        agent_sink("alpha", "beta-visit-1"),                 // beta's live session under alpha's name
        CronSink{brenlow::outbound::MessagesDbSink{"beta-visit-1"}},      // rows into beta's session
        CronSink{brenlow::outbound::MessagesDbSink{"reports:weekly"}},    // a scope that is not the job's
        CronSink{brenlow::workflow::WorkflowSink{"beta-flow", nullptr}},  // beta's workflow
        CronSink{brenlow::workflow::WorkflowSink{"both-flow", nullptr}},  // one that runs beta too
        CronSink{brenlow::workflow::WorkflowSink{"gone-flow", nullptr}},  // unknown
        CronSink{brenlow::outbound::PluginSink{"any", nullptr}},
        // What is alpha's goes through.
        CronSink{brenlow::outbound::MessagesDbSink{}},
        CronSink{brenlow::workflow::WorkflowSink{"alpha-flow", nullptr}},
    };
    // The administrator's job with the same sinks reaches all of them; the
    // operator's only alpha's.
    struct Case {
        bool limited;
        std::size_t refused;
        bool beta_written;
        std::vector<std::string> workflows;
    };
    const Case cases[] = {
        {true, 8, false, {"alpha-flow"}},
        {false, 0, true, {"beta-flow", "both-flow", "gone-flow", "alpha-flow"}},
    };
    for (const auto& c : cases) {
        workflows->started.clear();
        messages->rows.clear();
        model.respond_to("write the report", {answer("the report")});
        model.respond_to("the report", {answer("beta's answer")});
        const std::size_t calls_before = model.request_count();
        corvane::log::ScopedCapture logs;
        const auto row = run(alpha_job(c.limited ? "alpha-report" : "admin-report", sinks, c.limited));
        EXPECT_EQ(row.status, "success") << row.error.value_or("");
        const auto refused = logs->find("sink refused");
        EXPECT_EQ(refused.size(), c.refused);
        for (const auto& r : refused) EXPECT_EQ(r.field("creator"), "alpha-desk");
        EXPECT_EQ(rows_of("beta-visit-1") > 0, c.beta_written) << c.limited;
        EXPECT_EQ(rows_of(c.limited ? "cron:run:alpha-report" : "cron:run:admin-report"), 1u);
        EXPECT_EQ(workflows->started, c.workflows);
        // The job's turn, and for the administrator beta's two turns (its
        // own session and beta-visit-1 under the alpha sink).
        EXPECT_EQ(model.request_count() - calls_before, c.limited ? 1u : 3u);
    }
    if (HasFailure()) return;
    // The refusals say what was refused.
    corvane::log::ScopedCapture logs;
    run(alpha_job("alpha-report", {agent_sink("beta"), agent_sink("alpha", "beta-visit-1")}, true));
    const auto refused = logs->find("sink refused");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].field("error"), "agent sink: template 'beta' not permitted");
    EXPECT_EQ(refused[1].field("error"), "agent sink: session 'beta-visit-1' is a session of template 'beta'");
}

// The job's own session that a visitor of beta holds: the run refuses it
// before the model is asked; the administrator's job would resume it.
TEST_F(CronLimits, AnOperatorsJobRunsInNoSessionOfAnotherTemplate) {
    live_session("cron:grab", "beta");
    auto spec = alpha_job("grab", {CronSink{brenlow::outbound::LogSink{}}}, true);
    spec.persistent = true;
    corvane::log::ScopedCapture logs;
    const auto row = run(spec);
    EXPECT_EQ(row.status, "error");
    EXPECT_EQ(row.error, "refused: session 'cron:grab' is a session of template 'beta'");
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_EQ(logs->count("cron run refused"), 1u);
    EXPECT_EQ(logs->count("run finished"), 1u);  // the log sink still has the report
}

// Two jobs' turns against a model that holds its answers: with four
// permits and one kept, three job calls run and the fourth waits for the
// share; a chat's call still goes through and is answered while they hold.
TEST_F(CronLimits, JobsLeaveTheKeptPermitsToInteractiveTurns) {
    kernel->with_concurrency_limit(4);
    kernel->turns().set_interactive_reserve(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedResponse held = answer("done");
    held.before_head = [released] { released.wait(); };
    model.respond_to("write the report", {held});
    model.respond_to("hello", {answer("hi")});

    const char* const names[] = {"j1", "j2", "j3", "j4"};
    for (const char* name : names) ASSERT_TRUE(scheduler->register_dynamic(alpha_job(name, {CronSink{brenlow::outbound::LogSink{}}}, false)));
    live_session("chat-1", "alpha");
    const auto pid = kernel->sessions().get("chat-1")->pid;

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    std::vector<std::future<void>> runs;
    for (const char* name : names)
        runs.push_back(boost::asio::co_spawn(io, run_job(scheduler, scheduler->find(name)), boost::asio::use_future));
    const auto& share = kernel->turns().unattended_gate();
    EXPECT_TRUE(corvane::testkit::eventually([&] { return model.request_count() == 3 && share->waiters() == 1; }))
        << model.request_count() << " calls, " << share->waiters() << " waiting";
    EXPECT_EQ(kernel->turns().gate()->available_permits(), 1u);

    // The chat's turn takes the kept permit.
    auto chat = [](std::shared_ptr<corvane::Kernel> k, corvane::Pid p) -> boost::asio::awaitable<corvane::TurnOutcome> {
        auto sent = co_await k->send_message(p, corvane::Message::user("hello"));
        if (!sent) {
            corvane::TurnOutcome failed;
            failed.ended = corvane::TurnVerdict::error(sent.error().to_string());
            co_return failed;
        }
        co_return co_await corvane::turn::run_and_collect(k, p, std::nullopt);
    };
    auto outcome = boost::asio::co_spawn(io, chat(kernel, pid), boost::asio::use_future).get();
    EXPECT_EQ(outcome.ended.status(), corvane::TurnStatus::Success) << outcome.ended.error().value_or("");
    EXPECT_EQ(outcome.text, "hi");

    release.set_value();
    for (auto& r : runs) r.get();
    work.reset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(model.request_count(), 5u);
    auto listed = store->list_runs(10, 0);
    ASSERT_TRUE(listed);
    const std::vector<CronRunRow> rows = std::move(*listed);
    EXPECT_EQ(rows.size(), 4u);
    for (const auto& row : rows) EXPECT_EQ(row.status, "success") << row.name;
}

}  // namespace
}  // namespace brenlow::cron

// The benchmark run task against a real kernel and a scripted model service.
#include <gtest/gtest.h>

#include "brenlow/bench/runs.hpp"
#include "brenlow/bench/services.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::bench {
namespace {

using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;

// Plays run_bench on an in-process kernel whose provider talks to a scripted chat server, then
// compares the live entry, the store and the kernel's sessions with what was played. Answers are
// scripted first; start then inserts the run's header row and makes the shared live entry, and
// run_bench fills that entry while it plays the scenarios. Sessions are named after the run id and
// the scenario's index, as in bench-run-a-0, which lets the tests and the listener find them.
ScriptedResponse text_answer(const std::vector<std::string>& pieces, std::chrono::milliseconds gap = {}) {
    ScriptedResponse r;
    for (const auto& p : pieces) r.chunks.push_back(corvane::testkit::sse_text_chunk(p));
    nlohmann::json last = {{"choices", {{{"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                           {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}}}};
    r.chunks.push_back(corvane::testkit::sse_data(last.dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    r.delay_between_chunks = gap;
    return r;
}

Turn turn(std::string user, Assert a = {}) {
    Turn t;
    t.user = std::move(user);
    t.assert_ = std::move(a);
    return t;
}

// Closes the session of the first scenario as the second one starts, then
// lets the kernel evict what it may.
class CloseFirstScenario : public corvane::KernelListener {
public:
    CloseFirstScenario(corvane::Kernel* kernel, std::string first, std::string second)
        : kernel_(kernel), first_(std::move(first)), second_(std::move(second)) {}
    boost::asio::awaitable<void> on_event(const corvane::KernelEvent& event) override {
        auto* created = event.as<corvane::events::SessionCreated>();
        // Other events and other sessions pass by; the work is done once the second scenario's
        // session is created, while the run is still going on.
        if (!created || created->session_id != second_) co_return;
        auto session = kernel_->sessions().get(first_);
        // With no first session to close, first_pid stays empty, and the test's assertion on it
        // shows that the check never took place.
        if (!session) co_return;
        // The pid is noted before the close, while the session is there to give it.
        first_pid = session->pid;
        co_await kernel_->close_session(first_);
        // The first process has ended by now, so with a retention of zero this sweep would drop it
        // unless the run holds it; stayed records which of the two happened.
        kernel_->evict_terminated();
        stayed = kernel_->processes().contains(*first_pid);
    }
    std::optional<corvane::Pid> first_pid;
    bool stayed = false;

private:
    corvane::Kernel* kernel_;  // the kernel holds its listeners
    std::string first_, second_;
};

struct BenchRunTask : ::testing::Test {
    FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<BenchStore> store = BenchStore::open(dir.file("bench.db")).value();

    BenchRunTask() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        // A pause of one millisecond keeps retried model calls from slowing the tests.
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        corvane::AgentConfig a;
        a.name = "helper";
        a.instructions = "Answer.";
        corvane::testkit::run(kernel->templates().replace({a}));
    }

    // The kernel's parts a run plays on.
    std::shared_ptr<const Services> parts() const {
        Services s;
        s.conversations = kernel;
        // These pointers aim at parts inside the kernel but share ownership of the kernel itself,
        // so whoever holds the services keeps the kernel alive and the parts valid.
        s.processes = std::shared_ptr<const corvane::ProcessTable>(kernel, &kernel->processes());
        s.runner = std::shared_ptr<corvane::TurnRunner>(kernel, &kernel->turns());
        return std::make_shared<const Services>(std::move(s));
    }

    // The caller gives the total, which should equal the number of turns in its scenarios. The
    // header row goes into the store here, even for a test that hands run_bench no store.
    LiveBenchRunPtr start(const std::string& id, std::uint32_t total) {
        BenchRunRecord header;
        header.id = id;
        header.template_ = "helper";
        header.status = "running";
        header.started_at = "2026-03-01T12:00:00+00:00";
        header.total = total;
        EXPECT_TRUE(store->insert_run(header));
        return std::make_shared<corvane::async::AsyncRwLock<LiveBenchRun>>(LiveBenchRun{header, {}});
    }
};

TEST_F(BenchRunTask, PlaysScenariosInTheirSessionsAndChecksAnswers) {
    Assert cat;
    // Capitals here and small letters in the answer: the match ignores case for Cyrillic too.
    cat.contains = {"КОШКА"};
    cat.min_links = 1;
    Assert dog;
    dog.contains = {"dog"};
    std::string long_answer;
    // 301 letters, one more than the preview keeps. Each takes two bytes in UTF-8, so a limit
    // counted in bytes would cut the text in half.
    for (int i = 0; i < 301; ++i) long_answer += "я";
    model.respond_to("first", {text_answer({"тут кошка ", "[a](https://x.org)"})});
    model.respond_to("second", {text_answer({long_answer})});
    model.respond_to("third", {text_answer({"ok"})});
    std::vector<Scenario> scenarios = {
        {"s0", {turn("first", cat), turn("second", dog)}},
        {"s1", {turn("third")}},
    };
    auto entry = start("run-a", 3);
    corvane::testkit::run(run_bench(scenarios, "helper", parts(), entry, store, 30));

    auto live = corvane::testkit::run(entry->read());
    EXPECT_EQ(live->run.status, "done");
    EXPECT_EQ(live->run.passed, 2u);
    EXPECT_EQ(live->run.failed, 1u);
    // Three answers of 11 prompt and 7 completion tokens give 33 and 21: the turn that failed its
    // assertion is counted in the usage too.
    EXPECT_EQ(live->run.prompt_tokens, 33u);
    EXPECT_EQ(live->run.completion_tokens, 21u);
    ASSERT_EQ(live->turns.size(), 3u);
    EXPECT_TRUE(live->turns[0].passed);
    EXPECT_EQ(live->turns[0].answer_preview, "тут кошка [a](https://x.org)");
    EXPECT_FALSE(live->turns[1].passed);
    EXPECT_EQ(live->turns[1].failures, (std::vector<std::string>{"missing: \"dog\""}));
    // An unmet assertion is listed under failures and leaves error empty, since the model did
    // answer.
    EXPECT_FALSE(live->turns[1].error);
    std::string expected_preview;
    for (int i = 0; i < 300; ++i) expected_preview += "я";
    EXPECT_EQ(live->turns[1].answer_preview, expected_preview + "...");
    EXPECT_EQ(live->turns[2].scenario, "s1");
    // Turns are numbered from 1 within their scenario, so the third turn played is turn 1 of s1.
    EXPECT_EQ(live->turns[2].turn, 1u);
    EXPECT_TRUE(kernel->sessions().get("bench-run-a-0"));
    EXPECT_TRUE(kernel->sessions().get("bench-run-a-1"));
    // The second turn resumed the first one's conversation.
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].body.find("first"), std::string::npos);
    // The second scenario has its own session, so nothing of the first conversation is sent with
    // it.
    EXPECT_EQ(requests[2].body.find("first"), std::string::npos);

    auto stored = store->get_run("run-a");
    ASSERT_TRUE(stored && *stored);
    // The header inserted as running must have been brought up to date by the end, since the whole
    // row equals the live record.
    EXPECT_EQ(**stored, live->run);
    EXPECT_EQ(store->list_turns("run-a").value(), live->turns);
}

TEST_F(BenchRunTask, TheRunHoldsItsSessionsProcessesUntilItIsOver) {
    // With no retention time, a terminated process can go at the next sweep, so nothing but the
    // run's hold can keep it.
    kernel->with_terminated_retention(std::chrono::seconds(0), 10000);
    model.respond_to("first", {text_answer({"one"})});
    model.respond_to("second", {text_answer({"two"})});
    auto closer = std::make_shared<CloseFirstScenario>(kernel.get(), "bench-run-h-0", "bench-run-h-1");
    corvane::testkit::run(kernel->add_listener(closer));
    std::vector<Scenario> scenarios = {{"s0", {turn("first")}}, {"s1", {turn("second")}}};
    auto entry = start("run-h", 2);
    corvane::testkit::run(run_bench(scenarios, "helper", parts(), entry, store, 30));
    ASSERT_TRUE(closer->first_pid);
    EXPECT_TRUE(closer->stayed) << "the first scenario's process stays while the run goes on";
    // The run is over and its hold released, so the same sweep now removes the process.
    kernel->evict_terminated();
    EXPECT_FALSE(kernel->processes().contains(*closer->first_pid));
    // Closing the first session midway cost the run nothing: both turns still count as passed.
    EXPECT_EQ(corvane::testkit::run(entry->read())->run.passed, 2u);
}

TEST_F(BenchRunTask, ATimedOutTurnFailsWithoutAssertions) {
    Assert a;
    a.contains = {"never"};
    // The 1500 ms gap between chunks is longer than the one second the run allows a turn, so the
    // answer cannot be complete in time.
    model.respond_to("slow", {text_answer({"partial ", "rest"}, std::chrono::milliseconds(1500))});
    auto entry = start("run-b", 1);
    // The null store makes this a run in memory alone; the last argument is the turn's time limit
    // in seconds.
    corvane::testkit::run(run_bench({{"s", {turn("slow", a)}}}, "helper", parts(), entry, nullptr, 1));
    auto live = corvane::testkit::run(entry->read());
    ASSERT_EQ(live->turns.size(), 1u);
    EXPECT_FALSE(live->turns[0].passed);
    // The expected word is missing from the answer too, yet no failure is listed: a timed-out turn
    // fails without its assertions being checked.
    EXPECT_TRUE(live->turns[0].failures.empty());
    EXPECT_EQ(live->run.failed, 1u);
    // A failed turn does not fail the run as a whole; done means that it was played to its end.
    EXPECT_EQ(live->run.status, "done");
    // Without a store handed over nothing was written.
    EXPECT_TRUE(store->list_turns("run-b").value().empty());
}

}  // namespace
}  // namespace brenlow::bench

// Monitor polls: the catch-up poll, triggers, the prompt, the session, the
// cursor's moment, and the cursor store.
#include <atomic>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/monitor/monitor.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::monitor {
namespace {

using corvane::config::CronSink;

// A source that answers the polls it was given, in turn, and records the cursors it saw.
class ScriptedSource : public MonitorSource {
public:
    std::string describe() const override { return "scripted"; }
    boost::asio::awaitable<corvane::Result<PollResult>> poll(std::optional<std::string> cursor) override {
        seen.push_back(cursor ? *cursor : "<none>");
        at.push_back(corvane::platform::mono_now());
        if (before) before(at.size());
        if (script.empty()) co_return corvane::Err{std::string("no more polls scripted")};
        auto next = std::move(script.front());
        script.erase(script.begin());
        co_return next;
    }
    std::vector<corvane::Result<PollResult>> script;
    std::vector<std::string> seen;
    std::vector<corvane::platform::MonoInstant> at;  // when each poll began
    std::function<void(std::size_t)> before;         // runs as poll N begins
};

PollResult items(std::vector<FeedItem> list, std::string cursor) { return PollResult{std::move(list), std::move(cursor)}; }

struct Monitors : ::testing::Test {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<corvane::testkit::FakeMessageStore> messages = std::make_shared<corvane::testkit::FakeMessageStore>();
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    MonitorContext monitor;

    Monitors() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_message_store(messages);
        corvane::AgentConfig agent;
        agent.name = "watcher";
        agent.instructions = "Watch.";
        corvane::testkit::run(kernel->templates().replace({agent}));
        monitor.name = "feeds";
        monitor.template_ = "watcher";
        monitor.prompt = "New posts:\n{{items}}";
        monitor.notify = {CronSink{brenlow::outbound::MessagesDbSink{}}};
        monitor.source = source;
        monitor.kernel = kernel;
        monitor.store = MonitorStore::open(dir.file("logs/monitors.db")).value();
    }
    corvane::Result<void> poll() { return corvane::testkit::run(poll_once(monitor)); }
    std::optional<std::string> stored() { return monitor.store->get_cursor("feeds").value(); }
};

TEST(MonitorItems, Formatting) {
    EXPECT_EQ(format_items({}), "");
    EXPECT_EQ(format_items({{"1", "First", "https://x/1", ""}, {"2", "Second", "", ""}}),
              "- [First](https://x/1)\n- Second");
}

TEST_F(Monitors, CatchUpThenTriggerThenQuiet) {
    source->script.push_back(items({{"g1", "Old", "", ""}}, "g1"));
    source->script.push_back(items({{"g3", "Three", "https://x/3", ""}, {"g2", "Two", "", ""}}, "g3"));
    source->script.push_back(items({}, "g3"));
    model.enqueue_text({"<ANSWER>\n", "summary"});
    corvane::log::ScopedCapture logs;

    ASSERT_TRUE(poll());
    EXPECT_EQ(logs->count("first poll — catching up, no trigger"), 1u);
    EXPECT_EQ(stored(), "g1");
    EXPECT_EQ(model.request_count(), 0u);

    ASSERT_TRUE(poll());
    EXPECT_EQ(logs->find("monitor triggered by new items").at(0).field("new_items"), "2");
    EXPECT_EQ(stored(), "g3");
    ASSERT_EQ(model.request_count(), 1u);
    EXPECT_NE(model.requests()[0].body.find(R"(New posts:\n- [Three](https://x/3)\n- Two)"), std::string::npos);
    ASSERT_TRUE(kernel->sessions().get("monitor:feeds"));
    EXPECT_EQ(messages->rows.back().scope, "monitor:run:feeds");
    EXPECT_EQ(messages->rows.back().content, "summary");

    const auto before = logs->records().size();
    ASSERT_TRUE(poll());
    EXPECT_EQ(logs->records().size(), before);  // nothing new: nothing logged
    EXPECT_EQ(source->seen, (std::vector<std::string>{"<none>", "g1", "g3"}));
}

TEST_F(Monitors, PromptPlaceholderTwiceOrNone) {
    ASSERT_TRUE(monitor.store->set_cursor("feeds", ""));  // an empty cursor is a known one
    source->script.push_back(items({{"a", "A", "", ""}}, "a"));
    source->script.push_back(items({{"b", "B", "", ""}}, "b"));
    model.enqueue_text({"<ANSWER>\n", "one"});
    model.enqueue_text({"<ANSWER>\n", "two"});
    monitor.prompt = "{{items}} and {{items}}";
    ASSERT_TRUE(poll());
    monitor.prompt = "as written";
    ASSERT_TRUE(poll());
    ASSERT_EQ(model.request_count(), 2u);
    EXPECT_NE(model.requests()[0].body.find("- A and - A"), std::string::npos);
    EXPECT_NE(model.requests()[1].body.find("as written"), std::string::npos);
}

TEST_F(Monitors, ItemsNotHandedOverLeaveTheCursor) {
    ASSERT_TRUE(monitor.store->set_cursor("feeds", "g1"));
    {
        auto gone = std::make_shared<corvane::Kernel>();
        monitor.kernel = gone;  // no session can be made once it is gone
    }
    source->script.push_back(items({{"g2", "Two", "", ""}}, "g2"));
    auto failed = poll();
    ASSERT_FALSE(failed);
    EXPECT_EQ(stored(), "g1");  // offered again next time
    monitor.kernel = kernel;
    source->script.push_back(items({{"g2", "Two", "", ""}}, "g2"));
    model.enqueue_text({"<ANSWER>\n", "handled"});
    ASSERT_TRUE(poll());
    EXPECT_EQ(stored(), "g2");
    EXPECT_EQ(source->seen, (std::vector<std::string>{"g1", "g1"}));
}

TEST_F(Monitors, SourceErrorAndStoreWithoutRowOrStore) {
    source->script.push_back(corvane::Err{std::string("fetch RSS: refused")});
    auto failed = poll();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "fetch RSS: refused");
    EXPECT_FALSE(stored());

    // Without a store the cursor is kept in memory: the second poll triggers.
    monitor.store = nullptr;
    source->script.push_back(items({{"g1", "One", "", ""}}, "g1"));
    source->script.push_back(items({{"g2", "Two", "", ""}}, "g2"));
    model.enqueue_text({"<ANSWER>\n", "seen"});
    ASSERT_TRUE(poll());
    EXPECT_EQ(model.request_count(), 0u);
    ASSERT_TRUE(poll());
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_EQ(*monitor.memory_cursor, "g2");
}

TEST(MonitorStoreFile, CursorsAndSharedFile) {
    corvane::testkit::TempDir dir;
    const std::string path = dir.file("fresh/folder/monitors.db");
    auto store = MonitorStore::open(path).value();
    EXPECT_FALSE(store->get_cursor("m").value());
    ASSERT_TRUE(store->set_cursor("m", ""));
    EXPECT_EQ(store->get_cursor("m").value(), "");
    ASSERT_TRUE(store->set_cursor("m", "second"));
    auto again = MonitorStore::open(path).value();
    EXPECT_EQ(again->get_cursor("m").value(), "second");
}

// The monitor's task on its own thread, on whatever clock is installed; ended
// by cancelling it.
class RunningMonitor {
public:
    explicit RunningMonitor(std::shared_ptr<const MonitorContext> monitor) {
        boost::asio::co_spawn(io_, run_monitor(std::move(monitor)),
                              boost::asio::bind_cancellation_slot(stop_.slot(), [](std::exception_ptr) {}));
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RunningMonitor() {
        boost::asio::post(io_, [this] {
            stop_.emit(boost::asio::cancellation_type::terminal);
            guard_.reset();
        });
        thread_.join();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
    boost::asio::cancellation_signal stop_;
    std::thread thread_;
};

// Waits (in real time, bounded) until the monitor sleeps on the manual clock.
void wait_until_sleeping(corvane::platform::ManualClock& clock) {
    for (int i = 0; i < 3000 && clock.waiter_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(clock.waiter_count(), 1u);
}

TEST_F(Monitors, PollPeriodsOnAManualClock) {
    using namespace std::chrono_literals;
    struct Case {
        std::uint64_t poll_secs;
        std::chrono::seconds period;
    } cases[] = {{0, 10s}, {1, 10s}, {9, 10s}, {11, 11s}, {300, 300s}};
    monitor.store = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poll_secs);
        corvane::platform::ScopedManualClock clock;
        auto scripted = std::make_shared<ScriptedSource>();
        for (int i = 0; i < 2; ++i) scripted->script.push_back(items({}, "c"));
        auto context = std::make_shared<MonitorContext>(monitor);
        context->source = scripted;
        context->poll_secs = c.poll_secs;
        context->memory_cursor = std::make_shared<std::optional<std::string>>();
        RunningMonitor running(context);
        wait_until_sleeping(clock.clock());
        ASSERT_EQ(scripted->at.size(), 1u);  // the first poll at once
        clock.advance(c.period - 1s);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(scripted->at.size(), 1u);
        clock.advance(1s);
        wait_until_sleeping(clock.clock());
        ASSERT_EQ(scripted->at.size(), 2u);
        EXPECT_EQ(scripted->at[1] - scripted->at[0], c.period);
    }
}

// Polls keep to the grid of the start; a poll that outlasts ticks drops them.
TEST_F(Monitors, TimerGridDropsMissedTicks) {
    using namespace std::chrono_literals;
    corvane::platform::ScopedManualClock clock;
    monitor.store = nullptr;
    monitor.poll_secs = 10;
    for (int i = 0; i < 3; ++i) source->script.push_back(items({}, "c"));
    source->before = [&clock](std::size_t n) {
        if (n == 2) clock.advance(25s);  // the second poll takes 25 s
    };
    {
        RunningMonitor running(std::make_shared<MonitorContext>(monitor));
        wait_until_sleeping(clock.clock());
        clock.advance(3s);
        clock.advance(7s);  // 10 s: the second poll, ending at 35 s
        wait_until_sleeping(clock.clock());
        ASSERT_EQ(source->at.size(), 2u);
        clock.advance(4s);  // 39 s: not yet
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(source->at.size(), 2u);
        clock.advance(1s);  // 40 s: the next tick on the grid
        wait_until_sleeping(clock.clock());
    }
    ASSERT_EQ(source->at.size(), 3u);
    EXPECT_EQ(source->at[1] - source->at[0], 10s);
    EXPECT_EQ(source->at[2] - source->at[0], 40s);
}

// The items were handed over but their cursor could not be kept: the poll
// fails loudly and the next one offers them again.
TEST_F(Monitors, CursorNotStoredAfterDeliveryIsAFailedPoll) {
    using namespace std::chrono_literals;
    corvane::platform::ScopedManualClock clock;
    ASSERT_TRUE(monitor.store->set_cursor("feeds", "g1"));
    const std::string path = dir.file("logs/monitors.db");
    source->script.push_back(items({{"g2", "Two", "", ""}}, "g2"));
    source->before = [path](std::size_t n) {
        if (n != 1) return;
        auto conn = corvane::duckdb::open_store_connection(path).value();
        auto guard = conn->lock();
        ASSERT_TRUE(guard->execute_batch("ALTER TABLE monitor_cursors RENAME TO cursors_away"));
    };
    model.enqueue_text({"<ANSWER>\n", "handled"});
    corvane::log::ScopedCapture logs;
    {
        RunningMonitor running(std::make_shared<MonitorContext>(monitor));
        for (int i = 0; i < 3000 && logs->count("monitor poll failed") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wait_until_sleeping(clock.clock());
    }
    ASSERT_EQ(model.request_count(), 1u);
    ASSERT_FALSE(messages->rows.empty());
    EXPECT_EQ(messages->rows.back().content, "handled");  // delivered
    auto failed = logs->find("monitor poll failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("monitor"), "feeds");
    EXPECT_NE(failed[0].field("error"), "");
    {
        auto conn = corvane::duckdb::open_store_connection(path).value();
        auto guard = conn->lock();
        ASSERT_TRUE(guard->execute_batch("ALTER TABLE cursors_away RENAME TO monitor_cursors"));
    }
    EXPECT_EQ(stored(), "g1");  // offered again on the next poll
}

}  // namespace
}  // namespace brenlow::monitor

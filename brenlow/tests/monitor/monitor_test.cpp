// Monitor polls: the catch-up poll, triggers, the prompt, the session, the
// cursor's moment, and the cursor store.
#include <gtest/gtest.h>

#include "brenlow/monitor/monitor.hpp"
#include "corvane/log/log.hpp"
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
        auto next = std::move(script.front());
        script.erase(script.begin());
        co_return next;
    }
    std::vector<corvane::Result<PollResult>> script;
    std::vector<std::string> seen;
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
        kernel->set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_message_store(messages);
        corvane::AgentConfig agent;
        agent.name = "watcher";
        agent.instructions = "Watch.";
        corvane::testkit::run(kernel->replace_templates({agent}));
        monitor.name = "feeds";
        monitor.template_ = "watcher";
        monitor.prompt = "New posts:\n{{items}}";
        monitor.notify = {CronSink{CronSink::MessagesDb{}}};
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
    ASSERT_TRUE(kernel->session_by_id("monitor:feeds"));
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

}  // namespace
}  // namespace brenlow::monitor

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brenlow/chat/turn.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/kernel/process.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace brenlow::server_chat;
using corvane::Json;
using corvane::testkit::FakeChatServer;

namespace {

struct ChatTurn : ::testing::Test {
    FakeChatServer model;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<ProcessTurnSlots> slots = std::make_shared<ProcessTurnSlots>();

    ChatTurn() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        kernel->set_retry_pause(std::chrono::milliseconds(1));
    }

    corvane::Pid spawn(std::optional<corvane::Budget> budget = std::nullopt) {
        corvane::SpawnSpec spec;
        spec.name = "agent";
        spec.instructions = "Help.";
        spec.budget = std::move(budget);
        return corvane::testkit::run(kernel->spawn_process(spec)).value();
    }

    // One chat turn of `pid` after `text`: every item's event name and data.
    std::vector<std::string> turn(const corvane::Pid& pid, const std::string& text, bool* finished = nullptr) {
        if (kernel->has_process(pid)) {
            EXPECT_TRUE(corvane::testkit::run(kernel->send_message(pid, corvane::Message::user(text))));
        }
        auto channel = make_event_channel();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        corvane::testkit::run([](ChatTurn& t, corvane::Pid p, ChatEventSender tx,
                                 std::shared_ptr<std::atomic<bool>> f) -> boost::asio::awaitable<void> {
            auto slot = co_await t.slots->acquire(p, std::chrono::milliseconds(1000));
            ChatTurnInputs inputs{std::move(tx), t.kernel, p, std::nullopt, {}, brenlow::continuation::new_store(),
                                  f, std::move(*slot)};
            co_await run_chat_turn(std::move(inputs));
        }(*this, pid, std::move(channel.first), flag));
        if (finished) *finished = flag->load();
        std::vector<std::string> items;
        while (auto item = channel.second.try_recv()) {
            auto [name, data] = chat_event_fields(*item);
            items.push_back(name + " " + data);
        }
        EXPECT_FALSE(slots->busy(pid));
        return items;
    }
};

}  // namespace

TEST_F(ChatTurn, TextAnswerThenUsageThenDone) {
    const auto pid = spawn();
    model.enqueue_text({"<ANSWER>\n", "Hel", "lo"}, 10, 5);
    bool finished = false;
    auto items = turn(pid, "hi", &finished);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "done {}");
    EXPECT_EQ(std::count(items.begin(), items.end(), "done {}"), 1);
    std::string text;
    for (const auto& item : items) {
        if (item.rfind("token ", 0) == 0) text += Json::parse(item.substr(6))["content"].get<std::string>();
    }
    EXPECT_EQ(text, "Hello");
    EXPECT_NE(std::find_if(items.begin(), items.end(), [](const std::string& i) { return i.rfind("budget ", 0) == 0; }),
              items.end());
    EXPECT_TRUE(finished);
}

TEST_F(ChatTurn, MissingProcessGivesOnlyDone) {
    bool finished = false;
    EXPECT_EQ(turn(corvane::Pid::new_random(), "hi", &finished), (std::vector<std::string>{"done {}"}));
    EXPECT_TRUE(finished);
}

TEST_F(ChatTurn, FailuresReachTheClientBeforeDone) {
    struct Case {
        const char* name;
        std::function<void(ChatTurn&)> script;
        std::optional<corvane::Budget> budget;
        std::string last_token;
    };
    const Case cases[] = {
        {"model refuses the call",
         [](ChatTurn& t) {
             corvane::testkit::ScriptedResponse bad;
             bad.status = 400;
             bad.content_type = "application/json";
             bad.chunks = {R"({"error":{"message":"bad request"}})"};
             t.model.enqueue(bad);
         },
         std::nullopt, "Error: "},
        {"budget already spent",
         [](ChatTurn& t) { t.model.enqueue_text({"<ANSWER>\n", "first"}, 10, 5); },
         corvane::Budget::make(1000, 100000, 10), "[Budget exhausted (session) : "},
    };
    for (const auto& c : cases) {
        const auto pid = spawn(c.budget);
        c.script(*this);
        auto items = turn(pid, "hi");
        if (c.budget) items = turn(pid, "again");  // the first turn spent the budget
        ASSERT_GE(items.size(), 2u) << c.name;
        EXPECT_EQ(items.back(), "done {}") << c.name;
        const auto notice = Json::parse(items[items.size() - 2].substr(6));
        EXPECT_EQ(notice["content"].get<std::string>().rfind(c.last_token, 0), 0u) << c.name << ": " << notice;
        EXPECT_EQ(notice["final"], true) << c.name;
    }
}

TEST(ProcessTurnSlots, OneHolderPerProcessAndBoundedWait) {
    ProcessTurnSlots slots;
    const auto a = corvane::Pid::new_random();
    const auto b = corvane::Pid::new_random();
    corvane::testkit::run([](ProcessTurnSlots& s, corvane::Pid a, corvane::Pid b) -> boost::asio::awaitable<void> {
        auto first = co_await s.acquire(a, std::chrono::milliseconds(1000));
        EXPECT_TRUE(first && first->held());
        EXPECT_TRUE(s.busy(a));
        EXPECT_FALSE(s.busy(b));
        auto other = co_await s.acquire(b, std::chrono::milliseconds(1000));
        EXPECT_TRUE(other.has_value());
        auto second = co_await s.acquire(a, std::chrono::milliseconds(10));
        EXPECT_FALSE(second.has_value());
        first->release();
        EXPECT_FALSE(s.busy(a));
        auto third = co_await s.acquire(a, std::chrono::milliseconds(10));
        EXPECT_TRUE(third.has_value());
    }(slots, a, b));
}

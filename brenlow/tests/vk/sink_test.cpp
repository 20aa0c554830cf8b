// The VK turn sink: the 2000-character flush rule, tool-call lines, result
// blocks and notices, against the fake VK API.
#include <gtest/gtest.h>

#include "brenlow/vk/sink.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "support/test_support.hpp"
#include "vk/vk_fixture.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using testing_support::VkFixture;

// Takes a piece of any length, since "я" is two bytes in UTF-8 and the fill constructor of
// std::string repeats a single char.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

struct VkSink : VkFixture {
    // A new sink with an empty buffer for the same peer, 77. Without messages of its own it speaks
    // the built-in notices.
    std::shared_ptr<VkTurnSink> sink(std::optional<corvane::config::BudgetMessagesConfig> messages = std::nullopt) {
        return std::make_shared<VkTurnSink>(bot, 77, corvane::Pid::new_random(), std::move(messages));
    }
    template <class F>
    void with(const std::shared_ptr<VkTurnSink>& s, F f) {
        // The sink and the function are passed as parameters, so the coroutine frame holds its own
        // copies. The call returns when f has finished, so what it sent can be checked on the next
        // line.
        corvane::testkit::run([](std::shared_ptr<VkTurnSink> s, F f) -> boost::asio::awaitable<void> { co_await f(*s); }(s, f));
    }
    void tokens(const std::shared_ptr<VkTurnSink>& s, const std::vector<std::string>& pieces) {
        // Each piece is handled to its end before the next one comes, which fixes the points at
        // which the buffer can go out.
        for (const auto& piece : pieces)
            with(s, [piece](VkTurnSink& t) { return t.take(corvane::turn_event::Piece{piece, false}); });
    }
};

// The limit is counted in characters, not bytes: 1999 Cyrillic letters take 3998 bytes and still
// wait. Exactly 2000 wait as well, and one more sets off the sending. The cut is at the last line
// feed: 1902 characters and then 200 make 2102, the text up to that line feed goes out, and the
// line feed stays at the head of the buffer. Without a line feed, or with one just at the very
// start, everything goes.
TEST_F(VkSink, TextGoesInWholeLinesOnceMoreThan2000CharactersHaveGathered) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> during;  // sent while the turn runs
        std::string kept;                 // still buffered afterwards
    };
    const std::vector<Case> cases = {
        {"1500 in pieces", std::vector<std::string>(15, repeat("a", 100)), {}, repeat("a", 1500)},
        {"exactly 2000", {repeat("b", 2000)}, {}, repeat("b", 2000)},
        {"2001 without line feed", {repeat("c", 2000), "c"}, {repeat("c", 2001)}, ""},
        {"2001 Cyrillic", {repeat("я", 2001)}, {repeat("я", 2001)}, ""},
        {"1999 Cyrillic", {repeat("я", 1999)}, {}, repeat("я", 1999)},
        {"lines", {repeat("d", 1500) + "\n" + repeat("e", 400) + "\n", repeat("f", 200)},
         {repeat("d", 1500) + "\n" + repeat("e", 400)}, "\n" + repeat("f", 200)},
        {"only a leading line feed", {"\n" + repeat("g", 2001)}, {"g" + repeat("g", 2000)}, ""},
    };
    for (const auto& c : cases) {
        auto s = sink();
        // All the sinks write to the same peer, so the messages of earlier cases are cut off by
        // their count.
        const std::size_t before = texts_to(77).size();
        tokens(s, c.pieces);
        const auto texts = texts_to(77);
        EXPECT_EQ(std::vector(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), c.during) << c.name;
        EXPECT_EQ(s->buffer(), c.kept) << c.name;
    }
}

TEST_F(VkSink, TheWorkersFlushesSendTheRestAndABlankChunkSendsNothing) {
    auto s = sink();
    tokens(s, {"first line\nsecond line\nlast"});
    // Far below 2000 characters, so nothing has gone out until now. This flush stops at the last
    // line feed and keeps "\nlast"; the next finds a line feed at the start alone and sends the
    // rest, trimmed.
    with(s, [](VkTurnSink& t) { return t.flush(); });
    EXPECT_EQ(texts_to(77), (std::vector<std::string>{"first line\nsecond line"}));
    with(s, [](VkTurnSink& t) { return t.flush(); });
    EXPECT_EQ(texts_to(77).back(), "last");
    EXPECT_TRUE(s->buffer_empty());
    // Lines that are only markdown rules leave no text. The flushes must still take them out of
    // the buffer, although no message is sent; otherwise it would never become empty.
    tokens(s, {"---\n***\n___"});
    with(s, [](VkTurnSink& t) { return t.flush(); });
    with(s, [](VkTurnSink& t) { return t.flush(); });
    EXPECT_TRUE(s->buffer_empty());
    EXPECT_EQ(texts_to(77).size(), 2u);
}

TEST_F(VkSink, ToolCallsNoticesAndErrors) {
    auto s = sink();
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::ToolCall{"search", R"({"q":"x"})"}); });
    // Changed after the sink was made and still obeyed, so the setting is looked up when the tool
    // call arrives.
    bot->config.show_tool_calls = false;
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::ToolCall{"hidden", "{}"}); });
    // The two numbers appear in the notice in this order, as 120/100.
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::User, 120, 100}); });
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::RateLimited{}); });
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::Failure{"model down"}); });
    corvane::config::BudgetMessagesConfig own;
    // Replaces the notice for the user's budget alone: the same event at Group level falls back to
    // the built-in text, as the sixth message below shows.
    own.user_exhausted = "Лимит пользователя исчерпан";
    own.rate_limited = "Помедленнее";
    auto configured = sink(own);
    with(configured, [](VkTurnSink& t) { return t.take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::User, 1, 2}); });
    with(configured, [](VkTurnSink& t) { return t.take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::Group, 3, 4}); });
    with(configured, [](VkTurnSink& t) { return t.take(corvane::turn_event::RateLimited{}); });
    EXPECT_EQ(texts_to(77), (std::vector<std::string>{"🔧 search", "💸 Бюджет исчерпан (User): 120/100 токенов",
                                                      "⏳ Слишком много запросов — подождите минуту и повторите.",
                                                      "⚠️ Ошибка: model down", "Лимит пользователя исчерпан",
                                                      "💸 Бюджет исчерпан (Group): 3/4 токенов", "Помедленнее"}));
    // A failure goes two ways, to the user as a message and to the log as an error with the pid of
    // the turn.
    const auto errors = logs->find("agent error: model down");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, corvane::log::Level::Error);
    EXPECT_TRUE(errors[0].field("pid").has_value());
}

// A provider's failure reaches the VK user as its kind and status in the
// server's words; the log keeps the provider's text.
TEST_F(VkSink, AProviderFailureIsToldInTheServersWords) {
    auto s = sink();
    const std::string failure =
        "inference error: provider error: HTTP 400 Bad Request: {\"error\":\"no model on vllm-gpu:8000\"}";
    with(s, [&](VkTurnSink& t) { return t.take(corvane::turn_event::Failure{failure}); });
    // The user gets the status 400 and its meaning, but not the response body, which names an
    // internal host.
    EXPECT_EQ(texts_to(77), (std::vector<std::string>{
                                "⚠️ Ошибка: inference error: the model provider answered 400 (request rejected)"}));
    EXPECT_EQ(logs->find("agent error: " + failure).size(), 1u);
}

TEST_F(VkSink, ToolResultsShowOnlyWhenTheyHaveBlocks) {
    corvane::RegisteredTool plain;
    plain.definition.name = "plain";
    plain.definition.parameters = Json{{"type", "object"}};
    corvane::RegisteredTool tabled = plain;
    tabled.definition.name = "tabled";
    // A template: the tool's result takes the place of the placeholder and supplies the rows of
    // the table.
    tabled.definition.ui = Json{{"table", {{"columns", Json::array({{{"key", "n"}}})}, {"rows", "{{ result }}"}}}};
    corvane::testkit::run(kernel->tools().register_tool("plain", plain));
    corvane::testkit::run(kernel->tools().register_tool("tabled", tabled));
    auto s = sink();
    // Neither result has blocks: "plain" has no template and "unknown" is not registered. Their
    // text is dropped, whether the call succeeded or failed.
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::ToolResult{"plain", "secret result text", true, std::nullopt}); });
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::ToolResult{"unknown", "also not shown", false, std::nullopt}); });
    EXPECT_EQ(api.count("messages.send"), 0u);
    // A table that comes with the event is shown even for a tool without a template. The bold
    // marks around 1 are removed, and the continuation adds nothing to the message.
    const Json table = {{"type", "table"}, {"title", "Итог"}, {"columns", Json::array({{{"key", "n"}}})},
                        {"rows", Json::array({{{"n", "**1**"}}})}, {"continuation", {{"args", {{"page", 2}}}}}};
    with(s, [table](VkTurnSink& t) { return t.take(corvane::turn_event::ToolResult{"plain", "x", true, table}); });
    EXPECT_EQ(texts_to(77), (std::vector<std::string>{"Итог\nn\n1"}));
    // No table comes with this event, so the message is made from the template of the tool and the
    // rows in its result.
    with(s, [](VkTurnSink& t) { return t.take(corvane::turn_event::ToolResult{"tabled", R"([{"n":5}])", true, std::nullopt}); });
    EXPECT_EQ(texts_to(77).size(), 2u);
}

}  // namespace
}  // namespace brenlow::vk

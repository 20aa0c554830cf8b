// The Telegram turn sink: buffered answer text, tool-call lines, result
// blocks and notices, against the fake Bot API.
#include <gtest/gtest.h>

#include "bot_fixture.hpp"
#include "brenlow/telegram/sink.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "support/repeat_text.hpp"
#include "support/test_support.hpp"

namespace brenlow::telegram {
namespace {

using corvane::Json;
using testing_support::BotFixture;

// Adds sinks and a tool registry helper to the bot fixture. The sinks of one test share the bot
// and the fake api, so the texts sent by an earlier sink are still in the list when a later one is
// checked.
struct SinkFixture : BotFixture {
    corvane::Pid pid = corvane::Pid::new_random();

    // Makes a sink for chat 77 with an empty buffer. Without messages it uses the built-in
    // notices.
    std::shared_ptr<TelegramTurnSink> sink(std::optional<corvane::config::BudgetMessagesConfig> messages = std::nullopt) {
        return std::make_shared<TelegramTurnSink>(bot, 77, pid, std::move(messages));
    }
    // Streams the text in pieces of `piece` characters; the texts sent meanwhile.
    std::vector<std::string> stream(TelegramTurnSink& s, const std::string& text, std::size_t piece_chars) {
        // i and end are byte positions while chars counts characters, so a piece can be longer in
        // bytes than piece_chars.
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = i, chars = 0;
            while (end < text.size() && chars < piece_chars) {
                // Steps over the first byte of a character; the loop after it takes the UTF-8
                // continuation bytes, those of the form 10xxxxxx. A two-byte "я" is thus never cut
                // in half.
                ++end;
                while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
                ++chars;
            }
            // Each piece is handled to its end before the next one starts, so whatever it caused
            // to be sent is already recorded.
            corvane::testkit::run(s.take(corvane::turn_event::Piece{text.substr(i, end - i), false}));
            i = end;
        }
        // Returns what the whole test has sent so far, not just this stream. Callers with several
        // sinks subtract the earlier count or expect a running total.
        return texts();
    }
    // Stands for the end of a turn. One flush need not empty the buffer, as an answer can leave in
    // several messages, hence the loop.
    std::vector<std::string> finish(TelegramTurnSink& s) {
        while (!s.buffer_empty()) corvane::testkit::run(s.flush());
        return texts();
    }
    // The ui description is optional, and a tool without one can be registered too.
    void register_ui_tool(const std::string& name, std::optional<Json> ui) {
        corvane::RegisteredTool tool;
        tool.definition.name = name;
        tool.definition.ui = std::move(ui);
        corvane::testkit::run(kernel->tools().register_tool(name, tool));
    }
};

TEST_F(SinkFixture, ShortAnswersWaitForTheEnd) {
    // after_turn lists the messages expected once the buffer is flushed. The last row gives two,
    // since each of its lines becomes a message of its own.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> after_turn;
    };
    const Case cases[] = {
        {"one line", corvane::testkit::repeat_text("a", 1500), {corvane::testkit::repeat_text("a", 1500)}},
        {"only a leading line feed", "\n" + corvane::testkit::repeat_text("b", 100), {corvane::testkit::repeat_text("b", 100)}},
        {"two short lines", "first\nsecond", {"first", "second"}},
    };
    for (const auto& c : cases) {
        // Earlier rows have already sent messages, so "nothing sent during the stream" means that
        // the count has not moved.
        auto before = texts().size();
        auto s = sink();
        EXPECT_EQ(stream(*s, c.text, 7).size(), before) << c.name;
        auto sent = finish(*s);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.after_turn) << c.name;
    }
}

TEST_F(SinkFixture, LongAnswersGoOutInWholeLinesDuringTheTurn) {
    {
        auto s = sink();
        EXPECT_TRUE(stream(*s, corvane::testkit::repeat_text("a", 2000), 100).empty());  // exactly 2000: nothing yet
        EXPECT_EQ(stream(*s, "b", 1).size(), 1u);                 // 2001 without a line feed: all of it
        EXPECT_TRUE(s->buffer_empty());
    }
    {
        auto s = sink();
        // 20 lines of 100 characters make exactly 2000, which is not yet over the limit. The four
        // letters of "tail" go past it and cause the sending.
        const std::string lines = corvane::testkit::repeat_text(corvane::testkit::repeat_text("x", 99) + "\n", 20) + "tail";  // 2004 characters
        const auto during = stream(*s, lines, 50);
        // One text is from the sink in the block above, the other from this one.
        ASSERT_EQ(during.size(), 2u);  // whole lines only: the last line feed and "tail" wait
        // The cut falls before the last line feed, which stays in the buffer. It is not sent
        // either: the final message is "tail" without it.
        EXPECT_EQ(s->buffer(), "\ntail");
        const auto after = finish(*s);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after.back(), "tail");
    }
}

// An answer that is one long code block goes out as code in every message,
// and no message is empty (Telegram refuses an empty text).
TEST_F(SinkFixture, ALongCodeBlockStaysCodeAndNoMessageIsEmpty) {
    // Ten lines of 79 characters and fifty of 80, line feeds included, make 4790. That is well
    // over what the sink holds back during a turn and more than one Telegram message takes, so the
    // block has to be divided.
    std::string code;
    for (int i = 0; i < 60; ++i) code += std::to_string(i) + ": " + corvane::testkit::repeat_text("x", 75) + "\n";
    // The closing fence brings its own line feed, so the last one is taken off to keep the code
    // comparable at the end.
    code.pop_back();
    corvane::log::ScopedCapture logs;
    auto s = sink();
    // Pieces of 7 characters cut lines at arbitrary places and even the opening fence, which is 10
    // characters with its line feed.
    stream(*s, "```python\n" + code + "\n```", 7);
    const auto sent = finish(*s);
    EXPECT_TRUE(logs->find("sendMessage failed").empty());
    ASSERT_GE(sent.size(), 2u);
    std::string rejoined;
    for (const auto& text : sent) {
        ASSERT_TRUE(text.starts_with("<pre>") && text.ends_with("</pre>")) << text.substr(0, 40);
        // Removes the 5 characters of "<pre>" and the 6 of "</pre>", 11 in all.
        const std::string inside = text.substr(5, text.size() - 11);
        EXPECT_FALSE(corvane::util::is_blank(inside));
        // The line feed at each cut belongs to neither message. Putting one back must restore the
        // code exactly, which shows that no line was lost, repeated or divided.
        if (!rejoined.empty()) rejoined += '\n';
        rejoined += inside;
    }
    EXPECT_EQ(rejoined, code);
}

// At two bytes a letter, a limit counted in bytes would already be passed at the 1001st letter
// with 2002 bytes. Nothing may go out before the 2001st letter.
TEST_F(SinkFixture, CharactersCountNotBytes) {
    auto s = sink();
    EXPECT_TRUE(stream(*s, corvane::testkit::repeat_text("я", 1999), 10).empty());
    EXPECT_TRUE(stream(*s, "я", 1).empty());  // 2000 letters, 4000 bytes
    EXPECT_EQ(stream(*s, "я", 1).size(), 1u);
    EXPECT_EQ(texts()[0], corvane::testkit::repeat_text("я", 2001));
}

TEST_F(SinkFixture, ToolCallLinesFollowTheSwitch) {
    auto s = sink();
    corvane::testkit::run(s->take(corvane::turn_event::ToolCall{"search", R"({"q":"x"})"}));
    // Changed while the sink is in use: the setting is read when the event arrives, not when the
    // sink is made.
    bot->config.show_tool_calls = false;
    corvane::testkit::run(s->take(corvane::turn_event::ToolCall{"hidden", "{}"}));
    EXPECT_EQ(texts(), std::vector<std::string>{"🔧 search"});
    // The line goes out as plain text, so a tool name is not interpreted as HTML.
    EXPECT_FALSE(api.calls("sendMessage")[0].json().contains("parse_mode"));
}

TEST_F(SinkFixture, ResultsAreShownOnlyWithBlocks) {
    // A template or a table in a tool's ui description is not enough to show a result; the event
    // itself has to bring a block.
    register_ui_tool("plain", Json{{"icon", "x"}, {"result_template", "{{ extracted }}"}});
    register_ui_tool("tabular", Json{{"table", Json{{"columns", Json::array({"n"})}}}});
    auto s = sink();
    corvane::testkit::run(s->take(corvane::turn_event::ToolResult{"plain", R"({"a":1})", true, std::nullopt}));
    corvane::testkit::run(s->take(corvane::turn_event::ToolResult{"unknown", "text", true, std::nullopt}));
    // Asks for calls of any method, so a result without a block must not cause a photo or document
    // either.
    EXPECT_TRUE(api.calls().empty());

    // The tool is not registered and its block is shown all the same, while the result's own text
    // "ignored" is left out.
    corvane::testkit::run(s->take(corvane::turn_event::ToolResult{"unknown", "ignored", true, Json{{"type", "text"}, {"markdown", "*seen*"}}}));
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "<i>seen</i>");

    // The continuation holds the arguments for the next page. It is what makes the sink store an
    // entry and put a button under the table.
    Json visual = {{"type", "table"},
                   {"title", "Page 1"},
                   {"columns", Json::array({{{"key", "n"}}})},
                   {"rows", Json::array({{{"n", 1}}})},
                   {"continuation", {{"args", {{"page", 2}}}}}};
    corvane::testkit::run(s->take(corvane::turn_event::ToolResult{"tabular", "", true, visual}));
    const auto calls = api.calls("sendMessage");
    ASSERT_EQ(calls.size(), 2u);
    // Call 0 is the text block from before, so the table with its button is call 1.
    const std::string data = calls[1].json()["reply_markup"]["inline_keyboard"][0][0]["callback_data"];
    ASSERT_EQ(data.size(), 45u);
    // Skipping the 9 characters of "loadmore:" leaves the 36 of the token, the key of the stored
    // continuation. The block supplied only the arguments; the tool name comes from the event and
    // the pid from the sink.
    auto stored = chat::get_continuation(*bot->continuations, data.substr(9));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tool, "tabular");
    EXPECT_EQ(stored->pid, pid);
    EXPECT_EQ(stored->args, (Json{{"page", 2}}));
}

TEST_F(SinkFixture, Notices) {
    // Two messages are set and the others left out, so for the Group and Session levels this sink
    // must fall back to the built-in wording.
    corvane::config::BudgetMessagesConfig own;
    // The braces check that a configured message is sent as written: "{{ x }}" reaches the chat
    // without being filled in.
    own.user_exhausted = "Лимит пользователя {{ x }}";
    own.rate_limited = "Подождите";
    auto built_in = sink();
    auto configured = sink(own);
    corvane::testkit::run(built_in->take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::User, 1200, 1000}));
    corvane::testkit::run(configured->take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::User, 1200, 1000}));
    corvane::testkit::run(configured->take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::Group, 5, 4}));
    corvane::testkit::run(configured->take(corvane::turn_event::BudgetExhausted{corvane::BudgetLevel::Session, 7, 7}));
    corvane::testkit::run(built_in->take(corvane::turn_event::RateLimited{}));
    corvane::testkit::run(configured->take(corvane::turn_event::RateLimited{}));
    corvane::testkit::run(built_in->take(corvane::turn_event::Failure{"model unavailable"}));
    // One text for each event, in the order of the calls above. The two numbers of a budget event
    // appear in their given order, 1200 and 1000 as "1200/1000".
    const std::vector<std::string> expected{
        "💸 Бюджет исчерпан (User): 1200/1000 токенов",
        "Лимит пользователя {{ x }}",
        "💸 Бюджет исчерпан (Group): 5/4 токенов",
        "💸 Бюджет исчерпан (Session): 7/7 токенов",
        "⏳ Слишком много запросов — подождите минуту и повторите.",
        "Подождите",
        "⚠️ Ошибка: model unavailable",
    };
    EXPECT_EQ(texts(), expected);
    for (const auto& call : api.calls("sendMessage")) EXPECT_FALSE(call.json().contains("parse_mode"));
    // A failure goes to the log as well as to the chat, at error level and with the pid's short
    // form, so that the user's report can be matched to a process.
    const auto errors = logs->find("agent error: model unavailable");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, corvane::log::Level::Error);
    EXPECT_EQ(errors[0].field("pid"), std::optional<std::string>(pid.short_str()));
}

// A provider's failure reaches the Telegram user as its kind and status in
// the server's words; the log keeps the provider's text.
TEST_F(SinkFixture, AProviderFailureIsToldInTheServersWords) {
    auto s = sink();
    const std::string failure =
        "inference error: provider error: HTTP 400 Bad Request: {\"error\":\"no model on vllm-gpu:8000\"}";
    corvane::testkit::run(s->take(corvane::turn_event::Failure{failure}));
    // The provider's body, with the name of its host, stays out of the chat; the status 400 is
    // kept and explained.
    EXPECT_EQ(texts(), std::vector<std::string>{"⚠️ Ошибка: inference error: the model provider answered 400 (request rejected)"});
    // The log record must hold the failure in full, since the chat text no longer tells which
    // model server answered.
    EXPECT_EQ(logs->find("agent error: " + failure).size(), 1u);
}

}  // namespace
}  // namespace brenlow::telegram

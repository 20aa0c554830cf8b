// Conversations through the bot: sessions and users, commands, welcome,
// typing on virtual time, ordering per chat, result blocks and load-more
// presses, with a real kernel, the fake model and the fake Bot API.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bot_fixture.hpp"
#include "bot_runner.hpp"
#include "brenlow/channels/stream_buffer.hpp"
#include "brenlow/telegram/poller.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

namespace brenlow::telegram {
namespace {

using corvane::Json;
using corvane::testkit::FakeBotApi;
using corvane::testkit::ScriptedResponse;
using corvane::testkit::tg_callback_update;
using corvane::testkit::tg_text_update;
using testing_support::advance_when_waiting;
using testing_support::BotFixture;
using testing_support::BotRunner;
using testing_support::eventually;
using namespace std::chrono_literals;

// A copy of the bot's own wording, compared letter by letter; a change to the bot's help text has
// to be made here as well.
const std::string kHelpList =
    "Доступные команды:\n/start — помощь\n/reset — сбросить диалог\n/status — состояние агента и бюджет";

// A gate a scripted model answer waits at until the test opens it.
struct Gate {
    // `mu` guards `open`. Once opened the gate stays open, so a wait that begins after release()
    // returns at once.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lk(mu);
        // The predicate covers both spurious wake-ups and a release that came first. After 30
        // seconds the wait gives up and lets the answer go out, so a test that ended early doesn't
        // block the model's thread for good.
        cv.wait_for(lk, 30s, [&] { return open; });
    }
};

// One streamed model round that asks for a tool: a chunk with the call, a chunk with the finish
// reason and token usage, then the end marker. `args` is JSON in text form, as the protocol wants
// it, so "{}" means no arguments. A turn using this needs a further scripted response for the
// round after the tool has run.
ScriptedResponse tool_call_round(const std::string& name, const std::string& args) {
    Json call = {{"choices",
                  {{{"delta",
                     {{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}};
    Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// A round that ends the turn: the whole text comes in one chunk, followed by the "stop" reason,
// usage and the end marker.
ScriptedResponse text_answer(const std::string& text) {
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk(text),
                corvane::testkit::sse_data(Json({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}},
                                                 {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
                                               .dump()),
                "data: [DONE]\n\n"};
    return r;
}

// Pages through a list: page N is a table continued to page N+1 while N < 3,
// after a chart and a file on the first page.
class PagedTool final : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(Json args) override {
        // The model's call with "{}" names no page and so gets the first one; a load-more press
        // brings the page from the stored continuation.
        const int page = args.value("page", 1);
        Json table = {{"type", "table"},
                      {"title", "Page " + std::to_string(page)},
                      {"columns", Json::array({{{"key", "n"}}})},
                      {"rows", Json::array({{{"n", page}}})}};
        // Page 1 continues to 2 and page 2 to 3; page 3 has no continuation, which is what leaves
        // its message without a button.
        if (page < 3) table["continuation"] = {{"args", {{"page", page + 1}}}};
        corvane::ToolResult r = corvane::ToolResult::ok("page " + std::to_string(page));
        // The first page returns an array of blocks and the later ones a single object, so both
        // shapes of `visual` are exercised.
        if (page == 1) {
            Json chart = {{"type", "chart"}, {"spec", {{"type", "bar"}, {"title", "Sales"}, {"labels", {"a"}},
                                                       {"series", {{{"name", "s"}, {"values", {1}}}}}}}};
            Json file = {{"type", "file"}, {"name", "data.csv"}, {"mime", "text/csv"}, {"data", "YSxiCjEsMgo="}};
            r.visual = Json::array({chart, file, table});
        } else {
            r.visual = table;
        }
        co_return r;
    }
};

// Drops the texts "quiet" and "noticed" (the second with a notice); the
// text "blank" is dropped with a notice of white space only.
class GateHook final : public corvane::Hook {
public:
    // Matches on the exact text. Any other message leaves with the default outcome and goes on to
    // the model.
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext,
                                                                     corvane::Message& message) override {
        corvane::HookOutcome out;
        // Suppressed without a notice, so the chat hears nothing at all.
        if (message.content == "quiet") out.suppress = true;
        if (message.content == "blank") {
            out.suppress = true;
            out.notice = " \n\t";
        }
        // The leading spaces and the Markdown are deliberate input: the chat is expected to get
        // the notice trimmed and in italics, as "<i>Не сейчас</i>".
        if (message.content == "noticed") {
            out.suppress = true;
            out.notice = "  *Не сейчас*";
        }
        co_return out;
    }
};

// `runner` is declared last and so destroyed first, while the manual clock, the model, the bot and
// the fake API its coroutines use still exist. The manual clock is in place before a poller is
// started.
struct Conversation : BotFixture {
    corvane::testkit::FakeChatServer model;
    corvane::platform::ScopedManualClock clock;
    std::unique_ptr<BotRunner> runner;

    Conversation() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(1ms);
        corvane::AgentConfig helper;
        // Must be the name BotFixture gave the bot, since the bot looks its agent up by it; it
        // also shows up in session keys such as "tg:helper:100".
        helper.name = "helper";
        helper.instructions = "Help.";
        helper.welcome = "Привет!";
        helper.tools = {"pages"};
        helper.hooks = {"gate"};
        // The template refers to its hook and tool by name, so "gate" here and "pages" below must
        // match the lists in `helper`.
        corvane::testkit::run(kernel->hooks().register_hooks({corvane::HookEntry{"gate", Json::object(), std::make_shared<GateHook>()}}));
        corvane::RegisteredTool tool;
        tool.definition.name = "pages";
        tool.definition.parameters = Json{{"type", "object"}};
        tool.handler = std::make_shared<PagedTool>();
        corvane::testkit::run(kernel->tools().register_tool("pages", tool));
        corvane::testkit::run(kernel->templates().replace({helper}));
        bot->render_chart = [](const corvane::api::ChartSpec&, std::uint32_t, std::uint32_t)
            -> corvane::Result<std::string, std::string> { return std::string("PNG"); };
    }
    // Kept apart from the constructor so that a test can set the bot's config and script the model
    // first. From here on the bot runs on the runner's thread.
    void start() {
        runner = std::make_unique<BotRunner>();
        runner->spawn(run_telegram_poller(bot));
    }
    void TearDown() override {
        // Held long polls are let go first, then the runner is stopped and its thread joined. The
        // log is searched last, when the bot's coroutines no longer add to it. This also runs
        // after a failed assertion in the test body.
        api.stop_holding();
        runner.reset();
        EXPECT_FALSE(token_logged());
    }
    // Holds as soon as at least `n` texts have reached the chat since the test began, the welcome
    // included. A test that must rule out extra messages has to compare the whole list as well.
    bool wait_texts(std::int64_t chat, std::size_t n) {
        return eventually([&] { return texts_of(chat).size() >= n; });
    }
};

TEST_F(Conversation, SessionsWelcomeCommandsAndReset) {
    bot->config.show_typing = false;
    // The model hands these out in order, one per request. Commands take none, so the third is
    // still there for the text sent after the reset.
    model.enqueue(text_answer("First answer"));
    model.enqueue(text_answer("Second answer"));
    model.enqueue(text_answer("Third answer"));
    start();
    api.push_update(tg_text_update(1, 100, 7, "hello"));
    ASSERT_TRUE(wait_texts(100, 2));
    // The first message opens the session, and the welcome goes out ahead of the answer. The next
    // message finds the session and gets an answer alone.
    EXPECT_EQ(texts_of(100), (std::vector<std::string>{"Привет!", "First answer"}));
    // The key is made of the agent's name and the chat, the user of the sender: chat 100 and
    // sender 7 give "tg:helper:100" and "tg:7".
    auto session = kernel->sessions().get("tg:helper:100");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, std::optional<std::string>("tg:7"));

    api.push_update(tg_text_update(2, 100, 7, "again"));
    ASSERT_TRUE(wait_texts(100, 3));
    EXPECT_EQ(texts_of(100).back(), "Second answer");

    // Seven commands give seven replies, on top of three texts: ten. /stop does what /reset does,
    // a "@name" suffix is cut off, and command names are case-sensitive, so /START is unknown.
    api.push_updates({tg_text_update(3, 100, 7, "/status"), tg_text_update(4, 100, 7, "/reset"),
                      tg_text_update(5, 100, 7, "/stop"), tg_text_update(6, 100, 7, "/status"),
                      tg_text_update(7, 100, 7, "/start@x_bot"), tg_text_update(8, 100, 7, "/START"),
                      tg_text_update(9, 100, 7, "/foo@bot")});
    ASSERT_TRUE(wait_texts(100, 10));
    const auto all = texts_of(100);
    const std::string status = all[3];
    EXPECT_EQ(status.rfind("Состояние: ", 0), 0u) << status;
    // Five line breaks make six lines. State and cost vary, so the test checks the frame and not
    // the values.
    EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 5) << status;
    EXPECT_NE(status.find("\nСтоимость: $"), std::string::npos);
    // The first four texts are the welcome, two answers and the status just checked, so the
    // command replies start at index 4.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
              (std::vector<std::string>{"Диалог сброшен — начинаем с чистого листа 🙂", "Активной сессии и так нет.",
                                        "Активной сессии нет — напишите что-нибудь, чтобы начать.",
                                        "Привет!\n" + kHelpList,  // as HTML: paragraphs on lines of their own
                                        "Неизвестная команда /START. Доступно: /start, /reset, /status",
                                        "Неизвестная команда /foo. Доступно: /start, /reset, /status"}));
    const auto reset = logs->find("session reset via telegram");
    // /stop came when the session was already gone, so of the two requests just the first is
    // logged.
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].field("chat"), std::optional<std::string>("100"));
    EXPECT_EQ(reset[0].field("template"), std::optional<std::string>("helper"));
    // The commands after the reset, /start among them, must not have opened a new session.
    EXPECT_FALSE(kernel->sessions().get("tg:helper:100"));

    // After the reset the welcome comes again; a message without sender files the chat as the user.
    Json no_from = tg_text_update(10, 100, std::nullopt, "hello /start");
    // "hello " takes six characters, so the command entity starts at offset 6 and is six long. A
    // command that doesn't open the text is not carried out.
    no_from["message"]["entities"] = Json::array({{{"type", "bot_command"}, {"offset", 6}, {"length", 6}}});
    api.push_update(no_from);
    ASSERT_TRUE(wait_texts(100, 12));
    const auto after = texts_of(100);
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"Привет!", "Third answer"}));
    EXPECT_EQ(kernel->sessions().get("tg:helper:100")->user_id, std::optional<std::string>("tg:100"));
    // The text went in as typed.
    const auto last_request = model.requests().back().body;
    EXPECT_NE(last_request.find("hello /start"), std::string::npos);
    // Welcome and answers go as HTML, notices and command replies as plain text.
    for (const auto& call : api.calls("sendMessage")) {
        const std::string text = call.json()["text"];
        const bool html = call.json().contains("parse_mode");
        // The scripted answers are recognised by the word "answer", which no Russian reply
        // contains; the prefix with the line break catches the /start reply.
        const bool expected_html = text == "Привет!" || text.find("answer") != std::string::npos ||
                                   text.rfind("Привет!\n", 0) == 0;
        EXPECT_EQ(html, expected_html) << text;
    }
}

TEST_F(Conversation, NonTextMessagesAndSessionFailures) {
    bot->config.show_typing = false;
    start();
    Json photo = tg_text_update(1, 100, 7, "");
    // Without the field this looks like a photo or a sticker; the second update has the field, but
    // empty. Both get the same reply, and no welcome is sent.
    photo["message"].erase("text");
    api.push_updates({photo, tg_text_update(2, 100, 7, "")});
    ASSERT_TRUE(wait_texts(100, 2));
    EXPECT_EQ(texts_of(100), (std::vector<std::string>(2, "Я понимаю только текстовые сообщения 🙂")));

    // A session of this chat held by another user cannot be taken over.
    corvane::testkit::run([](Conversation& t) -> boost::asio::awaitable<void> {
        auto made = co_await t.kernel->create_session("tg:helper:200", "helper", std::string("someone"), std::nullopt);
        EXPECT_TRUE(made);
    }(*this));
    api.push_update(tg_text_update(3, 200, 8, "hi"));
    ASSERT_TRUE(wait_texts(200, 1));
    // The rest of the text is the kernel's reason, so just the prefix is compared and the whole
    // text is shown on failure.
    EXPECT_EQ(texts_of(200)[0].rfind("⚠️ Не удалось создать сессию: ", 0), 0u) << texts_of(200)[0];
}

TEST_F(Conversation, SuppressedTextsRunNoTurn) {
    bot->config.show_typing = false;
    model.enqueue(text_answer("answered"));
    start();
    // "quiet" and "blank" leave no trace in the chat, so four messages give three texts: the
    // welcome, the notice and one answer.
    api.push_updates({tg_text_update(1, 100, 7, "quiet"), tg_text_update(2, 100, 7, "blank"),
                      tg_text_update(3, 100, 7, "noticed"), tg_text_update(4, 100, 7, "normal")});
    ASSERT_TRUE(wait_texts(100, 3));
    EXPECT_EQ(texts_of(100), (std::vector<std::string>{"Привет!", "<i>Не сейчас</i>", "answered"}));
    // The single request belongs to "normal"; the suppressed texts never reached the model.
    EXPECT_EQ(model.request_count(), 1u);
}

TEST_F(Conversation, TypingOnVirtualTime) {
    Gate gate;
    ScriptedResponse held = text_answer("Done");
    // Keeps the model from answering until the gate opens, so the turn lasts as long as the test
    // needs it to.
    held.before_head = [&] { gate.wait(); };
    model.enqueue(held);
    start();
    api.push_update(tg_text_update(1, 100, 7, "work"));
    // Both calls come without the clock having moved; the later ones each need a step of virtual
    // time.
    ASSERT_TRUE(api.wait_for("sendChatAction", 2));
    const auto first = api.calls("sendChatAction")[0];
    EXPECT_EQ(first.request.body, R"({"chat_id":100,"action":"typing"})");
    EXPECT_EQ(first.request.method, "POST");
    // Waits for a sleeper before moving the clock. If the clock moved first, the pause would begin
    // after the step and still have its full length to run. Each step of 4 seconds brings one more
    // call: 2, then 3, then 4.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 4s));
    ASSERT_TRUE(api.wait_for("sendChatAction", 3));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 4s));
    ASSERT_TRUE(api.wait_for("sendChatAction", 4));
    gate.release();
    ASSERT_TRUE(wait_texts(100, 2));  // the welcome, then the answer
    EXPECT_EQ(texts_of(100).back(), "Done");
    // Twenty virtual seconds would be enough for five more calls if typing went on after the
    // answer.
    clock.advance(20s);
    // A call that should not come can't be waited for, so a short real pause gives it the chance
    // to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(api.count("sendChatAction"), 4u);
}

TEST_F(Conversation, NoTypingWhenSwitchedOffAndChatsInParallel) {
    bot->config.show_typing = false;
    Gate gate;
    ScriptedResponse held = text_answer("slow answer");
    held.before_head = [&] { gate.wait(); };
    model.enqueue(held);
    model.enqueue(text_answer("quick answer"));
    model.enqueue(text_answer("second of the slow chat"));
    start();
    api.push_updates({tg_text_update(1, 100, 7, "slow"), tg_text_update(2, 100, 7, "next")});
    // The held response must be taken by chat 100 before chat 200 asks, or "quick" would get the
    // slow answer.
    ASSERT_TRUE(eventually([&] { return model.request_count() == 1; }));
    api.push_update(tg_text_update(3, 200, 8, "quick"));
    ASSERT_TRUE(wait_texts(200, 2));
    EXPECT_EQ(texts_of(200).back(), "quick answer");
    EXPECT_EQ(texts_of(100), std::vector<std::string>{"Привет!"});  // still waiting for its model
    // One request each for "slow" and "quick". Messages of one chat run one after another, so
    // "next" has not reached the model yet, while the other chat was free to go ahead.
    EXPECT_EQ(model.request_count(), 2u);                           // the second message of chat 100 waits
    gate.release();
    ASSERT_TRUE(wait_texts(100, 3));
    EXPECT_EQ(texts_of(100), (std::vector<std::string>{"Привет!", "slow answer", "second of the slow chat"}));
    EXPECT_EQ(api.count("sendChatAction"), 0u);
}

TEST_F(Conversation, ATurnIsAnsweredWhileManyBotsHoldTheirPolls) {
    bot->config.show_typing = false;
    model.enqueue(text_answer("still answered"));
    start();
    // More held long polls than the blocking pool has threads.
    for (int i = 0; i < 40; ++i)
        runner->spawn(run_telegram_poller(TelegramBot::create("7" + std::to_string(i) + ":other", "helper", {},
                                                              brenlow::startup::channel_parts(kernel),
                                                              bot->settings)));
    // The 40 extra bots and the fixture's own. If held polls took up the pool's threads, the turn
    // below would find none left and go unanswered.
    ASSERT_TRUE(api.wait_for("getUpdates", 41));
    // Addressed to the fixture's token, so that none of the other 40 bots picks the update up.
    api.push_update(tg_text_update(1, 100, 7, "hi"), testing_support::kToken);
    ASSERT_TRUE(wait_texts(100, 2));
    EXPECT_EQ(texts_of(100), (std::vector<std::string>{"Привет!", "still answered"}));
}

TEST_F(Conversation, ResultBlocksAndLoadMorePresses) {
    bot->config.show_typing = false;
    // The turn takes two model rounds: the first asks for the tool, the second writes the closing
    // text once the tool has returned.
    model.enqueue(tool_call_round("pages", "{}"));
    model.enqueue(text_answer("Here it is"));
    start();
    api.push_update(tg_text_update(1, 100, 7, "list"));
    // Counts sendMessage calls only; the chart and the file of the first page go out by other
    // methods and are checked separately.
    ASSERT_TRUE(wait_texts(100, 4));
    ASSERT_EQ(api.count("sendPhoto"), 1u);
    ASSERT_EQ(api.count("sendDocument"), 1u);
    // Part 1 is the caption in a photo request, but the file itself in a document request.
    EXPECT_EQ(api.calls("sendPhoto")[0].parts()[1].data, "Sales");
    EXPECT_EQ(api.calls("sendDocument")[0].parts()[1].data, "a,b\n1,2\n");
    const auto messages = api.calls("sendMessage");
    // welcome, tool line, the table with its button, the answer
    EXPECT_EQ(messages[1].json()["text"], "🔧 pages");
    const Json page1 = messages[2].json();
    EXPECT_NE(page1["text"].get<std::string>().find("Page 1"), std::string::npos) << page1.dump();
    EXPECT_EQ(page1["parse_mode"], "HTML");
    const std::string data1 = page1["reply_markup"]["inline_keyboard"][0][0]["callback_data"];
    // "loadmore:" has 9 characters and the token 36, together 45, within the 64 bytes Telegram
    // allows for callback data.
    EXPECT_EQ(data1.size(), 45u);
    EXPECT_EQ(messages[3].json()["text"], "Here it is");

    // A press: acknowledged first, then the next page with a new token.
    api.push_update(tg_callback_update(2, 100, data1));
    ASSERT_TRUE(wait_texts(100, 5));
    const auto acks = api.calls("answerCallbackQuery");
    ASSERT_EQ(acks.size(), 1u);
    // The callback id follows from the update's number, 2 here. The acknowledgement has no text,
    // so the user sees no pop-up.
    EXPECT_EQ(acks[0].json(), (Json{{"callback_query_id", "cb2"}}));
    const auto calls = api.calls();
    const auto ack_at = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.method == "answerCallbackQuery"; });
    // The search starts at the acknowledgement, so it finds the page only if that was sent
    // afterwards.
    const auto page_at = std::find_if(ack_at, calls.end(), [](auto& c) { return c.method == "sendMessage"; });
    EXPECT_NE(page_at, calls.end());
    const Json page2 = api.calls("sendMessage")[4].json();
    EXPECT_NE(page2["text"].get<std::string>().find("Page 2"), std::string::npos);
    const std::string data2 = page2["reply_markup"]["inline_keyboard"][0][0]["callback_data"];
    EXPECT_NE(data2, data1);

    // The same button again gives the same page again; the last page has no button.
    api.push_updates({tg_callback_update(3, 100, data1), tg_callback_update(4, 100, data2)});
    ASSERT_TRUE(wait_texts(100, 7));
    const auto all = api.calls("sendMessage");
    EXPECT_EQ(all[5].json()["text"], page2["text"]);
    EXPECT_NE(all[6].json()["text"].get<std::string>().find("Page 3"), std::string::npos);
    EXPECT_FALSE(all[6].json().contains("reply_markup"));

    // Unknown, empty and foreign data.
    api.push_updates({tg_callback_update(5, 100, "loadmore:"), tg_callback_update(6, 100, "loadmore:nope"),
                      tg_callback_update(7, 100, "LOADMORE:" + data1.substr(9)), tg_callback_update(8, 100, "other")});
    // One press, then two, then these four: seven acknowledgements, of which the last four start
    // at index 3.
    ASSERT_TRUE(api.wait_for("answerCallbackQuery", 7));
    const auto later = api.calls("answerCallbackQuery");
    // A load-more press with an empty or unknown token is told that the session is over; data the
    // bot doesn't recognise as its own is acknowledged without a word.
    EXPECT_EQ(later[3].json(), (Json{{"callback_query_id", "cb5"}, {"text", "Сессия завершена"}}));
    EXPECT_EQ(later[4].json(), (Json{{"callback_query_id", "cb6"}, {"text", "Сессия завершена"}}));
    EXPECT_EQ(later[5].json(), (Json{{"callback_query_id", "cb7"}}));
    EXPECT_EQ(later[6].json(), (Json{{"callback_query_id", "cb8"}}));
    // Leaves time for a message that should not come before the count is compared with the seven
    // already sent.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(api.count("sendMessage"), 7u);

    // The process is gone: the kernel's refusal goes to the chat and the log.
    const auto pid = kernel->sessions().get("tg:helper:100")->pid;
    // The token is still in the store, so this press gets past the lookup and fails in the kernel,
    // unlike the unknown tokens above.
    corvane::testkit::run(kernel->kill(pid));
    api.push_update(tg_callback_update(9, 100, data1));
    ASSERT_TRUE(wait_texts(100, 8));
    const std::string refusal = texts_of(100).back();
    EXPECT_EQ(refusal.rfind("⚠️ ", 0), 0u) << refusal;
    const auto failed = logs->find("continuation failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("chat"), std::optional<std::string>("100"));
    // Comparing chat and log with each other keeps the kernel's wording out of the test.
    EXPECT_EQ("⚠️ " + failed[0].field("error").value_or(""), refusal);
}

// A one-paragraph answer of more than 6,000 characters: every message is one
// the Bot API takes, cut after sentences, and together they are the answer.
TEST_F(Conversation, ALongOneParagraphAnswerArrivesWhole) {
    bot->config.show_typing = false;
    std::string answer;
    // Counts characters, not bytes: Cyrillic letters take two bytes in UTF-8, so size() would stop
    // the loop far too early. The number in each sentence makes it unique, so a lost, doubled or
    // swapped piece shows.
    for (int i = 0; channels::count_chars(answer) < 6189; ++i)
        answer += "Это предложение номер " + std::to_string(i) + " длинного ответа без переводов строки. ";
    // Drops the space after the last sentence, which could not be found again in the joined
    // messages.
    answer.pop_back();
    model.enqueue(text_answer(answer));
    start();
    api.push_update(tg_text_update(1, 100, 7, "расскажи подробно"));
    ASSERT_TRUE(eventually([&] {
        const auto texts = texts_of(100);
        std::string joined;
        // Starts after the welcome and puts back the one space that a cut between two sentences
        // takes away. Waiting for the full text, and not for a number of messages, means a missing
        // piece ends in a timeout.
        for (std::size_t i = 1; i < texts.size(); ++i) joined += (joined.empty() ? "" : " ") + texts[i];
        return joined == answer;
    }));
    const auto texts = texts_of(100);
    EXPECT_EQ(texts[0], "Привет!");
    // Telegram takes up to 4096 characters in a message, so about 6,200 need two parts and no
    // more.
    EXPECT_EQ(texts.size(), 3u);  // the welcome and two parts
    EXPECT_EQ(logs->count("sendMessage failed"), 0u);
    for (const auto& call : api.calls("sendMessage"))
        EXPECT_EQ(corvane::testkit::send_message_refusal(call.json()), std::nullopt);
}

}  // namespace
}  // namespace brenlow::telegram

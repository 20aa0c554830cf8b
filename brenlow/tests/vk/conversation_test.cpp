// VK conversations through the long poll and the workers: sessions and
// users, the welcome, blank texts, session and injection failures, hook
// suppression, typing on virtual time, order per peer and peers in parallel,
// result blocks with uploads, with a real kernel, the fake model and the
// fake VK API.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "brenlow/vk/long_poll.hpp"
#include "brenlow/vk/worker.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"
#include "vk/vk_fixture.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using corvane::testkit::ScriptedResponse;
using testing_support::advance_when_waiting;
using testing_support::eventually;
using testing_support::vk_message_event;
using testing_support::VkFixture;
using namespace std::chrono_literals;

// A gate a scripted model answer waits at until the test opens it.
struct Gate {
    // Guards open, which the test sets and the thread serving the model answer reads.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // The flag stays set, so a wait that starts after the release returns at once.
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lk(mu);
        // The predicate covers spurious wake-ups and an earlier release. The 30 s bound lets the
        // answer go on if no release comes.
        cv.wait_for(lk, 30s, [&] { return open; });
    }
};

// Closes a streamed answer the way the provider expects: a chunk with the finish reason and token
// usage, then the [DONE] mark. The chunks given come first, in their order.
ScriptedResponse finish(std::vector<std::string> chunks) {
    chunks.push_back(corvane::testkit::sse_data(
        Json({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
            .dump()));
    chunks.push_back("data: [DONE]\n\n");
    ScriptedResponse r;
    r.chunks = std::move(chunks);
    return r;
}

ScriptedResponse text_answer(const std::string& text) { return finish({corvane::testkit::sse_text_chunk(text)}); }

// A model round that asks for a tool. The arguments are JSON carried as text, complete in one
// piece. The turn goes back to the model after the tool has run, so a test must queue a further
// answer behind this one.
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

// A text block, a chart and a file.
class ReportTool final : public corvane::ToolHandler {
public:
    // The arguments are ignored. The visual array holds one block for each way a result can reach
    // the chat: as text, as a photo and as a document.
    boost::asio::awaitable<corvane::ToolResult> execute(Json) override {
        corvane::ToolResult r = corvane::ToolResult::ok("report");
        // Link text that starts with a dash shows how often the text is converted: after two
        // passes "[-x](u)" has become "x (u)".
        Json text = {{"type", "text"}, {"markdown", "## Отчёт\n[-x](u)"}};
        Json chart = {{"type", "chart"}, {"spec", {{"type", "bar"}, {"title", "Sales"}, {"labels", {"a"}},
                                                   {"series", {{{"name", "s"}, {"values", {1}}}}}}}};
        Json file = {{"type", "file"}, {"name", "data.csv"}, {"mime", "text/csv"}, {"data", "YSxiCjEsMgo="}};
        r.visual = Json::array({text, chart, file});
        co_return r;
    }
};

// "quiet" is dropped; "blank" with a notice of white space; "noticed" with a
// notice; "replied" is dropped with a reply (a turn still runs).
class GateHook final : public corvane::Hook {
public:
    // Decides by the exact message text; any other message passes with an empty outcome and gets a
    // normal turn.
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext,
                                                                     corvane::Message& message) override {
        corvane::HookOutcome out;
        if (message.content == "quiet") out.suppress = true;
        if (message.content == "blank") {
            // The notice is set but holds nothing to show, so the chat must get no message for it.
            out.suppress = true;
            out.notice = " \n\t";
        }
        if (message.content == "noticed") {
            out.suppress = true;
            out.notice = "  *Не сейчас*";
        }
        if (message.content == "replied") {
            out.suppress = true;
            out.reply = "from the hook";
        }
        co_return out;
    }
};

// Adds a scripted model and one agent template to the VK fixture. Model answers are handed out in
// the order they are queued, so a test queues them in the order it expects the requests.
struct VkConversation : VkFixture {
    corvane::testkit::FakeChatServer model;

    VkConversation() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        // Keeps a retried model call from slowing the tests down.
        kernel->turns().set_retry_pause(1ms);
        corvane::AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Help.";
        helper.welcome = "Привет!";
        // The tool and the hook are tied to the template by name, so these strings must match the
        // names registered below.
        helper.tools = {"report"};
        helper.hooks = {"gate"};
        corvane::testkit::run(kernel->hooks().register_hooks(
            {corvane::HookEntry{"gate", Json::object(), std::make_shared<GateHook>()}}));
        corvane::RegisteredTool tool;
        tool.definition.name = "report";
        tool.definition.parameters = Json{{"type", "object"}};
        tool.handler = std::make_shared<ReportTool>();
        corvane::testkit::run(kernel->tools().register_tool("report", tool));
        corvane::testkit::run(kernel->templates().replace({helper}));
        // Charts are not drawn here: three fixed bytes stand for the picture, which is enough to
        // follow the upload.
        bot->render_chart = [](const corvane::api::ChartSpec&, std::uint32_t, std::uint32_t)
            -> corvane::Result<std::string, std::string> { return std::string("PNG"); };
    }
    // The long poll keeps running beside the test, so what it does has to be awaited with
    // wait_texts, eventually or wait_for.
    void start() { run(run_vk_long_poll(bot)); }
    // One record is written for each finished turn, which makes the count a sign that a turn is
    // over.
    std::vector<corvane::log::Record> finished() const { return logs->find("vk turn finished"); }
};

TEST_F(VkConversation, SessionsUsersWelcomeAndBlankTexts) {
    bot->config.show_typing = false;
    // Two answers for three messages: the blank one must not reach the model.
    model.enqueue(text_answer("Первый ответ"));
    model.enqueue(text_answer("Второй ответ"));
    start();
    api.push_events({vk_message_event(2000000001, 12345, "  \n "), vk_message_event(2000000001, 12345, "hello")});
    ASSERT_TRUE(wait_texts(2000000001, 2));
    EXPECT_EQ(texts_to(2000000001), (std::vector<std::string>{"Привет!", "Первый ответ"}));
    // The session is named after the channel, the template and the peer, while its user is the
    // sender. In a group chat the two ids differ, as here.
    auto session = kernel->sessions().get("vk:helper:2000000001");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, std::optional<std::string>("vk:12345"));

    // Another member of the same conversation: the same session, no welcome.
    api.push_events({vk_message_event(2000000001, 777, "again")});
    ASSERT_TRUE(wait_texts(2000000001, 3));
    EXPECT_EQ(texts_to(2000000001).back(), "Второй ответ");
    // The same pid shows that the session went on and was not made anew for the second sender.
    EXPECT_EQ(kernel->sessions().get("vk:helper:2000000001")->pid, session->pid);
    EXPECT_EQ(model.request_count(), 2u);
    EXPECT_NE(model.requests()[0].body.find("\"hello\""), std::string::npos);

    // The record follows the last text sent.
    ASSERT_TRUE(eventually([&] { return finished().size() == 2; }));
    const auto done = finished();
    EXPECT_EQ(done[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(done[0].field("peer"), std::optional<std::string>("2000000001"));
    EXPECT_EQ(done[0].field("status"), std::optional<std::string>("success"));
    // Counted in characters: the answer has 6 + 1 + 5 = 12 of them but takes 23 bytes in UTF-8.
    EXPECT_EQ(done[0].field("answer_len"), std::optional<std::string>("12"));
}

// A community whose Long Poll names an API version before 5.103 gets the
// message's fields directly under "object": it is answered like the other.
TEST_F(VkConversation, AMessageInTheFormBeforeApi5103IsAnswered) {
    bot->config.show_typing = false;
    model.enqueue(text_answer("Ответ"));
    start();
    api.push_events({testing_support::vk_message_event_before_5_103(300, 31, "старый формат")});
    ASSERT_TRUE(wait_texts(300, 2));
    EXPECT_EQ(texts_to(300), (std::vector<std::string>{"Привет!", "Ответ"}));
    // Sender and peer must both be found in the older form: 31 becomes the user and 300 names the
    // session.
    const auto received = logs->find("vk message received");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].field("from"), std::optional<std::string>("31"));
    EXPECT_EQ(kernel->sessions().get("vk:helper:300")->user_id, std::optional<std::string>("vk:31"));
}

TEST_F(VkConversation, ASessionThatCannotBeCreatedIsReportedAndTheNextMessageHandled) {
    bot->config.show_typing = false;
    model.enqueue(text_answer("ответ"));
    // A session of this conversation held by a user of another channel cannot be taken over.
    corvane::testkit::run([](VkConversation& t) -> boost::asio::awaitable<void> {
        auto made = co_await t.kernel->create_session("vk:helper:200", "helper", std::string("someone"), std::nullopt);
        EXPECT_TRUE(made);
    }(*this));
    start();
    api.push_events({vk_message_event(200, 8, "hi")});
    ASSERT_TRUE(wait_texts(200, 1));
    // The reason after the prefix is left open, so only the start is compared.
    EXPECT_EQ(texts_to(200)[0].rfind("⚠️ Не удалось создать сессию: ", 0), 0u) << texts_to(200)[0];
    // The message ends with the report to the chat: no turn, no model request and no attempt to
    // inject it.
    EXPECT_TRUE(finished().empty());
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_EQ(logs->count("failed to inject message"), 0u);
    // Closing the session frees its name. The next message can then create one, so the welcome
    // comes now, as the second of three texts.
    corvane::testkit::run(kernel->close_session("vk:helper:200"));
    api.push_events({vk_message_event(200, 8, "again")});
    ASSERT_TRUE(wait_texts(200, 3));
    // The first entry is compared with itself, because its full wording is not fixed here.
    EXPECT_EQ(texts_to(200), (std::vector<std::string>{texts_to(200)[0], "Привет!", "ответ"}));
}

TEST_F(VkConversation, HookSuppression) {
    bot->config.show_typing = false;
    // The hook's reply may or may not take the model's place in its turn.
    model.enqueue(text_answer("answered"));
    model.enqueue(text_answer("answered"));
    start();
    // Of the five messages "replied" and "normal" lead to a turn, so two finished records are
    // awaited.
    api.push_events({vk_message_event(100, 7, "quiet"), vk_message_event(100, 7, "blank"),
                     vk_message_event(100, 7, "noticed"), vk_message_event(100, 7, "replied"),
                     vk_message_event(100, 7, "normal")});
    ASSERT_TRUE(eventually([&] { return finished().size() == 2; }));
    // The welcome belongs to the new session, so it comes although the first message is dropped.
    EXPECT_EQ(texts_to(100).front(), "Привет!");
    // The notice stands right behind the welcome, which also proves that "quiet" and "blank" sent
    // nothing.
    EXPECT_EQ(texts_to(100)[1], "Не сейчас*");  // the notice, through the plain-text conversion
    EXPECT_EQ(finished().size(), 2u);
    EXPECT_EQ(texts_to(100).back(), "answered");
}

TEST_F(VkConversation, TypingOnVirtualTime) {
    Gate gate;
    ScriptedResponse held = text_answer("Done");
    // Holds back the model's answer so that the turn stays open while the clock is moved by hand.
    held.before_head = [&] { gate.wait(); };
    model.enqueue(held);
    start();
    api.push_events({vk_message_event(100, 7, "work")});
    // Two typing calls arrive before any virtual time has passed; later ones depend on the clock.
    ASSERT_TRUE(api.wait_for("messages.setActivity", 2));
    const auto first = api.calls("messages.setActivity")[0];
    EXPECT_EQ(first.request.body, std::string("access_token=") + testing_support::kToken +
                                      "&v=5.199&lang=ru&peer_id=100&type=typing");
    // This sleep is real time. The virtual clock stands still, so the count must stay at 2.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(api.count("messages.setActivity"), 2u);
    // Each step of 4 s brings one more call, from 2 to 3 and then to 4. Waiting for the call
    // before the next step keeps the two apart.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 4s));
    ASSERT_TRUE(api.wait_for("messages.setActivity", 3));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 4s));
    ASSERT_TRUE(api.wait_for("messages.setActivity", 4));
    gate.release();
    ASSERT_TRUE(eventually([&] { return finished().size() == 1; }));
    EXPECT_EQ(texts_to(100).back(), "Done");
    // 20 s would be room for five more calls. The count stays at 4, so typing has ended with the
    // turn.
    clock.advance(20s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(api.count("messages.setActivity"), 4u);
}

TEST_F(VkConversation, NoTypingWhenSwitchedOffOrderPerPeerAndPeersInParallel) {
    bot->config.show_typing = false;
    Gate gate;
    ScriptedResponse held = text_answer("slow answer");
    held.before_head = [&] { gate.wait(); };
    model.enqueue(held);
    model.enqueue(text_answer("quick answer"));
    model.enqueue(text_answer("second of the slow peer"));
    start();
    api.push_events({vk_message_event(100, 7, "slow"), vk_message_event(100, 7, "next")});
    // The slow request must have taken the first queued answer before the other peer writes;
    // otherwise "quick" could be given the held one.
    ASSERT_TRUE(eventually([&] { return model.request_count() == 1; }));
    api.push_events({vk_message_event(200, 8, "quick")});
    ASSERT_TRUE(wait_texts(200, 2));
    EXPECT_EQ(texts_to(200).back(), "quick answer");
    // Peer 100 has its welcome and nothing else while peer 200 is already answered: one peer's
    // wait does not hold up another.
    EXPECT_EQ(texts_to(100), std::vector<std::string>{"Привет!"});
    // The two requests are "slow" and "quick"; "next" has to wait until its peer's first turn is
    // over.
    EXPECT_EQ(model.request_count(), 2u);
    gate.release();
    ASSERT_TRUE(wait_texts(100, 3));
    EXPECT_EQ(texts_to(100), (std::vector<std::string>{"Привет!", "slow answer", "second of the slow peer"}));
    EXPECT_EQ(api.count("messages.setActivity"), 0u);
}

TEST_F(VkConversation, StreamedLinesToolCallsAndResultBlocks) {
    bot->config.show_typing = false;
    // The turn takes two model rounds: the tool call, then the long text queued below.
    model.enqueue(tool_call_round("report", "{}"));
    // 300 characters with two line breaks, in many pieces.
    std::vector<std::string> pieces;
    // The pieces add up to lines of 100, 100 and 90 characters. Their borders do not fall together
    // with the messages sent, so the text must be gathered before it is cut.
    for (int i = 0; i < 10; ++i) pieces.push_back(corvane::testkit::sse_text_chunk(std::string(10, 'a')));
    pieces.push_back(corvane::testkit::sse_text_chunk("\n"));
    for (int i = 0; i < 10; ++i) pieces.push_back(corvane::testkit::sse_text_chunk(std::string(10, 'b')));
    pieces.push_back(corvane::testkit::sse_text_chunk("\n"));
    for (int i = 0; i < 10; ++i) pieces.push_back(corvane::testkit::sse_text_chunk(std::string(9, 'c')) + "");
    model.enqueue(finish(pieces));
    start();
    api.push_events({vk_message_event(100, 7, "report")});
    ASSERT_TRUE(eventually([&] { return finished().size() == 1; }));
    // Tool name and result blocks come before the final text. The chart goes out as a photo
    // without text, and the file as a document with its name as the text. The long answer is cut
    // at the second line break, which is dropped there, while the first one stays inside its
    // message.
    EXPECT_EQ(sent_to(100), (std::vector<std::pair<std::string, std::string>>{
                                {"Привет!", ""},
                                {"🔧 report", ""},
                                {"Отчёт\nx (u)", ""},  // converted twice
                                {"", "photo-42_7"},
                                {"data.csv", "doc-42_8"},
                                {std::string(100, 'a') + "\n" + std::string(100, 'b'), ""},
                                {std::string(90, 'c'), ""}}));
}

TEST_F(VkConversation, ADeadWorkerIsReplacedWithoutWarning) {
    bot->config.show_typing = false;
    model.enqueue(text_answer("still answered"));
    {
        // Only the sender is put into the map. The receiver dies at the closing brace, so a later
        // send to this peer fails just as with a worker that has stopped.
        auto [sender, receiver] = corvane::async::make_unbounded<VkIncoming>();
        // Released with the block, before the long poll starts and needs the map itself.
        std::lock_guard lock(bot->peers_mu);
        bot->peers.emplace(100, sender);
    }  // the receiver is gone: that worker has ended
    start();
    api.push_events({vk_message_event(100, 7, "hi")});
    ASSERT_TRUE(wait_texts(100, 2));
    EXPECT_EQ(texts_to(100), (std::vector<std::string>{"Привет!", "still answered"}));
    // A failed send to an ended worker is expected and leads to a new worker, so it must not be
    // logged as a lost message.
    EXPECT_EQ(logs->count("failed to enqueue vk message"), 0u);
    std::lock_guard lock(bot->peers_mu);
    // The new worker takes over the old entry for peer 100 and does not add a second one.
    EXPECT_EQ(bot->peers.size(), 1u);
}

TEST_F(VkConversation, TheAllowListIsBySenderAndStartsNoWorkerForOthers) {
    bot->config.show_typing = false;
    // The list holds sender ids, not peers: in peer 77 sender 5 is answered and sender 6 is
    // ignored.
    bot->config.allowed_user_ids = {5};
    model.enqueue(text_answer("for five"));
    start();
    api.push_events({vk_message_event(77, 6, "no"), vk_message_event(77, 5, "yes")});
    ASSERT_TRUE(wait_texts(77, 2));
    EXPECT_EQ(texts_to(77), (std::vector<std::string>{"Привет!", "for five"}));
    // One request, with "yes" in it, shows that the ignored text did not reach the model.
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_NE(model.requests()[0].body.find("\"yes\""), std::string::npos);
    api.push_events({vk_message_event(88, 6, "no")});
    // An ignored message sends nothing that could be awaited, so the log tells when it has been
    // handled. The count is 2 because the first one, in peer 77, was logged as well.
    ASSERT_TRUE(eventually([&] { return logs->count("user not in allowlist — ignoring") == 2; }));
    // The long poll is still running, so the map is read under its lock.
    std::lock_guard lock(bot->peers_mu);
    EXPECT_EQ(bot->peers.count(88), 0u);
}

}  // namespace
}  // namespace brenlow::vk

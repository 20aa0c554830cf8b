// POST /v1/inbound/:template against the real kernel and a fake model server.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "brenlow/chat/settings.hpp"
#include "brenlow/inbound/inbound.hpp"
#include "brenlow/listener/http_listener.hpp"
#include "brenlow/plugin/settings.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "support/admin_fixture.hpp"
#include "support/fake_chat_server.hpp"
#include "support/listener_support.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"

using namespace brenlow;
using corvane::Json;
using listener::http::verb;

namespace {

// Sends inbound webhook requests through the application to a real kernel whose model provider
// points at a local fake server. The Inbound fixture sets up a "support" template with one tool,
// and its inbound() helper builds a request with an optional Authorization header. The tests queue
// the model's answers first, send a message, then check the HTTP reply, the session in the kernel
// and what the model was sent. The last test also opens a real socket, since it is about a client
// that disconnects.
constexpr const char* kTokenEnv = "CORVANE_TEST_INBOUND_TOKEN";

// The fake model is a member, so it is already constructed when the constructor body asks it for
// its base URL. ScopedEnv holds the changes that TokenTable makes to the environment.
struct Inbound : testkit::AdminFixture {
    corvane::testkit::FakeChatServer model;
    corvane::platform::ScopedEnv env;

    Inbound() {
        state->kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        corvane::AgentConfig support;
        support.name = "support";
        support.instructions = "Help.";
        // The template only names the tool; the handler is registered under the same name further
        // down, and a call of job_done needs both.
        support.tools = {"job_done"};
        templates({support});
        corvane::RegisteredTool done;
        done.definition = corvane::tools::builtin_tools::job_done_definition();
        done.handler = std::make_shared<corvane::tools::builtin_tools::JobDoneTool>();
        corvane::testkit::run(state->kernel->tools().register_tool("job_done", done));
        // Bounds the wait for a session's running turn to one second, which ABusySessionAnswers503
        // has to sit through before it gets its 503.
        chat::kServerChat.in(state->config).turn_wait_secs = 1;
    }
    Reply inbound(const std::string& body, std::optional<std::string> authorization = std::nullopt,
                  const std::string& target = "/v1/inbound/support") {
        listener::HttpRequest req{verb::post, target, 11};
        if (authorization) req.set(listener::http::field::authorization, *authorization);
        req.set(listener::http::field::content_type, "application/json");
        req.body() = body;
        // Comes after the body is set, because it derives Content-Length from it. The 11 in the
        // request's constructor is HTTP/1.1.
        req.prepare_payload();
        return send(std::move(req));
    }
};

// Stops every user message before the model sees it. The test keeps a pointer to the registered
// hook and changes notice between two requests, so the same hook answers first without a text and
// then with one.
struct SuppressHook : corvane::Hook {
    std::optional<std::string> notice;
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext, corvane::Message&) override {
        corvane::HookOutcome out;
        out.suppress = true;
        out.notice = notice;
        co_return out;
    }
};

}  // namespace

TEST_F(Inbound, TokenTable) {
    struct Case {
        const char* token_env;
        std::optional<std::string> value;  // of the variable; nothing: unset
        const char* peer;
        std::optional<std::string> header;
        int status;  // 400: admitted (the blank message is refused next)
    };
    // With a blank token_env only loopback peers get in, whatever header a remote one sends. Once
    // a variable is named, loopback has no privilege, and an unset or empty value refuses
    // everybody. The scheme is matched exactly as "Bearer" plus a blank, and blanks around the
    // sent token are dropped. The variable's value is not trimmed: "tok-123 " is compared with
    // "tok-123" and can't match.
    const Case cases[] = {
        {"", std::nullopt, "127.0.0.1", std::nullopt, 400},
        {"  ", std::nullopt, "::1", std::nullopt, 400},
        {"", std::nullopt, "203.0.113.9", std::nullopt, 401},
        {" \t", std::nullopt, "203.0.113.9", std::string("Bearer x"), 401},
        {kTokenEnv, std::nullopt, "127.0.0.1", std::nullopt, 401},
        {kTokenEnv, std::nullopt, "127.0.0.1", std::string("Bearer "), 401},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("Bearer tok-123"), 400},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("Bearer   tok-123 \t "), 400},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("bearer tok-123"), 401},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("Bearertok-123"), 401},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("Bearer tok-1234"), 401},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::string("Bearer tok-123\xc3\xa9"), 401},
        {kTokenEnv, std::string("tok-123"), "203.0.113.9", std::nullopt, 401},
        {kTokenEnv, std::string("tok-123 "), "203.0.113.9", std::string("Bearer tok-123 "), 401},
        {kTokenEnv, std::string(""), "127.0.0.1", std::string("Bearer "), 401},
    };
    for (const auto& c : cases) {
        plugin::kServerInbound.in(state->config).token_env = c.token_env;
        // A row without a value must unset the variable, or it would run with the value left by an
        // earlier row.
        if (c.value) env.set(kTokenEnv, *c.value);
        else env.unset(kTokenEnv);
        peer = c.peer;
        // A blank message makes an admitted request end with 400 before a turn starts, so the
        // table tests admission without any model answer queued.
        auto r = inbound(R"({"message":"   "})", c.header);
        EXPECT_EQ(r.status, c.status) << c.token_env << " " << c.header.value_or("-") << " " << c.peer;
        if (c.status == 401) { EXPECT_EQ(r.body, R"({"error":"unauthorized"})"); }
        if (c.status == 400) { EXPECT_EQ(r.body, R"({"error":"message is required"})"); }
    }
    // The token is checked before the body is read: a caller without it is
    // refused whatever it sends; one with it hears what is wrong with the body.
    plugin::kServerInbound.in(state->config).token_env = kTokenEnv;
    env.set(kTokenEnv, "tok-123");
    for (const char* body : {R"({"session_id":"x"})", R"({"message":42})", "not json", "{"}) {
        auto refused = inbound(body, std::string("Bearer wrong"));
        EXPECT_EQ(refused.status, 401) << body;
        EXPECT_EQ(refused.body, R"({"error":"unauthorized"})") << body;
        auto admitted = inbound(body, std::string("Bearer tok-123"));
        EXPECT_NE(admitted.status, 401) << body;
        EXPECT_NE(admitted.status, 200) << body;
    }
    EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(Inbound, SessionKeys) {
    using inbound::session_key;
    // An id that already starts with "inbound:" is used as it is. Any other is put under
    // "inbound:support:" unchanged, even with blanks around it, so the same id sent to two
    // templates gives two sessions.
    EXPECT_EQ(session_key("support", std::string("inbound:own")), "inbound:own");
    EXPECT_EQ(session_key("support", std::string("tg:42")), "inbound:support:tg:42");
    EXPECT_EQ(session_key("support", std::string(" abc ")), "inbound:support: abc ");
    for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
        const std::string key = session_key("support", blank);
        // 36 is the length of a UUID in text form. The last check of the loop calls again with the
        // same blank id and must get another key, so callers without an id never share a session.
        ASSERT_EQ(key.size(), std::string("inbound:support:").size() + 36);
        EXPECT_TRUE(key.starts_with("inbound:support:"));
        EXPECT_NE(key, session_key("support", blank));
    }
}

TEST_F(Inbound, ARealTurnAndASecondOnTheSameSession) {
    state->kernel->budgets().set_default_pricing(corvane::Pricing{0.0, 0.0, 0.0});  // nothing charged: 0.0
    model.enqueue_text({"Hel", "lo"}, 10, 5);
    // Covers three inputs at once: the message is trimmed before the model sees it, "s1" becomes
    // "inbound:support:s1", and an empty user_id leaves the session without a user.
    auto r = inbound(R"({"message":"  hello  ","session_id":"s1","user_id":""})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared as text, which also fixes the key order, the explicit null for data and the cost
    // written as 0.0.
    EXPECT_EQ(r.body, R"({"answer":"Hello","completion_tokens":5,"cost_usd":0.0,"data":null,"prompt_tokens":10,)"
                      R"("session_id":"inbound:support:s1","status":"success"})");
    auto first = Json::parse(model.requests().at(0).body);
    EXPECT_EQ(first["messages"].back()["content"], "hello");
    auto session = state->kernel->sessions().get("inbound:support:s1");
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->user_id);

    model.enqueue_text({"Again"}, 3, 2);
    auto again = inbound(R"({"message":"more","session_id":"s1"})");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["answer"], "Again");
    EXPECT_EQ(again.json["prompt_tokens"], 3);
    auto second = Json::parse(model.requests().at(1).body);
    // The second model request must carry the first turn's question "hello" and its answer
    // "Hello", with the new message last. That shows the session's context was continued and not
    // started afresh.
    std::vector<std::string> contents;
    for (const auto& m : second["messages"]) contents.push_back(m.value("content", ""));
    EXPECT_NE(std::find(contents.begin(), contents.end(), "hello"), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), "Hello"), contents.end());
    EXPECT_EQ(contents.back(), "more");
}

TEST_F(Inbound, JobDoneDataAndAFailedModel) {
    // Scripts a streamed tool call in two events: the first names job_done and carries its
    // arguments as a JSON string, and the second closes the answer with finish_reason
    // "tool_calls".
    corvane::testkit::ScriptedResponse done;
    done.chunks = {corvane::testkit::sse_data(
                       Json{{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "j"},
                        {"function", {{"name", "job_done"}, {"arguments", "{\"plan\":\"go\"}"}}}}}}}}}}}}.dump()),
                   corvane::testkit::sse_data(
                       Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump())};
    model.enqueue(done);
    // Ready for a model request after the tool has run; with nothing queued the fake server would
    // answer it with 500.
    model.enqueue_text({"Done."});
    auto r = inbound(R"({"message":"plan","user_id":"ext-1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["data"], (Json{{"plan", "go"}}));
    EXPECT_EQ(r.json["status"], "success");
    // The request named no session, so the generated key has to be taken from the reply.
    auto session = state->kernel->sessions().get(r.json["session_id"]);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "ext-1");  // no registry: the raw id
}

TEST_F(Inbound, AFailedModelIsTheTurnsStatus) {
    // A short pause keeps any retries of the failing model call from slowing down the test.
    state->kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
    auto failed = inbound(R"({"message":"again"})");  // nothing queued: the model answers 500
    // The HTTP request itself succeeded, so the model's failure shows only in the status field,
    // with an empty answer.
    ASSERT_EQ(failed.status, 200) << failed.body;
    EXPECT_EQ(failed.json["status"], "error");
    EXPECT_EQ(failed.json["answer"], "");
}

TEST_F(Inbound, SuppressedWithAndWithoutNotice) {
    auto hook = std::make_shared<SuppressHook>();
    corvane::testkit::run(state->kernel->hooks().register_hooks({{"quiet", Json::object(), hook}}));
    auto tpl = corvane::testkit::run(state->kernel->templates().get("support")).value();
    // Registering the hook is not enough: it runs for templates that list its name, so the changed
    // template is stored again before the request.
    tpl.hooks = {"quiet"};
    templates({tpl});
    auto r = inbound(R"({"message":"hi","session_id":"inbound:q1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // A suppressed turn has no usage or data fields, because no model was asked; the reply is
    // these three keys.
    EXPECT_EQ(r.body, R"({"answer":"","session_id":"inbound:q1","status":"suppressed"})");
    hook->notice = "We are closed.";
    auto noticed = inbound(R"({"message":"hi","session_id":"inbound:q1"})");
    EXPECT_EQ(noticed.body, R"({"answer":"We are closed.","session_id":"inbound:q1","status":"suppressed"})");
    EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(Inbound, ABusySessionAnswers503) {
    // The key starts with "inbound:", so the request below resolves to this very session. Opening
    // the turn directly occupies the session without any model traffic.
    auto created = corvane::testkit::run(state->kernel->create_session("inbound:busy", "support", std::nullopt, std::nullopt));
    ASSERT_TRUE(created.ok());
    auto running = corvane::testkit::run(state->kernel->turns().open_turn(created.value().first, corvane::InFlight::beside()));
    auto r = inbound(R"({"message":"hi","session_id":"inbound:busy"})");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"error":"process busy"})");
    EXPECT_FALSE(running->stopped());  // the running turn is left to end
    // No request owns this turn, so the test must end it itself.
    state->kernel->turns().end_turn(running);
}

TEST_F(Inbound, AnExhaustedBudgetIsAStatus) {
    corvane::AgentConfig poor;
    poor.name = "poor";
    poor.instructions = "Help.";
    poor.budget = corvane::config::BudgetConfig{1000, 100000, 1};
    templates({poor});
    model.enqueue_text({"Spent."}, 10, 5);
    auto first = inbound(R"({"message":"hi","session_id":"p"})", std::nullopt, "/v1/inbound/poor");
    ASSERT_EQ(first.status, 200) << first.body;
    // The same session id leads back to the process whose budget the first turn used up. The
    // request still gets 200 with the reason in status, and the model count of 1 shows that it was
    // refused before any model call.
    auto second = inbound(R"({"message":"hi","session_id":"p"})", std::nullopt, "/v1/inbound/poor");
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json["status"], "budget_exhausted");
    EXPECT_EQ(model.request_count(), 1u);
}

TEST_F(Inbound, AClientThatLeavesMidTurnAbandonsIt) {
    // The model sends a first piece, and the rest only much later: the
    // abandoned turn is over, and the next turn answered, before that.
    struct Seen {
        // Written by the test and by the fake model's thread, hence atomic.
        std::atomic<bool> again_answered{false};
        std::atomic<bool> answered_before_the_rest{false};
        std::atomic<bool> rest_due{false};
    };
    auto seen = std::make_shared<Seen>();  // the model's thread may outlive a failed test
    corvane::testkit::ScriptedResponse slow;
    slow.chunks = {corvane::testkit::sse_text_chunk("Partial"), corvane::testkit::sse_text_chunk(" rest", "stop")};
    slow.delay_between_chunks = std::chrono::seconds(3);
    slow.before_chunk = [seen](std::size_t i) {
        // Chunks are counted from 0, so index 1 is " rest", held back for 3 seconds. At that
        // moment the callback notes whether the second request has been answered, and only then
        // raises rest_due.
        if (i != 1) return;
        seen->answered_before_the_rest = seen->again_answered.load();
        seen->rest_due = true;
    };
    // Tied to the message "hello", so the slow script serves the first turn only and the later
    // "again" takes its answer from the queue.
    model.respond_to("hello", {slow});
    // A real listener is needed because a dropped connection can't be shown through the in-process
    // send(). It shares state with the fixture, and port 0 lets the system choose a free port.
    testkit::ListenerRun run{[router = app::build_router(state)](std::shared_ptr<listener::ListenerControl> control) {
        listener::RequestHandler handler = [router](listener::HttpRequest req, listener::ConnectionInfo info) {
            return router->handle(std::move(req), info);
        };
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    }};
    const auto port = run.port();
    ASSERT_TRUE(port);

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    client.connect({boost::asio::ip::make_address("127.0.0.1"), *port});
    const std::string body = R"({"message":"hello","session_id":"left"})";
    const std::string request = "POST /v1/inbound/support HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    boost::asio::write(client, boost::asio::buffer(request));
    // Polls for up to 3000 × 10 ms, about 30 seconds, then checks once more, so a condition that
    // turns true during the last sleep still counts.
    auto eventually = [](auto condition) {
        for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    // The first piece is out before the client leaves (else the model's
    // connection may be gone before it writes, and the rest never comes).
    ASSERT_TRUE(eventually([&] { return model.chunks_written() >= 1; }));
    client.close();

    // The turn is abandoned: the process is ready again, the turn's writes
    // are gone from its context.
    auto session = state->kernel->sessions().get("inbound:support:left");
    ASSERT_TRUE(session);
    const corvane::Pid pid = session->pid;
    // The server notices the closed socket on its own threads, so the process turns ready some
    // time after close() and has to be polled for.
    ASSERT_TRUE(eventually([&] { return state->kernel->process_state(pid)->is_ready(); }));
    auto last = [&] {
        return state->kernel->processes().with_shared(pid, [](const corvane::Process& p) { return p.context.messages.back(); });
    };
    // The user's message stays in the context, while the unfinished "Partial" must not follow it
    // as an answer.
    EXPECT_EQ(last()->content, "hello");

    // The session's turn slot is free: the next request is answered while
    // the model is still on its first answer.
    model.enqueue_text({"Back"}, 3, 2);
    auto again = inbound(R"({"message":"again","session_id":"left"})");
    // Set straight after the reply and before any assertion, because the model's callback reads it
    // as soon as the rest falls due.
    seen->again_answered = true;
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["answer"], "Back");
    auto sent = Json::parse(model.requests().at(1).body);
    for (const auto& m : sent["messages"]) EXPECT_NE(m.value("content", ""), "Partial");
    // Must come before the last check: until the callback has run, answered_before_the_rest holds
    // its initial false. The callback stores that result before it sets rest_due, so seeing
    // rest_due means the result is final.
    ASSERT_TRUE(eventually([&] { return seen->rest_due.load(); }));
    EXPECT_TRUE(seen->answered_before_the_rest);
}

/*
 * Sends chat requests straight into the application's router and checks the event stream that
 * comes back, along with the processes, sessions and messages left in the kernel. The provider
 * talks to a fake model server that hands out scripted answers, so a test queues them in the order
 * its turns will ask for them. Most tests go through a blocking helper that runs one request to
 * its end and parses its events. The two tests about overlapping turns run several coroutines on
 * one executor instead, and hold the model's answer midway behind a promise until the state they
 * want to see is reached.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include "brenlow/chat/chat.hpp"
#include "brenlow/chat/settings.hpp"
#include "brenlow/app/api_router.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "support/chat_test_support.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/turn.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;
using namespace brenlow::listener;
using namespace brenlow::chat;
using brenlow::testkit::SseEvent;
using corvane::Json;
using corvane::Pid;

namespace {

// No client connects: requests are handed to the router directly, and this address is only what
// they give as their peer.
const auto kLoopback = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);

// GoogleTest builds a new fixture for each test, so kernel, sessions and queued answers do not
// carry over. The model server is declared before the state, so it is destroyed after the fixture
// lets go of the kernel that calls it.
struct ChatEndpoint : ::testing::Test {
    corvane::testkit::FakeChatServer model;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        state->routes = routes::new_custom_route_table();
        corvane::AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Help.";
        corvane::testkit::run(state->kernel->templates().replace({helper}));
    }

    // The body is the text the response itself holds, the events are parsed from the frames read
    // out of it. A refusal ahead of the handler has a status and no events.
    struct Answer {
        int status = 0;
        std::string content_type;
        std::vector<SseEvent> events;
        std::string body;
    };
    // Runs one request to its end before it returns, so it cannot serve a test that must act while
    // the answer is still under way. The router is built anew on each call; what one post leaves
    // for the next lives in the shared state.
    Answer post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        listener::HttpRequest req{http::verb::post, "/v1/chat/completions", 11};
        req.set(http::field::content_type, "application/json");
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = body;
        // Works out the length header from the body, so it has to come after the body is set.
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = kLoopback;
        return corvane::testkit::run([](ChatEndpoint& t, HttpRequest r, ConnectionInfo i) -> boost::asio::awaitable<Answer> {
            HttpResponse res = co_await app::build_router(t.state)->handle(std::move(r), i);
            Answer a;
            a.status = static_cast<int>(res.status);
            a.content_type = std::string(res.headers[http::field::content_type]);
            a.body = res.body;
            std::string text;
            // Joins the frames before parsing, so the result does not depend on how the events
            // were split over them.
            for (auto& frame : co_await brenlow::testkit::read_frames(res)) text += frame;
            a.events = brenlow::testkit::parse_sse(text);
            co_return a;
        }(*this, std::move(req), info));
    }

    // Creates the process directly in the kernel, with no session around it. Given a parent, it
    // becomes that process's child, which matters for who may reach it.
    Pid spawn(const std::string& name, std::optional<Pid> parent = std::nullopt) {
        corvane::SpawnSpec spec;
        spec.name = name;
        spec.instructions = "Help.";
        spec.parent = parent;
        return corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    }
    // Puts the session record in place without a request. The template is recorded as "helper"
    // whatever the process is called.
    void bind_session(const std::string& id, const Pid& pid, std::optional<std::string> user) {
        state->kernel->sessions().insert(corvane::Session{id, "helper", std::move(user), pid, corvane::BudgetGroupId{},
                                                          std::nullopt, corvane::platform::utc_now(),
                                                          corvane::platform::mono_now()});
    }
    // Counts what was really written to the process's history. No result from the table also reads
    // as 0, so a 0 alone does not show that the process exists.
    std::size_t user_messages(const Pid& pid) {
        return state->kernel
            ->processes().with_shared(pid,
                           [](const corvane::Process& p) {
                               return std::count_if(p.context.messages.begin(), p.context.messages.end(),
                                                    [](const corvane::Message& m) { return m.role == corvane::Role::User; });
                           })
            .value_or(0);
    }
};

// Drops a user message "drop:<notice>" with that notice.
class GuardHook : public corvane::Hook {
public:
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext, corvane::Message& m) override {
        corvane::HookOutcome out;
        // Searching backwards from position 0 can match only at the very start, so "drop:" later
        // in a message does nothing. The notice is what follows those 5 characters, spaces
        // included: "drop: Not here. " gives " Not here. ".
        if (m.content.rfind("drop:", 0) == 0) {
            out.suppress = true;
            out.notice = m.content.substr(5);
        }
        co_return out;
    }
};

// The expected data of a token event. Events are compared as text, so the string is built through
// a JSON serializer and not written by hand in each case.
std::string token(const std::string& content, bool final) {
    Json data = Json::object();
    data["content"] = content;
    data["final"] = final;
    return corvane::to_json_text(data);
}

}  // namespace

// The geo-IP look-up takes the request's client (whom the router found,
// through a trusted proxy's X-Forwarded-For or not), loopback aside.
TEST(ChatCaller, ClientAddress) {
    const auto address = [](const char* text) { return boost::asio::ip::make_address(text); };
    struct Case {
        const char* name;
        listener::ClientAddress client;
        std::optional<std::string> ip;
    };
    const Case cases[] = {
        {"the client's address", {address("203.0.113.9"), true, false, false}, "203.0.113.9"},
        {"IPv6", {address("2001:db8::7"), true, false, false}, "2001:db8::7"},
        {"loopback v4 gives none", {address("127.0.0.1"), true, true, false}, std::nullopt},
        {"loopback v6 gives none", {address("::1"), true, true, false}, std::nullopt},
        {"no peer gives none", {address("0.0.0.0"), false, false, false}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(client_ip(c.client), c.ip) << c.name;
}

TEST(ChatCaller, AdminTemplates) {
    // Three outcomes to keep apart: no principal gives nothing, a principal without a template
    // list gives "*" for all of them, and a list is joined with commas and no spaces.
    EXPECT_EQ(admin_templates(std::nullopt), std::nullopt);
    EXPECT_EQ(admin_templates(Principal{"ops", std::nullopt}), "*");
    EXPECT_EQ(admin_templates(Principal{"ann", std::vector<std::string>{"support", "sales"}}), "support,sales");
}

TEST_F(ChatEndpoint, LegacyReferences) {
    // Three kinds of process: alpha stands outside every session, beta belongs to u1's session,
    // and gamma has no session of its own but is beta's child, so access to it has to be settled
    // through its parent.
    const Pid alpha = spawn("alpha");
    const Pid beta = spawn("beta");
    const Pid gamma = spawn("gamma", beta);
    bind_session("s-beta", beta, "u1");
    std::string simple = alpha.hyphenated();
    std::erase(simple, '-');
    std::string upper = alpha.hyphenated();
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The fields are the user id, the administrator flag and the principal. A principal without a
    // template list is unrestricted; the two operators below are limited to one template each.
    const ChatCaller admin{std::nullopt, true, Principal{"ops", std::nullopt}};
    const ChatCaller anonymous{};
    const ChatCaller u1{"u1", false, std::nullopt};
    const ChatCaller u2{"u2", false, std::nullopt};
    const ChatCaller alpha_operator{std::nullopt, false, Principal{"op", std::vector<std::string>{"alpha"}}};
    const ChatCaller beta_operator{std::nullopt, false, Principal{"op", std::vector<std::string>{"beta"}}};
    struct Case {
        const char* name;
        std::string reference;
        ChatCaller caller;
        std::optional<Pid> found;
    };
    // Ids match in either case and with or without hyphens, names only exactly. The short form is
    // one fixed length and no prefix search, so 7 or 13 characters of the full id find nothing.
    // Inside a session the user alone decides: even an administrator gets nothing without that
    // user's id.
    const Case cases[] = {
        {"full id", alpha.hyphenated(), admin, alpha},
        {"full id, upper case", upper, admin, alpha},
        {"full id without hyphens", simple, admin, alpha},
        {"short form", alpha.short_str(), admin, alpha},
        {"shorter prefix", alpha.hyphenated().substr(0, 7), admin, std::nullopt},
        {"longer prefix", alpha.hyphenated().substr(0, 13), admin, std::nullopt},
        {"exact name", "alpha", admin, alpha},
        {"name differing in case", "Alpha", admin, std::nullopt},
        // A process outside every session is the operator's: an ordinary caller never reaches it.
        {"unbound process by name, anonymous", "alpha", anonymous, std::nullopt},
        {"unbound process by id, a signed user", alpha.hyphenated(), u1, std::nullopt},
        {"unbound process by short form, a signed user", alpha.short_str(), u2, std::nullopt},
        {"unbound process, operator of its template", "alpha", alpha_operator, alpha},
        {"unbound process by id, operator of another template", alpha.hyphenated(), beta_operator, std::nullopt},
        {"session process, anonymous", "beta", anonymous, std::nullopt},
        {"session process, an administrator without the user", "beta", admin, std::nullopt},
        {"session process, an operator of its template", beta.short_str(), beta_operator, std::nullopt},
        {"session process, its user", "beta", u1, beta},
        {"session process by id, other user", beta.hyphenated(), u2, std::nullopt},
        {"child of a session, other user", gamma.short_str(), u2, std::nullopt},
        {"child of a session, its user", gamma.short_str(), u1, gamma},
        {"nothing of that name", "delta", admin, std::nullopt},
    };
    // A caller who may not reach a process gets the same empty result as for a name that does not
    // exist, so the answer does not tell the two apart.
    for (const auto& c : cases)
        EXPECT_EQ(find_agent_pid(state->kernel->processes(), state->kernel->sessions(), c.reference, c.caller), c.found)
            << c.name;
}

TEST_F(ChatEndpoint, AnswersWithoutATurn) {
    const Pid owned = spawn("owned");
    bind_session("s-owned", owned, "u1");
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string first;
    };
    // These failures come after the stream is chosen, so they are sent as a 200 with one token
    // event, not marked final, and then done. No model answer is queued, as no turn may start.
    const Case cases[] = {
        {"unknown model", R"({"model":"nobody","messages":[{"role":"user","content":"hi"}]})", {},
         token("model 'nobody' not found", false)},
        {"another user's session", R"({"model":"helper","session":"s-owned","messages":[]})", {{"x-user-id", "u2"}},
         token("session error: access denied: session s-owned belongs to another user", false)},
        {"anonymous caller of a user's session", R"({"model":"helper","session":"s-owned","messages":[]})", {},
         token("session error: access denied: session s-owned belongs to another user", false)},
    };
    // Taken after the process above was spawned, so the comparison at the end shows that none of
    // the cases added one, not even the unknown model.
    const auto processes = state->kernel->processes().keys().size();
    for (const auto& c : cases) {
        auto answer = post(c.body, c.headers);
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.content_type, "text/event-stream") << c.name;
        // Stops the test here on a wrong count, since the next lines index both events.
        ASSERT_EQ(answer.events.size(), 2u) << c.name;
        EXPECT_EQ(answer.events[0], (SseEvent{"token", c.first})) << c.name;
        EXPECT_EQ(answer.events[1], (SseEvent{"done", "{}"})) << c.name;
    }
    EXPECT_EQ(state->kernel->processes().keys().size(), processes);
    EXPECT_EQ(user_messages(owned), 0u);
}

TEST_F(ChatEndpoint, MalformedBodyIsRefusedBeforeTheHandler) {
    // The body has no model. Unlike an unknown model, which is told within a 200 stream, this gets
    // a plain 422, with no events and no process spawned.
    auto answer = post(R"({"messages":[]})");
    EXPECT_EQ(answer.status, 422);
    EXPECT_TRUE(answer.events.empty());
    EXPECT_TRUE(state->kernel->processes().keys().empty());
}

TEST_F(ChatEndpoint, LegacySpawnsOnceAndStreamsTheAnswer) {
    // One answer for each of the two posts below. The "<ANSWER>" line opens the visible answer and
    // is not part of it: the text expected at the end is just "Hi there".
    model.enqueue_text({"<ANSWER>\n", "Hi ", "there"});
    model.enqueue_text({"<ANSWER>\n", "Again"});
    const std::string body =
        R"({"model":"helper","stream":false,"temperature":0.1,"messages":[{"role":"system","content":"Be brief."},
            {"role":"assistant","content":"skipped"},{"role":"User","content":"skipped"},{"role":"user","content":"hi"}]})";
    auto first = post(body);
    ASSERT_EQ(state->kernel->processes().keys().size(), 1u);
    const Pid pid = state->kernel->processes().keys().front();
    // Without a session the model name leads to the process: the first post spawned it from the
    // template, this one finds it and adds to its history.
    auto second = post(body);
    EXPECT_EQ(state->kernel->processes().keys().size(), 1u);
    for (const auto* answer : {&first, &second}) {
        ASSERT_FALSE(answer->events.empty());
        EXPECT_EQ(answer->events.back(), (SseEvent{"done", "{}"}));
    }
    std::string text;
    for (const auto& e : first.events)
        if (e.event == "token") text += Json::parse(e.data)["content"].get<std::string>();
    EXPECT_EQ(text, "Hi there");
    // One message per request. The entry with the role "User" is not taken, since roles match by
    // exact case; were it counted, two posts would give 4.
    EXPECT_EQ(user_messages(pid), 2u);
}

TEST_F(ChatEndpoint, GivesUpWhenTheEarlierTurnDoesNotEnd) {
    // With no seconds to wait, the request gives up at once and the test does not sleep.
    chat::kServerChat.in(state->config).turn_wait_secs = 0;
    const Pid pid = spawn("busy");
    // Opened by hand, with no model behind it, so the turn stays open until the test ends it,
    // whatever the request asks of it.
    auto running = corvane::testkit::run(state->kernel->turns().open_turn(pid, corvane::InFlight::beside()));
    auto answer = post(R"({"model":"busy","messages":[{"role":"user","content":"hi"}]})");
    ASSERT_EQ(answer.events.size(), 2u);
    EXPECT_EQ(answer.events[0],
              (SseEvent{"token", token("agent busy: the previous turn did not end within 0 s", false)}));
    EXPECT_EQ(running->stopped(), corvane::TurnReason::Superseded);  // the running turn was asked to stop
    // The prompt is not written to the history when the request gives up, so sending it again does
    // not leave it there twice.
    EXPECT_EQ(user_messages(pid), 0u);
    // Whoever opens a turn has to end it; here that is the test, after its checks.
    state->kernel->turns().end_turn(running);
}

TEST_F(ChatEndpoint, PromptDroppedByAHookRunsNoTurn) {
    corvane::AgentConfig guarded;
    guarded.name = "guarded";
    guarded.instructions = "Help.";
    // The template refers to its hook by name, which has to match the entry registered below.
    guarded.hooks = {"guard"};
    corvane::testkit::run(state->kernel->templates().replace({guarded}));
    std::vector<corvane::HookEntry> hooks{{"guard", Json::object(), std::make_shared<GuardHook>()}};
    corvane::testkit::run(state->kernel->hooks().register_hooks(hooks));
    // One answer for three cases, because only the last may reach the model. The request count at
    // the end confirms it.
    model.enqueue_text({"<ANSWER>\n", "Answered."});
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::vector<SseEvent> events;  // empty: a turn runs
    };
    // A notice is shown with its spaces and marked final, but one made of spaces alone gives no
    // token, just done. In the last case "drop:x" is dropped and "hello" remains, which is enough
    // for a turn to run.
    const Case cases[] = {
        {"notice shown as written", {"drop: Not here. "}, {{"token", token(" Not here. ", true)}, {"done", "{}"}}},
        {"blank notice", {"drop:   "}, {{"done", "{}"}}},
        {"only the first of two dropped", {"drop:x", "hello"}, {}},
    };
    for (const auto& c : cases) {
        Json body = {{"model", "guarded"}, {"messages", Json::array()}};
        for (const auto& m : c.messages) body["messages"].push_back({{"role", "user"}, {"content", m}});
        auto answer = post(body.dump());
        if (!c.events.empty()) {
            EXPECT_EQ(answer.events, c.events) << c.name;
            continue;
        }
        ASSERT_FALSE(answer.events.empty()) << c.name;
        EXPECT_EQ(answer.events.back(), (SseEvent{"done", "{}"})) << c.name;
    }
    EXPECT_EQ(model.request_count(), 1u);
}

TEST_F(ChatEndpoint, SessionModeCreatesThenResumes) {
    // The token's last field limits its templates; left empty, it is unrestricted and shows up
    // below as "*".
    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt}};
    model.enqueue_text({"<ANSWER>\n", "One."});
    model.enqueue_text({"<ANSWER>\n", "Two."});
    const std::string body = R"({"model":"helper","session":"s-new","messages":[{"role":"user","content":"hi"}]})";
    const std::vector<std::pair<std::string, std::string>> caller = {{"x-user-id", "u1"},
                                                                     {"authorization", "Bearer tok-ops-0123456789"}};
    auto first = post(body, caller);
    auto session = state->kernel->sessions().get("s-new");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u1");
    ASSERT_TRUE(session->template_vars);
    // A copy, so the subscripts below work on it and not on the session's own variables.
    auto vars = *session->template_vars;
    EXPECT_EQ(vars["admin_templates"], "*");
    EXPECT_EQ(vars["user_id"], "u1");
    EXPECT_EQ(vars["geoip"], "unknown");  // no geo-location service configured
    EXPECT_EQ(vars.size(), 8u);
    // Only the user id is sent this time, without the administrator's token: that is enough to
    // resume a session of u1. The same pid, a single process and two user messages show that the
    // conversation went on instead of starting over.
    auto second = post(body, {{"x-user-id", "u1"}});
    EXPECT_EQ(state->kernel->sessions().get("s-new")->pid, session->pid);
    EXPECT_EQ(state->kernel->processes().keys().size(), 1u);
    EXPECT_EQ(first.events.back(), (SseEvent{"done", "{}"}));
    EXPECT_EQ(second.events.back(), (SseEvent{"done", "{}"}));
    EXPECT_EQ(user_messages(session->pid), 2u);
}

TEST_F(ChatEndpoint, ATurnRunningElsewhereIsStoppedAndAwaitedUntilItEnds) {
    const Pid pid = spawn("elsewhere");
    // The turn another front end runs sends its first piece, then holds its
    // second until the test opens the gate.
    auto gate = std::make_shared<std::promise<void>>();
    // A shared_future can be copied into the callback below, which a plain future cannot.
    std::shared_future<void> opened = gate->get_future().share();
    corvane::testkit::ScriptedResponse held;
    // The length of the second string matters: the test waits for a token event before it opens
    // the gate, and a piece the filter held back would give none.
    for (const char* piece : {"<ANSWER>\n", "their first piece, longer than what the answer filter holds back. ", "more"})
        held.chunks.push_back(corvane::testkit::sse_text_chunk(piece));
    held.chunks.push_back("data: [DONE]\n\n");
    // Chunks count from 0: the marker is 0, the long piece 1, and the wait comes before 2, "more".
    // It blocks its whole thread, so it must not run on the one whose coroutine opens the gate.
    held.before_chunk = [opened](std::size_t n) {
        if (n == 2) opened.wait();
    };
    // The order of the queue decides who gets what: the turn already running takes the held
    // answer, the request that follows takes "Mine."
    model.enqueue(held);
    model.enqueue_text({"<ANSWER>\n", "Mine."});
    ASSERT_TRUE(corvane::testkit::run(state->kernel->send_message(pid, corvane::Message::user("elsewhere"))));

    // Built by hand, because the blocking helper would return only after the answer, while the
    // gate this answer depends on has to be opened in the meantime.
    listener::HttpRequest req{http::verb::post, "/v1/chat/completions", 11};
    req.set(http::field::content_type, "application/json");
    req.body() = R"({"model":"elsewhere","messages":[{"role":"user","content":"hi"}]})";
    req.prepare_payload();
    listener::ConnectionInfo info;
    info.peer = kLoopback;
    struct Seen {
        std::vector<SseEvent> events;
        bool other_outlived_the_cancel = false;
        std::string other_status;
    };
    auto seen = corvane::testkit::run([](ChatEndpoint& t, listener::HttpRequest r, listener::ConnectionInfo i, Pid p,
                                         std::shared_ptr<std::promise<void>> gate) -> boost::asio::awaitable<Seen> {
        auto ex = co_await boost::asio::this_coro::executor;
        Seen seen;
        std::optional<corvane::EventReceiver> events;
        // Subscribes before the turn is started, so its first token cannot slip by. If this fails,
        // the empty result makes the checks after the run fail.
        if (auto subscribed = t.state->kernel->subscribe_events(p); subscribed.ok())
            events.emplace(std::move(subscribed.value()));
        if (!events) co_return seen;
        auto outcome = corvane::async::make_channel<std::string>(1);
        // The lambda captures nothing and takes its values as parameters, which the coroutine
        // keeps in its own frame. Captures would stay in the lambda object, which is gone while
        // the detached coroutine still runs.
        boost::asio::co_spawn(
            ex,
            [](std::shared_ptr<corvane::Kernel> k, Pid p,
               corvane::async::ChannelSender<std::string> tx) -> boost::asio::awaitable<void> {
                auto out = co_await corvane::turn::run_and_collect(k, p, std::nullopt);
                co_await tx.send(std::string(corvane::status_text(out.ended.status())));
            }(t.state->kernel, p, std::move(outcome.first)),
            boost::asio::detached);
        // Its first piece: it runs, and holds its next one back.
        for (;;) {
            auto next = co_await events->recv();
            if (next.has_value() && next.value().is<corvane::events::Token>()) break;
        }
        events.reset();  // following it no more
        // Keeps hold of the running turn itself, so that the stop is watched on this turn and not
        // on the one the request opens after it.
        const auto running = t.state->kernel->turns().turn_of(p);
        if (!running) co_return seen;
        auto answer = corvane::async::make_channel<std::vector<SseEvent>>(1);
        // The request runs beside this coroutine, which then waits by posting to the executor
        // again and again. Each post gives the other coroutines a chance to run, without which the
        // stop would never be asked for.
        boost::asio::co_spawn(
            ex,
            [](ChatEndpoint& t, listener::HttpRequest r, listener::ConnectionInfo i,
               corvane::async::ChannelSender<std::vector<SseEvent>> tx) -> boost::asio::awaitable<void> {
                HttpResponse res = co_await app::build_router(t.state)->handle(std::move(r), i);
                std::string text;
                for (auto& frame : co_await brenlow::testkit::read_frames(res)) text += frame;
                co_await tx.send(brenlow::testkit::parse_sse(text));
            }(t, std::move(r), i, std::move(answer.first)),
            boost::asio::detached);
        // The request asks the running turn to stop and waits for its end.
        while (!running->stopping()) co_await boost::asio::post(ex, boost::asio::use_awaitable);
        // Has to be read before the gate opens. The stop is already asked for, but the model is
        // still silent, so a running process here shows that the request must wait for the turn
        // and cannot count on it ending at once.
        seen.other_outlived_the_cancel = t.state->kernel->process_state(p)->is_running();
        gate->set_value();  // the turn goes on to its next piece, sees the stop and ends
        // An empty status stands for a turn that never reported, which the check after the run
        // treats as a failure.
        seen.other_status = (co_await outcome.second.recv()).value_or("");
        seen.events = (co_await answer.second.recv()).value_or(std::vector<SseEvent>{});
        co_return seen;
    }(*this, std::move(req), info, pid, gate));
    EXPECT_TRUE(seen.other_outlived_the_cancel);
    EXPECT_FALSE(seen.other_status.empty());  // it ended
    std::string text;
    for (const auto& e : seen.events)
        if (e.event == "token") text += Json::parse(e.data)["content"].get<std::string>();
    // Nothing of the stopped turn's text gets into this answer, though both ran in the same
    // process.
    EXPECT_EQ(text, "Mine.");
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back(), (SseEvent{"done", "{}"}));
}

// A provider's failure names where the operator runs it: the chat shows it
// whole to an administrator only; others read its kind and status in the
// server's words, the log keeps the whole text.
TEST_F(ChatEndpoint, AProviderFailureIsShownWholeToAdministratorsOnly) {
    // Keeps the pauses between attempts short, as each of the two turns fails three times.
    state->kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt}};
    const std::string failure = "upstream http://10.1.2.3:8080/v1 refused; try llm.internal:8443 or 10.9.8.7";
    for (int i = 0; i < 6; ++i) {  // three attempts for each of the two turns
        corvane::testkit::ScriptedResponse refused;
        refused.status = 502;
        refused.content_type = "text/plain";
        refused.chunks = {failure};
        model.enqueue(refused);
    }
    // Opened before the first request, so that the records of both turns are caught.
    corvane::log::ScopedCapture logs;
    // The first token event carries the error text. An empty string means there was none, and the
    // comparisons below then fail.
    auto error_of = [](const Answer& answer) {
        for (const auto& e : answer.events)
            if (e.event == "token") return Json::parse(e.data)["content"].get<std::string>();
        return std::string();
    };
    // Equality and not a search: nothing of the provider's own text may follow the status. The
    // administrator's request uses another session, so this turn's history plays no part in it.
    const std::string user = error_of(
        post(R"({"model":"helper","session":"s-user","messages":[{"role":"user","content":"hi"}]})"));
    EXPECT_EQ(user, "Error: inference error: the model provider answered 502 (bad gateway)");
    const std::string admin =
        error_of(post(R"({"model":"helper","session":"s-admin","messages":[{"role":"user","content":"hi"}]})",
                      {{"authorization", "Bearer tok-ops-0123456789"}}));
    EXPECT_NE(admin.find(failure), std::string::npos) << admin;
    // Counts the records that hold the whole text: one for each failed turn, the ordinary user's
    // included, and not one for each of the six attempts.
    std::size_t logged = 0;
    for (const auto& r : logs->records())
        if (r.message.starts_with("agent error in stream: ") && r.message.find(failure) != std::string::npos) ++logged;
    EXPECT_EQ(logged, 2u);
}

// A client that hangs up after its answer, while the same process's next
// turn already runs (the connection lets its body go late): the next turn
// goes on to its whole answer.
TEST_F(ChatEndpoint, AHangUpAfterTheAnswerLeavesTheNextTurnAlone) {
    const Pid pid = spawn("again");
    model.enqueue_text({"<ANSWER>\n", "First."});
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    corvane::testkit::ScriptedResponse held;
    for (const char* piece : {"<ANSWER>\n", "the second answer's first piece, longer than the filter holds. ", "end."})
        held.chunks.push_back(corvane::testkit::sse_text_chunk(piece));
    held.chunks.push_back("data: [DONE]\n\n");
    // As the chunks count from 0, the wait comes before "end.", so the second turn stays open
    // after its first visible piece.
    held.before_chunk = [opened](std::size_t n) {
        if (n == 2) opened.wait();
    };
    model.enqueue(held);
    // Each call gives a request of its own, because handling one moves it away and the test sends
    // the same words twice.
    auto request = [] {
        listener::HttpRequest req{http::verb::post, "/v1/chat/completions", 11};
        req.set(http::field::content_type, "application/json");
        req.body() = R"({"model":"again","messages":[{"role":"user","content":"hi"}]})";
        req.prepare_payload();
        return req;
    };
    listener::ConnectionInfo info;
    info.peer = kLoopback;
    auto seen = corvane::testkit::run([](ChatEndpoint& t, listener::HttpRequest first, listener::HttpRequest second,
                                         listener::ConnectionInfo i, Pid p,
                                         std::shared_ptr<std::promise<void>> gate) -> boost::asio::awaitable<std::vector<SseEvent>> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto router = app::build_router(t.state);
        std::optional<corvane::EventReceiver> events;
        // Subscribed ahead of both turns, so the loop further down can tell them apart by counting
        // their starts.
        if (auto subscribed = t.state->kernel->subscribe_events(p); subscribed.ok())
            events.emplace(std::move(subscribed.value()));
        if (!events) co_return std::vector<SseEvent>{};
        // The first answer is written into its body, which nobody reads yet.
        HttpResponse answered = co_await router->handle(std::move(first), i);
        while (t.state->kernel->turns().turn_of(p)) co_await boost::asio::post(ex, boost::asio::use_awaitable);
        // By now the first turn has ended, yet its response, with the body unread, is still held
        // here. The second request therefore finds no turn to stop.
        auto answer = corvane::async::make_channel<std::vector<SseEvent>>(1);
        boost::asio::co_spawn(
            ex,
            [](std::shared_ptr<const server::Router> router, listener::HttpRequest r, listener::ConnectionInfo i,
               corvane::async::ChannelSender<std::vector<SseEvent>> tx) -> boost::asio::awaitable<void> {
                HttpResponse res = co_await router->handle(std::move(r), i);
                std::string text;
                for (auto& frame : co_await brenlow::testkit::read_frames(res)) text += frame;
                co_await tx.send(brenlow::testkit::parse_sse(text));
            }(router, std::move(second), i, std::move(answer.first)),
            boost::asio::detached);
        // The next turn runs: its first piece is out.
        int starts = 0;
        // The first turn's events come first: its start brings the count to 1, and its tokens are
        // passed over. Only a token after the second start shows that the next turn is under way
        // and held at the gate. A closed subscription ends the loop as well.
        for (;;) {
            auto next = co_await events->recv();
            if (!next.has_value()) break;
            if (next.value().is<corvane::events::TurnStart>()) ++starts;
            if (starts == 2 && next.value().is<corvane::events::Token>()) break;
        }
        events.reset();
        // The order is the point of the test: the old body goes while the next turn is still held.
        // If letting it go stopped whatever the process is running, the second answer would lose
        // its end.
        answered.stream.reset();  // now the first client's connection lets its body go
        gate->set_value();
        co_return (co_await answer.second.recv()).value_or(std::vector<SseEvent>{});
    }(*this, request(), request(), info, pid, gate));
    std::string text;
    for (const auto& e : seen)
        if (e.event == "token") text += Json::parse(e.data)["content"].get<std::string>();
    EXPECT_EQ(text, "the second answer's first piece, longer than the filter holds. end.");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (SseEvent{"done", "{}"}));
}

namespace {

class RateTool final : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(Json) override {
        // The fixed rate that the cards below show as 1.25, whatever the arguments.
        co_return corvane::ToolResult::ok(R"({"rate": 1.25})");
    }
};

// The model's side of a tool call in the streamed format: one piece with the call, one with the
// finish reason and the token usage, then the end mark. The arguments are a string that holds
// JSON, not an object. The extra braces around each choice make a list of one object.
corvane::testkit::ScriptedResponse rate_call() {
    Json call = {{"choices",
                  {{{"delta",
                     {{"tool_calls",
                       {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", "rate"}, {"arguments", "{}"}}}}}}}}}}}};
    Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    corvane::testkit::ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

}  // namespace

// A tool replaced in the registry (as a reload does) shows its new `ui`
// texts from the next turn on.
TEST_F(ChatEndpoint, ToolCardsFollowTheRegistryFromTurnToTurn) {
    // Registering under the same name again replaces the tool. The definition and the handler are
    // both new each time; only the template text differs.
    auto register_rate = [&](const std::string& result_template) {
        corvane::RegisteredTool tool;
        tool.definition.name = "rate";
        tool.definition.ui = Json{{"result_template", result_template}};
        tool.handler = std::make_shared<RateTool>();
        corvane::testkit::run(state->kernel->tools().register_tool("rate", tool));
    };
    // Takes the place of the fixture's helper, which has no tools, so that the model's call finds
    // "rate" among the agent's own.
    corvane::AgentConfig helper;
    helper.name = "helper";
    helper.instructions = "Help.";
    helper.tools = {"rate"};
    corvane::testkit::run(state->kernel->templates().replace({helper}));
    register_rate("Rate: {{ extracted.rate }}");
    // Each turn takes two model answers, in this order: the tool call, then the closing text once
    // the tool has run. The session name is pasted into the JSON as it is, so it must need no
    // escaping.
    auto result_body = [&](const std::string& session) {
        model.enqueue(rate_call());
        model.enqueue_text({"<ANSWER>\n", "Done."});
        auto answer = post(R"({"model":"helper","session":")" + session + R"(","messages":[{"role":"user","content":"rate?"}]})");
        for (const auto& e : answer.events)
            if (e.event == "tool_result") return Json::parse(e.data)["body"].get<std::string>();
        // Returns the response text in place of a card, so a failed comparison shows what the
        // server said.
        return std::string("no tool_result: ") + answer.body;
    };
    EXPECT_EQ(result_body("s-ui"), "Rate: 1.25");
    // The session "s-ui" already had a turn with the old text. It has to show the new one next,
    // just as the new session "s-other" does, so the text may not be kept from the session's first
    // turn.
    register_rate("1 EUR = {{ extracted.rate }} USD");
    EXPECT_EQ(result_body("s-ui"), "1 EUR = 1.25 USD");
    EXPECT_EQ(result_body("s-other"), "1 EUR = 1.25 USD");
}

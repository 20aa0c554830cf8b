// The sessions one client may open through the chat: new ones a minute and
// live ones at once, by the client address the router finds (a trusted
// proxy's X-Forwarded-For read); 429 with Retry-After past either.
#include <gtest/gtest.h>

#include "brenlow/app/api_router.hpp"
#include "brenlow/chat/settings.hpp"
#include "brenlow/listener/settings.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "support/chat_test_support.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::listener;
using corvane::Json;

namespace {

constexpr const char* kLimitsAdminToken = "tok-ops-0123456789";

boost::asio::ip::tcp::endpoint peer(const char* address) {
    return {boost::asio::ip::make_address(address), 50000};
}

struct SessionLimits : ::testing::Test {
    corvane::platform::ScopedManualClock clock;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::shared_ptr<const server::Router> router;

    void SetUp() override { start(); }

    // A server as after a start: a new kernel, nothing counted yet.
    void start(std::uint64_t per_minute = 0, std::uint64_t live = 0) {
        auto next = std::make_shared<app::AppState>();
        next->config = state->config;
        state = std::move(next);
        state->kernel = std::make_shared<corvane::Kernel>();  // no provider: turns answer nothing
        state->kernel->turns().set_simulated_turn_pause(std::chrono::milliseconds(1));
        state->routes = routes::new_custom_route_table();
        // With a credential configured, a client of this machine is no administrator.
        state->admin_tokens = std::vector<identity::AdminToken>{{"ops", kLimitsAdminToken, std::nullopt}};
        corvane::AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Help.";
        corvane::testkit::run(state->kernel->templates().replace({helper}));
        auto& chat = chat::kServerChat.in(state->config);
        chat.new_sessions_per_minute = per_minute;
        chat.live_sessions_per_client = live;
        router = app::build_router(state);
    }

    struct Answer {
        int status = 0;
        std::string retry_after;
        std::string body;
    };
    Answer chat(const std::string& session, const char* from = "198.51.100.1",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
        listener::HttpRequest req{http::verb::post, "/v1/chat/completions", 11};
        req.set(http::field::content_type, "application/json");
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = R"({"model":"helper","session":")" + session + R"(","messages":[{"role":"user","content":"hi"}]})";
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = peer(from);
        return corvane::testkit::run([](std::shared_ptr<const server::Router> r, HttpRequest request,
                                        ConnectionInfo i) -> boost::asio::awaitable<Answer> {
            HttpResponse res = co_await r->handle(std::move(request), i);
            Answer a;
            a.status = static_cast<int>(res.status);
            a.retry_after = std::string(res.headers[http::field::retry_after]);
            a.body = res.body;
            (void)co_await brenlow::testkit::read_frames(res);
            co_return a;
        }(router, std::move(req), info));
    }
};

TEST_F(SessionLimits, NewSessionsAMinutePerClient) {
    start(2, 0);
    struct Step {
        const char* name;
        std::chrono::seconds advance;
        std::string session;
        const char* from;
        int status;
        const char* retry_after;
    };
    const Step steps[] = {
        {"the first", {}, "a1", "198.51.100.1", 200, ""},
        {"the second", {}, "a2", "198.51.100.1", 200, ""},
        {"the third within the minute", {}, "a3", "198.51.100.1", 429, "30"},
        {"a session it has goes on", {}, "a1", "198.51.100.1", 200, ""},
        {"another address is not counted with it", {}, "b1", "198.51.100.2", 200, ""},
        {"still waiting", std::chrono::seconds(29), "a3", "198.51.100.1", 429, "1"},
        {"one more after half a minute", std::chrono::seconds(1), "a3", "198.51.100.1", 200, ""},
        {"and then the next spacing", {}, "a4", "198.51.100.1", 429, "30"},
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        const Answer a = chat(s.session, s.from);
        EXPECT_EQ(a.status, s.status) << s.name << ": " << a.body;
        EXPECT_EQ(a.retry_after, s.retry_after) << s.name;
        EXPECT_EQ(state->kernel->sessions().get(s.session).has_value(), s.status == 200) << s.name;
    }
    const Answer refused = chat("a5");
    EXPECT_EQ(Json::parse(refused.body),
              Json::parse(R"({"error":{"code":429,"message":"too many new sessions from this address (at most 2 a )"
                          R"(minute); try again later","type":"rate_limit_error"}})"));
}

TEST_F(SessionLimits, LiveSessionsPerClientUntilOneEnds) {
    corvane::config::KernelConfig kernel;
    kernel.session_cleanup_interval_secs = 45;
    state->config.kernel = kernel;
    start(0, 2);
    EXPECT_EQ(chat("l1").status, 200);
    EXPECT_EQ(chat("l2").status, 200);
    Answer refused = chat("l3");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.retry_after, "45");  // the idle sweep's period: the soonest one may end
    EXPECT_EQ(Json::parse(refused.body)["error"]["message"],
              "too many live sessions from this address (at most 2); end one or try again later");
    EXPECT_EQ(chat("m1", "198.51.100.2").status, 200);

    // A closed session gives its place back.
    ASSERT_TRUE(corvane::testkit::run(state->kernel->close_session("l1")));
    EXPECT_EQ(chat("l3").status, 200);
    EXPECT_EQ(chat("l4").status, 429);

    // So does one the idle sweep ends.
    clock.advance(std::chrono::seconds(301));
    EXPECT_EQ(chat("l2").status, 200);  // active again: not idle
    EXPECT_EQ(corvane::testkit::run(state->kernel->sweep_stale_sessions(300)), 2u);  // l3 and m1
    EXPECT_EQ(chat("l4").status, 200);
    EXPECT_EQ(chat("l5").status, 429);
}

// After a restart the kernel holds no session: an id from before makes a
// new record, which counts as a live session like any other.
TEST_F(SessionLimits, ASessionMadeAgainAfterARestartCounts) {
    start(0, 1);
    ASSERT_EQ(chat("old").status, 200);
    start(0, 1);
    ASSERT_FALSE(state->kernel->sessions().get("old"));
    EXPECT_EQ(chat("old").status, 200);
    EXPECT_TRUE(state->kernel->sessions().get("old"));
    EXPECT_EQ(chat("new").status, 429);
    EXPECT_EQ(chat("old").status, 200);  // going on with it costs nothing
}

TEST_F(SessionLimits, AClientBehindATrustedProxyIsCountedByItsForwardedAddress) {
    listener::kServerListener.in(state->config).trusted_proxies = {"127.0.0.1"};
    start(1, 0);
    const auto via = [](const char* client) {
        return std::vector<std::pair<std::string, std::string>>{{"x-forwarded-for", client}};
    };
    EXPECT_EQ(chat("p1", "127.0.0.1", via("203.0.113.7")).status, 200);
    EXPECT_EQ(chat("p2", "127.0.0.1", via("203.0.113.7")).status, 429);
    // Another client through the same proxy, and the proxy's own requests, are apart.
    EXPECT_EQ(chat("p3", "127.0.0.1", via("203.0.113.8")).status, 200);
    EXPECT_EQ(chat("p4", "127.0.0.1").status, 200);
    // A peer that is no trusted proxy is counted by its own address, whatever it forwards.
    EXPECT_EQ(chat("q1", "198.51.100.9", via("203.0.113.50")).status, 200);
    EXPECT_EQ(chat("q2", "198.51.100.9", via("203.0.113.51")).status, 429);
}

TEST_F(SessionLimits, AdministratorsAreNotCounted) {
    start(1, 1);
    const std::vector<std::pair<std::string, std::string>> admin = {
        {"authorization", std::string("Bearer ") + kLimitsAdminToken}};
    for (const char* id : {"x1", "x2", "x3"}) EXPECT_EQ(chat(id, "198.51.100.1", admin).status, 200) << id;
    EXPECT_EQ(chat("v1").status, 200);
    EXPECT_EQ(chat("v2").status, 429);
}

// A signed user's chat without `session` opens a session of its own: the
// tickets anyone can take open sessions within the same limits.
TEST_F(SessionLimits, OwnSessionsOfNewUsersAreCounted) {
    start(0, 2);
    const auto ask = [&](const char* id) {
        listener::HttpRequest req{http::verb::post, "/v1/chat/completions", 11};
        req.set(http::field::content_type, "application/json");
        req.set("x-user-id", id);
        req.body() = R"({"model":"helper","messages":[{"role":"user","content":"hi"}]})";
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = peer("198.51.100.1");
        return corvane::testkit::run([](std::shared_ptr<const server::Router> r, HttpRequest request,
                                        ConnectionInfo i) -> boost::asio::awaitable<int> {
            HttpResponse res = co_await r->handle(std::move(request), i);
            (void)co_await brenlow::testkit::read_frames(res);
            co_return static_cast<int>(res.status);
        }(router, std::move(req), info));
    };
    EXPECT_EQ(ask("u1"), 200);
    EXPECT_EQ(ask("u2"), 200);
    EXPECT_EQ(ask("u3"), 429);
    EXPECT_EQ(ask("u1"), 200);  // its own session goes on
    EXPECT_EQ(state->kernel->sessions().size(), 2u);
}

}  // namespace

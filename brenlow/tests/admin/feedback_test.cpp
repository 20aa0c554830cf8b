// Votes on answers: POST /v1/feedback files them and offers them to the
// hooks; GET /v1/feedback/stats counts them.
#include <gtest/gtest.h>

#include <mutex>

#include "corvane/kernel/hook_registry.hpp"
#include "support/admin_handler_support.hpp"
#include "brenlow/admin/feedback.hpp"
#include "brenlow/admin/settings.hpp"
#include "brenlow/app/api_router.hpp"
#include "corvane/log/log.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/kernel/session.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using namespace brenlow::testkit;
using corvane::Json;

namespace {

const server::ServedHandler<admin::Services> kPost = admin::post_feedback;
const server::ServedHandler<admin::Services> kStats = admin::feedback_stats;

// A hook that notes every vote offered to it and reports `changes`.
class VoteHook : public corvane::Hook {
public:
    explicit VoteHook(std::uint64_t changes, std::shared_ptr<std::vector<std::string>> trace, std::string name)
        : changes_(changes), trace_(std::move(trace)), name_(std::move(name)) {}
    boost::asio::awaitable<std::uint64_t> feedback(std::string user_id, std::string vote) override {
        trace_->push_back(name_ + ":" + user_id + ":" + vote);
        co_return changes_;
    }

private:
    std::uint64_t changes_;
    std::shared_ptr<std::vector<std::string>> trace_;
    std::string name_;
};

struct FeedbackTest : AdminHandlerTest {
    std::shared_ptr<corvane::testkit::FakeMessageStore> store = std::make_shared<corvane::testkit::FakeMessageStore>();
    std::shared_ptr<std::vector<std::string>> trace = std::make_shared<std::vector<std::string>>();

    void SetUp() override {
        AdminHandlerTest::SetUp();
        state->message_store = store;
        open_event_db();
    }
    listener::HttpResponse vote(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("content-type", "application/json");
        return call(kPost, listener::http::verb::post, "/v1/feedback", std::nullopt, std::move(headers), body);
    }
    // session_id, user_id, pid and payload of the recorded feedback events, oldest first.
    Json events() {
        return Json::parse(db_rows("SELECT session_id, user_id, pid, payload FROM events "
                                   "WHERE event_type = 'feedback' ORDER BY id"));
    }
    void add_hooks(std::vector<std::pair<std::string, std::uint64_t>> hooks) {
        std::vector<corvane::HookEntry> entries;
        for (auto& [name, changes] : hooks)
            entries.push_back({name, Json::object(), std::make_shared<VoteHook>(changes, trace, name)});
        corvane::testkit::run(kernel().hooks().register_hooks(std::move(entries)));
    }
};

TEST_F(FeedbackTest, TheVoteIsNormalised) {
    struct Case {
        const char* body;
        const char* vote;
    };
    const Case cases[] = {
        {R"({"value":"like"})", "like"},       {R"({"value":"dislike"})", "dislike"},
        {R"({"value":"Like"})", "cleared"},    {R"({"value":""})", "cleared"},
        {R"({"value":null})", "cleared"},      {R"({})", "cleared"},
        {R"({"value":"meh","extra":1})", "cleared"},
    };
    for (const auto& c : cases) {
        auto res = vote(c.body);
        EXPECT_EQ(res.status, listener::http::status::ok) << c.body;
        EXPECT_EQ(res.body, R"({"ok":true})");
        ASSERT_FALSE(store->rows.empty());
        EXPECT_EQ(store->rows.back().content, c.vote) << c.body;
        EXPECT_EQ(events().back()[3].get<std::string>(),
                  std::string(R"({"answer_text":null,"message_id":null,"template":null,"user_text":null,"value":")") +
                      c.vote + "\"}")
            << c.body;
    }
}

TEST_F(FeedbackTest, TheScopeOfTheFiledMessage) {
    struct Case {
        const char* body;
        const char* scope;
        Json session_id;  // of the event
    };
    const Case cases[] = {
        {R"({})", "feedback:anonymous", nullptr},
        // An empty session is no session for the scope; the event keeps it as sent.
        {R"({"session":"","widget_session_id":"w1"})", "feedback:w1", ""},
        {R"({"session":"s1","widget_session_id":"w1"})", "session:s1", "s1"},
        {R"({"widget_session_id":"w1"})", "feedback:w1", nullptr},
        {R"({"widget_session_id":""})", "feedback:anonymous", nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vote(c.body).status, listener::http::status::ok);
        const auto& row = store->rows.back();
        EXPECT_EQ(row.role, "feedback");
        EXPECT_EQ(row.kind, "feedback");
        EXPECT_EQ(events().back()[0], c.session_id) << c.body;
        EXPECT_EQ(events().back()[2], "") << c.body;  // no live session: empty pid
        EXPECT_EQ(row.scope, c.scope) << c.body;
    }
}

TEST_F(FeedbackTest, ALiveSessionNamesTemplateUserAndProcess) {
    const auto pid = add_process("support", 0);
    corvane::Session s;
    s.session_id = "live";
    s.template_name = "support";
    s.user_id = "u-session";
    s.pid = pid;
    kernel().sessions().insert(s);
    s.session_id = "anon";
    s.user_id = std::nullopt;
    kernel().sessions().insert(s);

    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt}};

    struct Case {
        std::string browser;
        std::string body;
        std::string scope;
        Json user_id, template_name, pid;
        bool admin = false;
    };
    const std::vector<Case> cases = {
        // The session's own user votes: its user id, which the browser's id equals.
        {"u-session", R"({"session":"live","template":"other","message_id":"m1","timestamp":"t1",)"
         R"("user_text":"q","answer_text":"a"})",
         "session:live", "u-session", "support", pid.short_str()},
        // An administrator on another user's session: the vote is the caller's own, scope and process stay the session's.
        {"browser-1", R"({"session":"live"})", "session:live", "browser-1", "support", pid.short_str(), true},
        {"", R"({"session":"live"})", "session:live", nullptr, "support", pid.short_str(), true},
        // A session without a user, from a caller without one.
        {"", R"({"session":"anon"})", "session:anon", nullptr, "support", pid.short_str()},
        // No live session: the request's template and the browser's id.
        {"browser-1", R"({"session":"gone","template":"other"})", "session:gone", "browser-1", "other", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.browser.empty()) headers.emplace_back("x-user-id", c.browser);
        if (c.admin) headers.emplace_back("authorization", "Bearer tok-ops-0123456789");
        ASSERT_EQ(vote(c.body, headers).status, listener::http::status::ok) << c.body;
        const auto& row = store->rows.back();
        EXPECT_EQ(row.scope, c.scope);
        const Json meta = Json::parse(*row.meta);
        EXPECT_EQ(meta["browser_id"], c.browser.empty() ? Json(nullptr) : Json(c.browser)) << c.body;
        EXPECT_EQ(meta["user_id"], c.user_id) << c.body;
        EXPECT_EQ(meta["template"], c.template_name) << c.body;
        const Json event = events().back();
        EXPECT_EQ(event[1], c.user_id) << c.body;
        EXPECT_EQ(event[2], c.pid) << c.body;
        EXPECT_EQ(Json::parse(event[3].get<std::string>())["template"], c.template_name) << c.body;
    }
    // Every key of the meta, in ascending order.
    EXPECT_EQ(*store->rows.front().meta,
              R"({"answer_text":"a","browser_id":"u-session","client_timestamp":"t1","message_id":"m1",)"
              R"("template":"support","user_id":"u-session","user_text":"q","widget_session_id":null})");
    EXPECT_EQ(events().front()[3].get<std::string>(),
              R"({"answer_text":"a","message_id":"m1","template":"support","user_text":"q","value":"cleared"})");
}

TEST_F(FeedbackTest, TheVoteIsOfferedToEveryHookInOrder) {
    add_hooks({{"memory", 2}, {"audit", 0}, {"extra", 1}});
    corvane::log::ScopedCapture logs;
    ASSERT_EQ(vote(R"({"value":"like"})", {{"x-user-id", "u1"}}).status, listener::http::status::ok);
    EXPECT_EQ(*trace, (std::vector<std::string>{"memory:u1:like", "audit:u1:like", "extra:u1:like"}));
    auto adjusted = logs->find("memory: adjusted fact importance from feedback");
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_EQ(adjusted[0].field("changed"), "3");
    EXPECT_EQ(adjusted[0].field("value"), "like");
    EXPECT_EQ(adjusted[0].field("user_id"), "u1");
    auto logged = logs->find("feedback vote");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("scope"), "feedback:anonymous");
    EXPECT_EQ(logged[0].field("user_id"), "u1");
    EXPECT_EQ(logged[0].field("template"), std::nullopt);

    // Without a user nobody is asked.
    trace->clear();
    ASSERT_EQ(vote(R"({"value":"like"})").status, listener::http::status::ok);
    EXPECT_TRUE(trace->empty());
}

TEST_F(FeedbackTest, NothingChangedWritesNoMemoryLine) {
    add_hooks({{"memory", 0}});
    // A hook without a feedback operation of its own changes nothing.
    corvane::testkit::run(kernel().hooks().register_hooks({{"plain", Json::object(), std::make_shared<corvane::Hook>()}}));
    corvane::log::ScopedCapture logs;
    ASSERT_EQ(vote(R"({"value":"dislike"})", {{"x-user-id", "u1"}}).status, listener::http::status::ok);
    EXPECT_EQ(*trace, (std::vector<std::string>{"memory:u1:dislike"}));
    EXPECT_EQ(logs->count("memory: adjusted fact importance from feedback"), 0u);
}

TEST_F(FeedbackTest, TheMemoryHookWeighsRecentFactsOfTheVoter) {
    corvane::testkit::TempDir dir;
    corvane::config::MemoryConfig cfg;
    cfg.db_path = dir.file("memory.db");
    auto memory = corvane::hooks::MemoryHook::open(cfg, "memory").value();
    ASSERT_TRUE(memory->upsert_fact("u1", "The user lives in Riga", 0.5));
    corvane::testkit::run(kernel().hooks().register_hooks({{"memory", Json::object(), memory}}));
    corvane::log::ScopedCapture logs;
    ASSERT_EQ(vote(R"({"value":"like"})", {{"x-user-id", "u1"}}).status, listener::http::status::ok);
    EXPECT_EQ(memory->snapshot("u1")["facts"][0]["importance"].dump(), "0.6499999761581421");
    ASSERT_EQ(logs->find("memory: adjusted fact importance from feedback").size(), 1u);
    // "cleared" changes nothing.
    ASSERT_EQ(vote(R"({"value":"meh"})", {{"x-user-id", "u1"}}).status, listener::http::status::ok);
    EXPECT_EQ(memory->snapshot("u1")["facts"][0]["importance"].dump(), "0.6499999761581421");
    EXPECT_EQ(logs->find("memory: adjusted fact importance from feedback").size(), 1u);
}

TEST_F(FeedbackTest, StoreFailuresAreLoggedAndTheAnswerStaysOk) {
    store->fail = true;
    break_event_db();
    corvane::log::ScopedCapture logs;
    auto res = vote(R"({"value":"like","session":"s9"})");
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(res.body, R"({"ok":true})");
    auto persisted = logs->find("failed to persist feedback");
    ASSERT_EQ(persisted.size(), 1u);
    EXPECT_EQ(persisted[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(persisted[0].field("scope"), "session:s9");
    EXPECT_EQ(persisted[0].field("error"), "disk full");
    EXPECT_EQ(logs->count("failed to record feedback event"), 1u);

    // Without stores nothing is tried and nothing is logged.
    state->message_store = nullptr;
    state->event_db = nullptr;
    logs->clear();
    EXPECT_EQ(vote(R"({"value":"like"})").status, listener::http::status::ok);
    EXPECT_EQ(logs->count("failed to persist feedback") + logs->count("failed to record feedback event"), 0u);
}

TEST_F(FeedbackTest, ARejectedBodyRecordsNothing) {
    for (const char* body : {R"({"value":5})", "not json", R"({"value":"like","value":"dislike"})"}) {
        auto res = vote(body);
        EXPECT_EQ(static_cast<unsigned>(res.status) / 100, 4u) << body;
        EXPECT_NE(std::string(res.headers[listener::http::field::content_type]).find("text/plain"), std::string::npos);
    }
    EXPECT_TRUE(store->rows.empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(FeedbackTest, StatisticsAsTheCallerMaySeeThem) {
    const auto pid = add_process("support", 0);
    corvane::Session s;
    s.session_id = "s1";
    s.template_name = "support";
    s.user_id = "u1";
    s.pid = pid;
    kernel().sessions().insert(s);
    // A like withdrawn on the same answer, a dislike, and a vote without template, user or session.
    vote(R"({"session":"s1","value":"like","message_id":"m1"})", {{"x-user-id", "u1"}});
    vote(R"({"session":"s1","value":null,"message_id":"m1"})", {{"x-user-id", "u1"}});
    vote(R"({"template":"helper","value":"dislike"})", {{"x-user-id", "u2"}});
    vote(R"({"value":"like"})");

    struct Case {
        std::optional<server::Principal> principal;
        std::string body;
    };
    const std::vector<Case> cases = {
        {std::nullopt,
         R"({"likes":2,"dislikes":1,"cleared":1,)"
         R"("by_template":[{"template":"support","likes":1,"dislikes":0,"cleared":1},)"
         R"({"template":"unknown","likes":1,"dislikes":0,"cleared":0},)"
         R"({"template":"helper","likes":0,"dislikes":1,"cleared":0}],)"
         R"("by_user":[{"user_id":"u1","likes":1,"dislikes":0,"cleared":1},)"
         R"({"user_id":"unknown","likes":1,"dislikes":0,"cleared":0},)"
         R"({"user_id":"u2","likes":0,"dislikes":1,"cleared":0}],)"
         R"("by_session":[{"session_id":"unknown","likes":1,"dislikes":1,"cleared":0},)"
         R"({"session_id":"s1","likes":1,"dislikes":0,"cleared":1}]})"},
        // A restricted caller never sees votes without a template.
        {restricted({"support"}),
         R"({"likes":1,"dislikes":0,"cleared":1,)"
         R"("by_template":[{"template":"support","likes":1,"dislikes":0,"cleared":1}],)"
         R"("by_user":[{"user_id":"u1","likes":1,"dislikes":0,"cleared":1}],)"
         R"("by_session":[{"session_id":"s1","likes":1,"dislikes":0,"cleared":1}]})"},
        {restricted({}),
         R"({"likes":0,"dislikes":0,"cleared":0,"by_template":[],"by_user":[],"by_session":[]})"},
    };
    for (const auto& c : cases) {
        auto res = get(kStats, "/v1/feedback/stats", c.principal);
        EXPECT_EQ(res.status, listener::http::status::ok);
        EXPECT_EQ(res.body, c.body);
    }
}

TEST_F(FeedbackTest, StatisticsWithoutOrWithABrokenDatabase) {
    state->event_db = nullptr;
    EXPECT_EQ(get(kStats, "/v1/feedback/stats").body,
              R"({"likes":0,"dislikes":0,"cleared":0,"by_template":[],"by_user":[],"by_session":[]})");

    open_event_db();
    break_event_db();
    corvane::log::ScopedCapture logs;
    auto res = get(kStats, "/v1/feedback/stats");
    EXPECT_EQ(res.status, listener::http::status::internal_server_error);
    EXPECT_TRUE(res.body.empty());
    auto failed = logs->find("failed to read feedback stats");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, corvane::log::Level::Error);
    EXPECT_EQ(failed[0].target, "brenlow::server_feedback");
}

TEST_F(FeedbackTest, VotingIsPublicAndTheStatisticsAreNot) {
    state->routes = routes::new_custom_route_table();
    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt}};
    auto send = [&](server::http::verb method, const char* target, std::string body) {
        listener::HttpRequest req{method, target, 11};
        req.set("content-type", "application/json");
        req.body() = std::move(body);
        req.prepare_payload();
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), listener::ConnectionInfo{}));
    };
    EXPECT_EQ(send(listener::http::verb::post, "/v1/feedback", R"({"value":"like"})").status, listener::http::status::ok);
    EXPECT_EQ(send(listener::http::verb::get, "/v1/feedback/stats", "").status, listener::http::status::unauthorized);
    EXPECT_EQ(send(listener::http::verb::get, "/v1/budgets", "").status, listener::http::status::unauthorized);
    EXPECT_EQ(send(listener::http::verb::get, "/v1/dashboard", "").status, listener::http::status::unauthorized);
}

// A vote on a session comes from its own user, as only that user goes on
// with the chat, or from an administrator: anyone else's is refused and
// nothing of it is kept or offered to the hooks.
TEST_F(FeedbackTest, AnotherCallersVoteOnASessionIsRefused) {
    state->admin_tokens = std::vector<identity::AdminToken>{
        {"ops", "tok-ops-0123456789", std::nullopt}, {"alpha-ops", "tok-alpha-0123456789", std::vector<std::string>{"alpha"}}};
    add_hooks({{"memory", 1}});
    const auto pid = add_process("support", 0);
    corvane::Session s;
    s.template_name = "support";
    s.pid = pid;
    s.session_id = "live";
    s.user_id = "u-session";
    kernel().sessions().insert(s);
    s.session_id = "anon";
    s.user_id = std::nullopt;
    kernel().sessions().insert(s);
    // A session that ended: the event database remembers its user.
    state->event_db->record(corvane::KernelEvent(corvane::events::SessionCreated{
        pid, "ended", std::string("u-ended"), "support", std::nullopt, corvane::platform::utc_now()}));
    state->event_db->flush();
    ASSERT_TRUE(state->event_db->get_session("ended"));

    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases = {
        {"another user", R"({"session":"live","value":"like","user_text":"q","answer_text":"a"})", {{"x-user-id", "u-other"}}},
        {"no user at all", R"({"session":"live","value":"like"})", {}},
        {"a user on a session made without one", R"({"session":"anon","value":"like"})", {{"x-user-id", "u-other"}}},
        {"another user on an ended session", R"({"session":"ended","value":"dislike"})", {{"x-user-id", "u-other"}}},
        {"an operator of other templates", R"({"session":"live","value":"like"})",
         {{"authorization", "Bearer tok-alpha-0123456789"}}},
    };
    corvane::log::ScopedCapture logs;
    for (const auto& c : cases) {
        auto res = vote(c.body, c.headers);
        EXPECT_EQ(res.status, listener::http::status::forbidden) << c.name;
        EXPECT_EQ(res.body, R"({"error":"session belongs to another user"})") << c.name;
    }
    EXPECT_TRUE(store->rows.empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(trace->empty());
    EXPECT_EQ(logs->count("feedback refused: not the session's user"), cases.size());

    // Its own users, and an administrator, vote.
    EXPECT_EQ(vote(R"({"session":"live","value":"like"})", {{"x-user-id", "u-session"}}).status, listener::http::status::ok);
    EXPECT_EQ(vote(R"({"session":"ended","value":"like"})", {{"x-user-id", "u-ended"}}).status, listener::http::status::ok);
    EXPECT_EQ(vote(R"({"session":"anon","value":"like"})").status, listener::http::status::ok);
    EXPECT_EQ(vote(R"({"session":"live","value":"like"})", {{"authorization", "Bearer tok-ops-0123456789"}}).status,
              listener::http::status::ok);
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(FeedbackTest, OversizeTextsAreRefusedAndNothingIsKept) {
    admin::kServerFeedback.in(state->config).max_text_bytes = 10;
    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"user_text":"12345678901"})", "user_text is 11 bytes, more than the 10 a vote's text may have"},
        {R"({"user_text":"ok","answer_text":"123456789012"})",
         "answer_text is 12 bytes, more than the 10 a vote's text may have"},
        {R"({"timestamp":")" + std::string(257, 't') + R"("})", "timestamp is 257 bytes, more than the 256 it may have"},
    };
    for (const auto& c : cases) {
        auto res = vote(c.body);
        EXPECT_EQ(res.status, listener::http::status::payload_too_large) << c.body;
        EXPECT_EQ(Json::parse(res.body), Json({{"error", c.error}})) << c.body;
    }
    EXPECT_TRUE(store->rows.empty());
    EXPECT_TRUE(events().empty());
    // Texts of the bound itself are kept whole.
    ASSERT_EQ(vote(R"({"user_text":"1234567890","answer_text":"1234567890"})").status, listener::http::status::ok);
    EXPECT_EQ(Json::parse(*store->rows.back().meta)["answer_text"], "1234567890");
}

TEST_F(FeedbackTest, VotesAreLimitedPerClientAndPerSession) {
    corvane::platform::ScopedManualClock clock;
    auto& limits = admin::kServerFeedback.in(state->config);
    limits.votes_per_client_per_minute = 4;
    limits.votes_per_session_per_minute = 2;
    const auto from = [](const char* address) {
        listener::ClientAddress client;
        client.address = boost::asio::ip::make_address(address);
        client.known = true;
        return client;
    };
    const auto vote_from = [&](const listener::ClientAddress& client, const std::string& body) {
        server::RequestContext ctx;
        ctx.request = listener::HttpRequest{listener::http::verb::post, "/v1/feedback", 11};
        ctx.request.set("content-type", "application/json");
        ctx.request.body() = body;
        ctx.request.prepare_payload();
        ctx.client = client;
        return corvane::testkit::run(server::with_services(app::services_of<admin::Services>(*state), kPost)(ctx));
    };
    struct Step {
        const char* name;
        std::chrono::seconds advance;
        const char* from;
        std::string body;
        unsigned status;
        const char* retry_after;
        const char* error;
    };
    const Step steps[] = {
        {"first on s1", {}, "198.51.100.1", R"({"session":"s1"})", 200, "", ""},
        {"second on s1", {}, "198.51.100.1", R"({"session":"s1"})", 200, "", ""},
        {"third on s1", {}, "198.51.100.1", R"({"session":"s1"})", 429, "30", "too many votes on this session; try again later"},
        {"another session", {}, "198.51.100.1", R"({"session":"s2"})", 200, "", ""},
        {"the client's fifth", {}, "198.51.100.1", R"({"value":"like"})", 429, "15",
         "too many votes from this address; try again later"},
        {"another client", {}, "198.51.100.2", R"({"session":"s2"})", 200, "", ""},
        {"the client's minute goes on", std::chrono::seconds(15), "198.51.100.1", R"({"value":"like"})", 200, "", ""},
        {"s1 after half a minute", std::chrono::seconds(15), "198.51.100.1", R"({"session":"s1"})", 200, "", ""},
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        auto res = vote_from(from(s.from), s.body);
        EXPECT_EQ(static_cast<unsigned>(res.status), s.status) << s.name << ": " << res.body;
        EXPECT_EQ(std::string(res.headers[listener::http::field::retry_after]), s.retry_after) << s.name;
        if (*s.error) {
            EXPECT_EQ(Json::parse(res.body), Json({{"error", s.error}})) << s.name;
        }
    }
    EXPECT_EQ(events().size(), 6u);
}

}  // namespace

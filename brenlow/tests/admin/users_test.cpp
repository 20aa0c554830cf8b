// The users API, the user data merge behind a link, and the memory API.
#include <gtest/gtest.h>

#include "brenlow/admin/users.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "support/admin_fixture.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/state_store/state_store.hpp"

using namespace brenlow;
using corvane::Json;
using corvane::StateScope;
using listener::http::verb;

namespace {

struct UsersApi : testkit::AdminFixture {
    std::shared_ptr<identity::UserRegistryDb> registry;
    std::shared_ptr<corvane::StateStore> store;

    void open_registry() {
        auto opened = identity::open_user_registry(dir.file("logs/users.db"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        registry = opened.value();
        state->kernel->set_user_registry(registry);
    }
    void open_state() {
        auto opened = corvane::StateStore::open(dir.file("logs/state.db"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        store = opened.value();
        state->kernel->set_state_store(store);
    }
    std::string resolve(corvane::Origin origin, const std::string& id) { return registry->resolve(origin, id).value(); }
    void put(const std::string& user, const std::string& key, const Json& value) {
        ASSERT_TRUE(store->set({StateScope::Kind::User, user}, key, value, std::nullopt));
    }
    std::map<std::string, Json> scope(const std::string& user) {
        std::map<std::string, Json> out;
        const auto keys = store->keys({StateScope::Kind::User, user}).value();
        for (const auto& info : keys)
            out[info.key] = store->get({StateScope::Kind::User, user}, info.key).value().value_or(nullptr);
        return out;
    }
};

// A hook that records the scope moves it is offered and has a snapshot of one scope.
struct RecordingHook : corvane::Hook {
    std::vector<std::pair<std::string, std::string>> merges;
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to) override {
        merges.emplace_back(std::move(from), std::move(to));
        co_return;
    }
    boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope) override {
        if (scope != "user:a b") co_return std::nullopt;
        co_return Json{{"scope", scope}};
    }
};

}  // namespace

TEST_F(UsersApi, WithoutARegistryOperatorsAreRefusedFirst) {
    struct Case {
        verb method;
        const char* target;
        const char* body;
    };
    const Case cases[] = {{verb::get, "/v1/users", nullptr},
                          {verb::post, "/v1/users/link", R"({"survivor":"a","merged":"b"})"},
                          {verb::post, "/v1/users/a/unlink", nullptr},
                          {verb::get, "/v1/memory/user:a", nullptr}};
    for (const auto& c : cases) {
        auto as = [&](const std::string& who) { return c.body ? post(c.target, c.body, who) : call(c.method, c.target, who); };
        for (const char* operator_ : {"support", "nobody"}) {
            auto r = as(operator_);
            EXPECT_EQ(r.status, 403) << c.target;
            EXPECT_EQ(r.body, R"({"error":"access denied: administrators only"})");
        }
        EXPECT_EQ(as("").status, 401) << c.target;
        auto admin = as("admin");
        if (std::string(c.target).starts_with("/v1/memory")) {
            EXPECT_EQ(admin.status, 404);
            EXPECT_EQ(admin.body, R"({"error":"no memory for this scope"})");
        } else {
            EXPECT_EQ(admin.status, 404) << c.target;
            EXPECT_EQ(admin.body, R"({"error":"user registry not configured"})");
        }
    }
    state->admin_tokens.reset();
    EXPECT_EQ(get("/v1/users", "").status, 404);
    peer = "198.51.100.4";
    EXPECT_EQ(get("/v1/users", "").status, 401);
}

TEST_F(UsersApi, ListLinkAndUnlink) {
    open_registry();
    EXPECT_EQ(get("/v1/users").body, R"({"users":[]})");
    resolve(corvane::Origin::Telegram, "tg:1");
    resolve(corvane::Origin::Web, "w1");
    resolve(corvane::Origin::Email, "a@x");

    auto linked = post("/v1/users/link", R"({"survivor":"w1","merged":"tg:1"})");
    EXPECT_EQ(linked.body, R"({"merged":1})");
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"w1","merged":"a@x"})").body, R"({"merged":1})");
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"tg:1","merged":"w1"})").body, R"({"merged":0})");
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"w1","merged":"w1"})").body, R"({"merged":0})");

    auto listed = get("/v1/users");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.json["users"].size(), 3u);
    for (const auto& u : listed.json["users"]) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : u.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"canonical_id", "created_at", "external_id", "origin"}));
        EXPECT_EQ(u["canonical_id"], "w1");
    }
    EXPECT_EQ(listed.json["users"][0]["origin"], "email");

    EXPECT_EQ(call(verb::post, "/v1/users/nobody-knows/unlink").body, R"({"unlinked":0})");
    EXPECT_EQ(call(verb::post, "/v1/users/tg:1/unlink").body, R"({"unlinked":3})");
    const auto after = get("/v1/users");
    for (const auto& u : after.json["users"]) EXPECT_EQ(u["canonical_id"], u["external_id"]);
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"w1"})").status, 422);
}

TEST_F(UsersApi, LinkMovesTheCanonicalUsersState) {
    open_registry();
    open_state();
    auto hook = std::make_shared<RecordingHook>();
    corvane::testkit::run(state->kernel->hooks().register_hooks({{"rec", Json::object(), hook}}));
    resolve(corvane::Origin::Web, "s");
    resolve(corvane::Origin::Web, "m");
    // The merged user is known under a second identity; its data are stored under its canonical id.
    resolve(corvane::Origin::Telegram, "tg:m");
    ASSERT_EQ(registry->merge_users("m", "tg:m").value(), 1u);
    put("m", "a", 1);
    put("m", "b", 2);
    put("s", "b", 20);

    // A link by an external id moves the canonical user's data.
    auto r = post("/v1/users/link", R"({"survivor":"s","merged":"tg:m"})");
    EXPECT_EQ(r.body, R"({"merged":2})");
    EXPECT_EQ(scope("s"), (std::map<std::string, Json>{{"a", 1}, {"b", 20}}));
    EXPECT_TRUE(scope("m").empty());
    EXPECT_EQ(hook->merges, (std::vector<std::pair<std::string, std::string>>{{"m", "s"}}));

    // No identity moved: no data either.
    put("x", "k", 1);
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"s","merged":"m"})").body, R"({"merged":0})");
    EXPECT_EQ(hook->merges.size(), 1u);
}

TEST_F(UsersApi, LinkMovesBudgetUsageWithoutAStateService) {
    open_registry();
    corvane::log::ScopedCapture logs;
    auto hook = std::make_shared<RecordingHook>();
    corvane::testkit::run(state->kernel->hooks().register_hooks({{"rec", Json::object(), hook}}));
    auto make_group = [&](const char* name, std::optional<corvane::Budget> per_user) {
        auto group = std::make_shared<corvane::BudgetGroup>(
            corvane::BudgetGroupId::new_random(), name,
            corvane::Budget::make(corvane::kU32Max, 100000, std::nullopt), std::move(per_user));
        state->kernel->budgets().register_group(group);
        return group;
    };
    auto users = make_group("users", corvane::Budget::make(corvane::kU32Max, 6000, std::nullopt));
    auto large = make_group("large", corvane::Budget::make(corvane::kU32Max, 6000, std::nullopt));
    auto shared = make_group("shared", std::nullopt);
    users->charge(std::string("s"), 200);
    users->charge(std::string("m"), 300);
    large->charge(std::string("s"), 1000000000);
    large->charge(std::string("m"), 4000000000u);
    shared->charge(std::string("m"), 50);
    resolve(corvane::Origin::Web, "s");
    resolve(corvane::Origin::Telegram, "m");

    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"s","merged":"m"})").body, R"({"merged":1})");
    auto spent = [](const corvane::BudgetGroup& group) {
        std::map<std::string, std::uint32_t> out;
        for (const auto& [user, budget] : group.user_budgets()) out[user] = budget.spent_total;
        return out;
    };
    EXPECT_EQ(spent(*users), (std::map<std::string, std::uint32_t>{{"s", 500}}));
    EXPECT_EQ(spent(*large), (std::map<std::string, std::uint32_t>{{"s", 4294967295u}}));
    EXPECT_TRUE(shared->user_budgets().empty());
    EXPECT_EQ(shared->budget().spent_total, 50u);
    EXPECT_EQ(hook->merges, (std::vector<std::pair<std::string, std::string>>{{"m", "s"}}));
    EXPECT_EQ(logs->count("state store user merge failed"), 0u);
}

TEST_F(UsersApi, MemoryAnswersTheFirstSnapshot) {
    auto hook = std::make_shared<RecordingHook>();
    corvane::testkit::run(state->kernel->hooks().register_hooks({{"rec", Json::object(), hook}}));
    auto r = get("/v1/memory/user%3Aa%20b");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"scope":"user:a b"})");
    auto none = get("/v1/memory/other");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"error":"no memory for this scope"})");
}

TEST_F(UsersApi, TheRealMemoryHookAnswersAndMergesWithALink) {
    corvane::config::MemoryConfig cfg;
    cfg.db_path = dir.file("logs/memory.db");
    auto memory = corvane::hooks::MemoryHook::open(cfg, "memory").value();
    corvane::testkit::run(state->kernel->hooks().register_hooks({{"memory", Json::object(), memory}}));

    // A scope never stored: empty parts, the scope echoed.
    auto empty = get("/v1/memory/nobody");
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, R"({"episodes":[],"facts":[],"scope":"nobody","summary":null})");

    open_registry();
    resolve(corvane::Origin::Web, "s");
    resolve(corvane::Origin::Telegram, "m");
    ASSERT_TRUE(memory->upsert_fact("m", "The user lives in Riga", 0.5));
    EXPECT_EQ(post("/v1/users/link", R"({"survivor":"s","merged":"m"})").body, R"({"merged":1})");
    auto moved = get("/v1/memory/s");
    ASSERT_EQ(moved.json["facts"].size(), 1u);
    EXPECT_EQ(moved.json["facts"][0]["content"], "The user lives in Riga");
    EXPECT_EQ(get("/v1/memory/m").json["facts"], Json::array());
}

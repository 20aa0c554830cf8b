// GET /v1/budgets: groups, per-user accounts and a page of processes with
// their tokens of the last hour, as the caller may see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/admin_handler_support.hpp"
#include "brenlow/admin/budgets.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"

using namespace brenlow;
using namespace brenlow::testkit;
using corvane::Json;

namespace {

// The handler under test, in the form that get() takes.
const server::ServedHandler<admin::Services> kBudgets = admin::list_budgets;

// The arguments are refill per second, bucket size and optional total: account(1, 100, 50) is
// listed as refill_per_sec 1, max_bucket 100 and max_total 50.
corvane::BudgetConfig account(std::uint32_t refill, std::uint32_t bucket, std::optional<std::uint32_t> total) {
    return corvane::BudgetConfig{refill, bucket, total};
}

// Collects one text field from each row in answer order, so callers can check sorting as well as
// content.
std::vector<std::string> names_of(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[key].get<std::string>());
    return out;
}

// Finds the first row whose `key` equals `value`. The result refers into `rows`, so the parsed
// body must stay alive while it is used. A missing row marks the test as failed without ending it,
// and the static null gives the reference something lasting to point to.
const Json& row_named(const Json& rows, const char* key, const std::string& value) {
    for (const auto& r : rows)
        if (r[key] == value) return r;
    static const Json none;
    ADD_FAILURE() << "no row " << value;
    return none;
}

// Fixture for the tests of the budget listing. The group ids are set by build_picture; a test that
// does not call it adds the groups and processes it needs itself.
struct BudgetsTest : AdminHandlerTest {
    corvane::BudgetGroupId pool, side, other, unused;

    // Templates: support (group "pool"), billing (group "unused").
    // Processes: support -> pool, support#2 -> side, support-old -> other, helper.
    void build_picture() {
        set_templates({{"support", "pool"}, {"billing", "unused"}, {"helper", std::nullopt}});
        // The group may spend 80 in total and each user 50. The charges of 30 and 50 below
        // therefore use up the group and u2, while u1 has 20 left.
        corvane::BudgetGroupConfig pool_config{"pool", 10, 1000, 80, account(1, 100, 50), std::nullopt};
        auto pool_group = corvane::BudgetGroup::from_config(pool_config);
        pool = kernel().budgets().register_group(pool_group);
        // Charging after registration works because the kernel and this handle share one group.
        // The kinds are prompt, completion and cached: 25 + 5 make up the 30 charged, and the 20
        // cached tokens are reported beside them, not added.
        pool_group->charge(std::string("u1"), 30, corvane::TokenKinds{25, 5, 20});
        pool_group->charge(std::string("u2"), 50, corvane::TokenKinds{40, 10, 0});
        side = kernel().budgets().create_group("side", corvane::Budget::make(1000, 600, 5000));
        other = kernel().budgets().create_group("other", corvane::Budget::unlimited());
        // Has an account per session where "pool" has one per user, so each of the two is seen
        // both set and null.
        corvane::BudgetGroupConfig unused_config{"unused", 1, 10, std::nullopt, std::nullopt, account(2, 20, 200)};
        unused = kernel().budgets().register_group(corvane::BudgetGroup::from_config(unused_config));
        // The second argument is what the process itself has spent. It orders the process rows and
        // does not enter the group's spent_total, which stays at the 80 charged above.
        add_process("support", 10, pool);
        add_process("support#2", 40, side);
        add_process("support-old", 5, other);
        add_process("helper", 7);
    }
};

TEST_F(BudgetsTest, NothingToShow) {
    corvane::log::ScopedCapture logs;
    auto res = get(kBudgets, "/v1/budgets");
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(std::string(res.headers[listener::http::field::content_type]), "application/json");
    // The whole body is compared, so empty lists, the window and the order of the keys are all
    // fixed here.
    EXPECT_EQ(res.body, R"({"groups":[],"processes":[],"window_secs":3600,"processes_total":0})");
    // This test opens no event database, and that alone must not cause a warning; a query that
    // fails does, as the last test shows.
    EXPECT_TRUE(logs->records().empty());
}

TEST_F(BudgetsTest, GroupsWithTheirAccountsUsersAndTemplates) {
    build_picture();
    const Json body = json_of(get(kBudgets, "/v1/budgets"));
    ASSERT_EQ(body["groups"].size(), 4u);

    const Json& p = row_named(body["groups"], "label", "pool");
    // Keys are gathered in the order of the answer, so an added, missing or moved key fails the
    // comparison.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "max_per_turn", "bucket_tokens", "bucket_capacity",
                                              "refill_per_sec", "spent_total", "max_total", "prompt_tokens",
                                              "completion_tokens", "cached_tokens", "exhausted", "processes",
                                              "rate_tokens_per_window", "per_user", "user_buckets",
                                              "user_spent_total", "users", "per_session", "since", "spending_kept"}));
    EXPECT_EQ(p["id"], "bg-" + pool.short_str());
    // "bg-" and eight characters of the short id.
    EXPECT_EQ(p["id"].get<std::string>().size(), 11u);
    EXPECT_EQ(p["spent_total"], 80);
    // The tokens by kind, beside those spent.
    EXPECT_EQ(p["prompt_tokens"], 65);
    EXPECT_EQ(p["completion_tokens"], 15);
    EXPECT_EQ(p["cached_tokens"], 20);
    EXPECT_EQ(p["max_total"], 80);
    EXPECT_EQ(p["exhausted"], true);  // spent equals the limit
    EXPECT_EQ(p["processes"], 1);
    EXPECT_EQ(p["per_user"].dump(), R"({"refill_per_sec":1,"max_bucket":100,"max_total":50})");
    EXPECT_TRUE(p["per_session"].is_null());
    EXPECT_EQ(p["user_buckets"], 2);
    EXPECT_EQ(p["user_spent_total"], 80);
    ASSERT_EQ(p["users"].size(), 2u);
    EXPECT_EQ(names_of(p["users"], "user_key"), (std::vector<std::string>{"u2", "u1"}));  // highest spent first
    // u2 has spent 50 of 50, u1 only 30 of 50; reaching the limit is enough to count as exhausted.
    EXPECT_EQ(p["users"][0]["exhausted"], true);
    EXPECT_EQ(p["users"][1]["exhausted"], false);
    EXPECT_EQ(p["users"][1]["bucket_capacity"], 100);
    EXPECT_EQ(p["users"][1]["max_total"], 50);

    const Json& o = row_named(body["groups"], "label", "other");
    EXPECT_TRUE(o["max_total"].is_null());
    EXPECT_EQ(o["exhausted"], false);
    // The largest 32-bit unsigned value stands for an unlimited bucket, whereas an unlimited total
    // is null.
    EXPECT_EQ(o["bucket_capacity"], 4294967295u);
    EXPECT_TRUE(o["per_user"].is_null());
    EXPECT_TRUE(o["users"].empty());
    EXPECT_EQ(o["user_buckets"], 0);
    EXPECT_EQ(o["user_spent_total"], 0);

    // A group that no process uses is still listed, with a count of 0.
    const Json& u = row_named(body["groups"], "label", "unused");
    EXPECT_EQ(u["processes"], 0);
    EXPECT_EQ(u["per_session"].dump(), R"({"refill_per_sec":2,"max_bucket":20,"max_total":200})");

    // Groups by spent_total, highest first.
    EXPECT_EQ(names_of(body["groups"], "label")[0], "pool");
}

TEST_F(BudgetsTest, ProcessRows) {
    build_picture();
    // The 600 appears twice in the row, as a bucket capacity of 600 and as a refill of 10 a
    // second; 500 is the limit per turn and 900 the total.
    auto limited = corvane::Budget::make(500, 600, 900);
    limited.prompt_tokens = 3;
    const auto pid = add_process("limited", 1, std::nullopt, limited);
    // Cost and tool calls are kept by the process's cost tracker and not by its budget, so they
    // are set on the process itself.
    kernel().with_process_mut(pid, [](corvane::Process& p) {
        p.cost_tracker.monetary_micros = 1234;
        p.cost_tracker.tool_call_count = 2;
    });
    const Json body = json_of(get(kBudgets, "/v1/budgets"));
    EXPECT_EQ(body["processes_total"], 5);
    const Json& row = row_named(body["processes"], "name", "limited");
    // bucket_tokens is copied from the answer, because the bucket refills with time and has no
    // exact value to expect. Its lower bound is checked separately below, and everything else must
    // match as text, key order included.
    EXPECT_EQ(row.dump(), Json({{"pid", pid.hyphenated()},
                                {"name", "limited"},
                                {"state", "ready"},
                                {"group", nullptr},
                                {"max_per_turn", 500},
                                {"bucket_tokens", row["bucket_tokens"]},
                                {"bucket_capacity", 600},
                                {"refill_per_sec", 10},
                                {"spent_total", 1},
                                {"max_total", 900},
                                {"prompt_tokens", 3},
                                {"completion_tokens", 0},
                                {"cached_tokens", 0},
                                {"cost_micros", 1234},
                                {"tool_calls", 2},
                                {"rate_tokens_per_window", 0}})
                              .dump());
    // The bucket is full, with a small allowance for floating-point rounding.
    EXPECT_GE(row["bucket_tokens"].get<double>(), 600.0 - 1e-6);
    EXPECT_EQ(row["pid"].get<std::string>().size(), 36u);
    const Json& helper = row_named(body["processes"], "name", "helper");
    EXPECT_EQ(helper["bucket_capacity"], 4294967295u);
    EXPECT_TRUE(helper["group"].is_null());
    EXPECT_EQ(row_named(body["processes"], "name", "support#2")["group"], "side");
}

// A caller without a principal sees everything. A restricted one sees processes named after an
// allowed template, either exactly or with a "#" suffix: "support" covers "support#2" but not
// "support-old". Template names are compared with their case, so "Support" matches nothing.
TEST_F(BudgetsTest, WhatARestrictedCallerSees) {
    build_picture();
    struct Case {
        std::optional<server::Principal> principal;
        std::vector<std::string> processes;  // in answer order
        // A set, because group order is not what this test checks; the processes are compared in
        // order.
        std::set<std::string> groups;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"support#2", "support", "helper", "support-old"}, {"pool", "side", "other", "unused"}},
        {restricted({}), {}, {}},
        // Its template's group, and the group that one of its processes uses.
        {restricted({"support"}), {"support#2", "support"}, {"pool", "side"}},
        // A template's group shows even when no process uses it.
        {restricted({"billing"}), {}, {"unused"}},
        {restricted({"missing"}), {}, {}},
        {restricted({"Support"}), {}, {}},
    };
    for (const auto& c : cases) {
        const Json body = json_of(get(kBudgets, "/v1/budgets", c.principal));
        EXPECT_EQ(names_of(body["processes"], "name"), c.processes);
        // The total counts only what the caller may see: 2 for "support", although four processes
        // exist.
        EXPECT_EQ(body["processes_total"], c.processes.size());
        auto groups = names_of(body["groups"], "label");
        EXPECT_EQ(std::set<std::string>(groups.begin(), groups.end()), c.groups);
    }
}

TEST_F(BudgetsTest, PagesTheProcessesByTheirSpendingStably) {
    const auto shared = kernel().budgets().create_group("shared", corvane::Budget::unlimited());
    // Three processes have spent 7, so the order within a tie matters. The spendings must come out
    // as 9, 7, 7, 7, 5, 1.
    const std::vector<std::uint32_t> spent = {5, 7, 7, 1, 9, 7};
    for (std::size_t i = 0; i < spent.size(); ++i) add_process("p" + std::to_string(i), spent[i], shared);
    // The order the answer must have: by spending, ties in the kernel's listing order.
    std::vector<std::string> order;
    for (const auto& pid : kernel().processes().keys()) order.push_back(pid.hyphenated());
    auto spent_of = [&](const std::string& pid) {
        return *kernel().processes().with_shared(*corvane::Pid::parse(pid), [](const corvane::Process& p) {
            return p.budget.spent_total;
        });
    };
    // The sort has to be stable, since ties keep the kernel's listing order; a plain sort could
    // swap the three sevens and expect a wrong page.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return spent_of(a) > spent_of(b); });
    // Cuts a page out of the full order with both ends clamped, so a start past the end gives an
    // empty page. slice(2, 3) takes positions 2 to 4, which starts the page in the middle of the
    // tie.
    auto slice = [&](std::size_t from, std::size_t n) {
        from = std::min(from, order.size());
        return std::vector<std::string>(order.begin() + from, order.begin() + std::min(order.size(), from + n));
    };
    struct Case {
        std::string query;
        std::vector<std::string> want;
    };
    // A limit that is zero, not a number or very large still returns all six rows here, and a
    // negative offset counts as 0. The last offset is the largest 64-bit value: it is valid, lies
    // past the end and must not wrap round.
    const std::vector<Case> cases = {
        {"", order},
        {"?limit=0", order},
        {"?limit=abc", order},
        {"?limit=5000", order},
        {"?limit=2", slice(0, 2)},
        {"?limit=3&offset=2", slice(2, 3)},
        {"?offset=-1&limit=1", slice(0, 1)},
        {"?offset=6", {}},
        {"?offset=99999999999999999999", order},  // not a 64-bit number: offset 0
        {"?offset=18446744073709551615", {}},
    };
    for (const auto& c : cases) {
        const Json body = json_of(get(kBudgets, "/v1/budgets" + c.query));
        EXPECT_EQ(names_of(body["processes"], "pid"), c.want) << c.query;
        EXPECT_EQ(body["processes_total"], 6) << c.query;
        // The group figures cover every process, whatever the page.
        EXPECT_EQ(body["groups"][0]["processes"], 6) << c.query;
    }
}

// Figures are gathered by label and not by id: both processes belong to the first group, yet each
// group of that name reports 2.
TEST_F(BudgetsTest, GroupsSharingANameShareTheirFigures) {
    const auto a = kernel().budgets().create_group("twin", corvane::Budget::unlimited());
    kernel().budgets().create_group("twin", corvane::Budget::unlimited());
    add_process("x", 1, a);
    add_process("y", 1, a);
    const Json body = json_of(get(kBudgets, "/v1/budgets"));
    ASSERT_EQ(body["groups"].size(), 2u);
    for (const auto& g : body["groups"]) EXPECT_EQ(g["processes"], 2);
}

TEST_F(BudgetsTest, TokensOfTheLastHourFromTheEventDatabase) {
    open_event_db();
    const auto g = kernel().budgets().create_group("g", corvane::Budget::unlimited());
    // Two pids with the same display form, as the event database stores them.
    const auto a = *corvane::Pid::parse("0a1b2c3d-0000-4000-8000-000000000001");
    const auto b = *corvane::Pid::parse("0a1b2c3d-0000-4000-8000-000000000002");
    add_process("a", 0, g, std::nullopt, a);
    add_process("b", 0, std::nullopt, std::nullopt, b);
    add_process("c", 0, g);
    const auto now = corvane::platform::utc_now();
    using std::chrono::minutes;
    // Only events of the last hour count: 300 + 200 = 500, while the 1000 from two hours ago are
    // left out.
    for (auto [tokens, ago] : {std::pair{300u, minutes(10)}, {200u, minutes(20)}, {1000u, minutes(120)}})
        state->event_db->record(corvane::events::BudgetConsumed{a, {}, {}, tokens, 0, 0, 0, 0, {}, now - ago});

    const Json body = json_of(get(kBudgets, "/v1/budgets"));
    EXPECT_EQ(row_named(body["processes"], "name", "a")["rate_tokens_per_window"], 500);
    // Nothing was recorded for b, but its display form is the same as that of a, so it gets the
    // same figure.
    EXPECT_EQ(row_named(body["processes"], "name", "b")["rate_tokens_per_window"], 500);
    EXPECT_EQ(row_named(body["processes"], "name", "c")["rate_tokens_per_window"], 0);
    // The group has a with 500 and c with 0. As b belongs to no group, the shared figure is not
    // counted twice.
    EXPECT_EQ(body["groups"][0]["rate_tokens_per_window"], 500);
    EXPECT_EQ(body["window_secs"], 3600);
}

TEST_F(BudgetsTest, AFailedRateQueryIsLoggedAndCountsNothing) {
    open_event_db();
    add_process("a", 3);
    // The database is opened first and broken afterwards, so the query is really tried and fails.
    break_event_db();
    corvane::log::ScopedCapture logs;
    auto res = get(kBudgets, "/v1/budgets");
    // A failed query costs only the rates: the answer is still 200 with the process listed at 0,
    // and one warning carries the error text.
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(json_of(res)["processes"][0]["rate_tokens_per_window"], 0);
    auto warned = logs->find("budget rate query failed");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(warned[0].target, "brenlow::server_budgets");
    EXPECT_FALSE(warned[0].field("error").value_or("").empty());
}

}  // namespace

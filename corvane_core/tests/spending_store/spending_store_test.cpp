// The spending store: what it is given is read back by the next open, one row
// per account, totals never taken back by a state queued behind a later one.
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/spending_store/spending_store.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using testkit::TempDir;

namespace {

template <class T>
T ok_value(Result<T> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return T{};
    return std::move(r.value());
}

SpendingRow row(SpendingScope scope, std::string group, std::string account, std::uint64_t spent, double level,
                std::int64_t at_ms) {
    SpendingRow r;
    r.scope = scope;
    r.group = std::move(group);
    r.account = std::move(account);
    r.state = SpentState{spent, spent / 2, spent - spent / 2, 1, level, at_ms};
    r.since_ms = 1000;
    return r;
}

// The rows of `table` in the closed store's file.
std::int64_t rows_in(const std::string& path, const std::string& table) {
    auto db = duckdb::open_database(path, duckdb::AccessMode::ReadOnly);
    if (!db.ok()) {
        ADD_FAILURE() << db.error();
        return -1;
    }
    auto conn = duckdb::Connection::open(db.value());
    if (!conn.ok()) {
        ADD_FAILURE() << conn.error();
        return -1;
    }
    return ok_value(conn->query_count("SELECT count(*) FROM " + table));
}

// The session's own state as the store reads it (none: a failure).
SpentState own_state(SpendingStore& store, const std::string& session_id) {
    const auto session = ok_value(store.session(session_id, false));
    EXPECT_TRUE(session.own) << session_id;
    return session.own ? session.own->state : SpentState{};
}

TEST(SpendingStore, WhatWasRecordedIsReadBackByTheNextOpen) {
    TempDir dir;
    const std::string path = dir.file("logs/spending.db");
    {
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        store->record(row(SpendingScope::Group, "shop", "", 10, 90.0, 5000));
        store->record(row(SpendingScope::Group, "shop", "", 30, 70.0, 6000));
        store->record(row(SpendingScope::User, "shop", "alice", 12, 8.0, 6000));
        store->record(row(SpendingScope::Session, "", "s-1", 30, 3.5, 6000));
        store->record(row(SpendingScope::SessionGroup, "session-s-1", "s-1", 30, 4.5, 6000));
        ASSERT_TRUE(store->flush());
        EXPECT_EQ(store->writer_stats().queued, 0u);
        // Queued behind a later state: the total stays.
        store->record(row(SpendingScope::Group, "shop", "", 20, 60.0, 7000));
        // Ends with the writer, which writes what is queued.
    }
    auto store = ok_value(SpendingStore::open(path));
    ASSERT_TRUE(store);
    const auto shop = store->group("shop");
    ASSERT_TRUE(shop.group);
    EXPECT_EQ(shop.group->state.spent_total, 30u);
    EXPECT_EQ(shop.group->state.bucket_tokens, 60.0);
    EXPECT_EQ(shop.group->state.at_ms, 7000);
    EXPECT_EQ(shop.group->since_ms, 1000);
    ASSERT_EQ(shop.users.size(), 1u);
    EXPECT_EQ(shop.users[0].account, "alice");
    EXPECT_EQ(shop.users[0].state.spent_total, 12u);
    EXPECT_EQ(shop.users[0].state.prompt_tokens, 6u);
    EXPECT_FALSE(store->group("other").group);

    const auto session = ok_value(store->session("s-1"));
    ASSERT_TRUE(session.own && session.group);
    EXPECT_EQ(session.own->state.spent_total, 30u);
    EXPECT_EQ(session.own->state.bucket_tokens, 3.5);
    EXPECT_EQ(session.group->group, "session-s-1");
    const auto unknown = ok_value(store->session("s-2"));
    EXPECT_FALSE(unknown.own || unknown.group);
    // A stored session is read from the file; a new one is told from memory,
    // and may be held once it is charged.
    EXPECT_TRUE(store->may_hold_session("s-1"));
    EXPECT_FALSE(store->may_hold_session("s-2"));
    store->record(row(SpendingScope::Session, "", "s-2", 5, 1.0, 8000));
    EXPECT_TRUE(store->may_hold_session("s-2"));
}

// A round of a few accounts and a round of many are written by different
// statements: both keep the same rows, new accounts and those already
// stored, totals that only grow included.
TEST(SpendingStore, FewAndManyAccountsInARoundAreKeptAlike) {
    for (const std::size_t accounts : {std::size_t{3}, std::size_t{40}}) {
        SCOPED_TRACE(accounts);
        TempDir dir;
        const std::string path = dir.file("logs/spending.db");
        // A round's statements take values of the types DuckDB settled for
        // their parameters.
        const std::size_t bound_again = duckdb::statements_bound_again();
        {
            auto store = ok_value(SpendingStore::open(path));
            ASSERT_TRUE(store);
            for (int round = 0; round < 2; ++round) {
                for (std::size_t i = 0; i < accounts; ++i) {
                    const std::string n = std::to_string(i);
                    // The second round brings a lower total: it is not taken back.
                    const std::uint64_t spent = round == 0 ? 100 + i : 50;
                    store->record(row(SpendingScope::User, "shop", "user-" + n, spent, 1.25 + round, 6000 + round));
                    store->record(row(SpendingScope::Session, "", "s-" + n, spent, 2.5 + round, 6000 + round));
                }
                ASSERT_TRUE(store->flush());
            }
        }
        EXPECT_EQ(duckdb::statements_bound_again(), bound_again);
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        const auto shop = store->group("shop");
        ASSERT_EQ(shop.users.size(), accounts);
        for (const auto& user : shop.users) {
            const std::uint64_t i = std::stoull(user.account.substr(5));
            EXPECT_EQ(user.state.spent_total, 100 + i);
            EXPECT_EQ(user.state.bucket_tokens, 2.25);
            EXPECT_EQ(user.state.at_ms, 6001);
            EXPECT_EQ(user.since_ms, 1000);
        }
        for (std::size_t i = 0; i < accounts; ++i) {
            const auto session = ok_value(store->session("s-" + std::to_string(i), false));
            ASSERT_TRUE(session.own);
            EXPECT_EQ(session.own->state.spent_total, 100 + i);
            EXPECT_EQ(session.own->state.bucket_tokens, 3.5);
            EXPECT_EQ(session.own->state.cached_tokens, 1u);
        }
    }
}

// Small rounds wait in the log until it has grown (or the next open): what
// is read meanwhile is the latest state, and a large round after them, or a
// small one after a large, keeps its state over the older ones.
TEST(SpendingStore, SmallRoundsAreReadFromTheLogAndKeptByItsFold) {
    TempDir dir;
    const std::string path = dir.file("logs/spending.db");
    {
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        store->record(row(SpendingScope::Group, "shop", "", 10, 90.0, 5000));
        store->record(row(SpendingScope::Session, "", "s-1", 10, 9.0, 5000));
        ASSERT_TRUE(store->flush());
        store->record(row(SpendingScope::Session, "", "s-1", 25, 7.5, 6000));
        ASSERT_TRUE(store->flush());
        // A lower total queued behind: the total stays, the level is the later one.
        store->record(row(SpendingScope::Session, "", "s-1", 20, 6.0, 7000));
        ASSERT_TRUE(store->flush());
        const auto session = ok_value(store->session("s-1", false));
        ASSERT_TRUE(session.own);
        EXPECT_EQ(session.own->since_ms, 1000);
        const SpentState s1 = own_state(*store, "s-1");
        EXPECT_EQ(s1.spent_total, 25u);
        EXPECT_EQ(s1.bucket_tokens, 6.0);
        EXPECT_EQ(s1.at_ms, 7000);
    }
    EXPECT_EQ(rows_in(path, "spending_log"), 4);
    EXPECT_EQ(rows_in(path, "session_spending"), 0);
    {
        // The open folds the log into the tables.
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        const auto shop = store->group("shop");
        ASSERT_TRUE(shop.group);
        EXPECT_EQ(shop.group->state.spent_total, 10u);
        EXPECT_EQ(shop.group->state.bucket_tokens, 90.0);
        EXPECT_TRUE(store->may_hold_session("s-1"));
        // Small rounds after it, then a large round with a lower total and a
        // later level for the group: the group's row takes the large round's level.
        store->record(row(SpendingScope::Group, "shop", "", 40, 50.0, 8000));
        ASSERT_TRUE(store->flush());
        for (int i = 0; i < 30; ++i)
            store->record(row(SpendingScope::User, "shop", "user-" + std::to_string(i), 1, 1.0, 8000));
        store->record(row(SpendingScope::Group, "shop", "", 35, 45.0, 9000));
        ASSERT_TRUE(store->flush());
        // A small round after the large one is newer than the tables.
        store->record(row(SpendingScope::Session, "", "s-1", 30, 2.0, 9500));
        ASSERT_TRUE(store->flush());
        const SpentState s1 = own_state(*store, "s-1");
        EXPECT_EQ(s1.spent_total, 30u);
        EXPECT_EQ(s1.bucket_tokens, 2.0);
    }
    EXPECT_EQ(rows_in(path, "spending_log"), 1);
    {
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        const auto shop = store->group("shop");
        ASSERT_TRUE(shop.group);
        EXPECT_EQ(shop.group->state.spent_total, 40u);
        EXPECT_EQ(shop.group->state.bucket_tokens, 45.0);
        EXPECT_EQ(shop.group->state.at_ms, 9000);
        EXPECT_EQ(shop.users.size(), 30u);
        const SpentState s1 = own_state(*store, "s-1");
        EXPECT_EQ(s1.spent_total, 30u);
        EXPECT_EQ(s1.bucket_tokens, 2.0);
        EXPECT_EQ(s1.at_ms, 9500);
    }
    EXPECT_EQ(rows_in(path, "spending_log"), 0);
    EXPECT_EQ(rows_in(path, "session_spending"), 1);
}

// The log of a long run of small rounds goes into the tables while it runs.
TEST(SpendingStore, TheLogIsFoldedOnceItHasGrown) {
    TempDir dir;
    const std::string path = dir.file("logs/spending.db");
    constexpr int kRounds = 400;
    {
        auto store = ok_value(SpendingStore::open(path));
        ASSERT_TRUE(store);
        for (int i = 1; i <= kRounds; ++i) {
            store->record(row(SpendingScope::Group, "shop", "", i, 100.0 - i / 10.0, 5000 + i));
            store->record(row(SpendingScope::User, "shop", "alice", i, 1.0, 5000 + i));
            store->record(row(SpendingScope::Session, "", "s-" + std::to_string(i % 7), i, 2.0, 5000 + i));
            ASSERT_TRUE(store->flush());
        }
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(own_state(*store, "s-" + std::to_string(k)).spent_total,
                      static_cast<std::uint64_t>(kRounds - (kRounds - k) % 7));
    }
    // 1200 rows were logged; at most the last fold's worth is left.
    EXPECT_LT(rows_in(path, "spending_log"), 1024);
    EXPECT_EQ(rows_in(path, "session_spending"), 7);
    auto store = ok_value(SpendingStore::open(path));
    ASSERT_TRUE(store);
    const auto shop = store->group("shop");
    ASSERT_TRUE(shop.group);
    EXPECT_EQ(shop.group->state.spent_total, static_cast<std::uint64_t>(kRounds));
    EXPECT_EQ(shop.group->state.bucket_tokens, 60.0);
    EXPECT_EQ(shop.group->state.at_ms, 5000 + kRounds);
}

}  // namespace

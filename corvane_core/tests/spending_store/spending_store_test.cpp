// The spending store: what it is given is read back by the next open, one row
// per account, totals never taken back by a state queued behind a later one.
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"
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

}  // namespace

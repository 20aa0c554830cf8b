/*
 * Exercises ShardedMap from one thread, covering its awaitable check, shard count, insertion,
 * lookup, in-place callbacks and bulk visitors, and then from four threads at once. Each test
 * builds its own map, so nothing passes from one test to the next. Inside a test the order of
 * calls matters, because later checks read what earlier calls left behind. Visiting order is not
 * part of the contract tested here, so key and entry lists are sorted before their ends are
 * compared.
 */
#include <corvane/async/sharded_map.hpp>

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using corvane::async::ShardedMap;

namespace {

// Compile-time guard: callbacks returning an awaitable are rejected.
static_assert(corvane::async::detail::is_awaitable_v<boost::asio::awaitable<int>>);
// A const reference has to match as well, so the trait must look through const and reference
// qualifiers.
static_assert(corvane::async::detail::is_awaitable_v<const boost::asio::awaitable<void>&>);
// Plain values and optionals must not match, or ordinary callbacks like those below would be
// refused too.
static_assert(!corvane::async::detail::is_awaitable_v<int>);
static_assert(!corvane::async::detail::is_awaitable_v<std::optional<int>>);

TEST(ShardedMap, ShardCountIsRoundedUpToAPowerOfTwo) {
    struct Case {
        std::size_t requested;
        std::size_t expected;
    };
    // Zero is raised to one shard, an exact power such as 16 stays, and 17 goes up to 32.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{16, 16}, Case{17, 32}}) {
        ShardedMap<int, int> map(c.requested);
        EXPECT_EQ(map.shard_count(), c.expected) << c.requested;
    }
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((ShardedMap<int, int>().shard_count()), 16u);
}

TEST(ShardedMap, InsertGetRemove) {
    // With one shard both keys must share it, with more they may part; the results have to be the
    // same.
    for (std::size_t shards : {1u, 4u, 16u}) {
        SCOPED_TRACE(shards);
        ShardedMap<std::string, int> map(shards);
        EXPECT_EQ(map.insert("a", 1), std::nullopt);
        // An insert over an existing key hands back the value it displaced, while try_insert
        // leaves the old value alone: the get below still finds 2, not 3.
        EXPECT_EQ(map.insert("a", 2), 1);
        EXPECT_FALSE(map.try_insert("a", 3));
        EXPECT_TRUE(map.try_insert("b", 4));
        EXPECT_EQ(map.get("a"), 2);
        EXPECT_EQ(map.get("b"), 4);
        EXPECT_EQ(map.get("zz"), std::nullopt);
        EXPECT_TRUE(map.contains("a"));
        EXPECT_FALSE(map.contains("zz"));
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(map.remove("a"), 2);
        EXPECT_EQ(map.remove("a"), std::nullopt);
        EXPECT_EQ(map.size(), 1u);
        map.clear();
        EXPECT_TRUE(map.empty());
    }
}

TEST(ShardedMap, MoveOnlyValues) {
    ShardedMap<int, std::unique_ptr<int>> map;
    map.insert(1, std::make_unique<int>(10));
    auto old = map.insert(1, std::make_unique<int>(11));
    // Both the optional and the pointer inside it are checked, since the next line dereferences
    // both.
    ASSERT_TRUE(old && *old);
    EXPECT_EQ(**old, 10);
    // Reading through the callback leaves the pointer in the map, so the remove below can still
    // hand it over.
    EXPECT_EQ(map.with_shared(1, [](const std::unique_ptr<int>& p) { return *p; }), 11);
    auto removed = map.remove(1);
    ASSERT_TRUE(removed && *removed);
    EXPECT_EQ(**removed, 11);
}

TEST(ShardedMap, WithRunsOnlyWhenPresent) {
    ShardedMap<int, std::vector<int>> map;
    map.insert(1, {1});

    // For a callback that returns nothing, the result says whether the key was present; for one
    // that returns a value, it is an optional, empty when the key is missing.
    EXPECT_TRUE(map.with(1, [](std::vector<int>& v) { v.push_back(2); }));
    EXPECT_FALSE(map.with(2, [](std::vector<int>& v) { v.push_back(2); }));

    std::optional<std::size_t> n = map.with(1, [](std::vector<int>& v) { return v.size(); });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(map.with(2, [](std::vector<int>& v) { return v.size(); }), std::nullopt);

    EXPECT_EQ(map.with_shared(1, [](const std::vector<int>& v) { return v.back(); }), 2);
    bool called = false;
    EXPECT_FALSE(map.with_shared(3, [&](const std::vector<int>&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(ShardedMap, GetOrInsertWith) {
    ShardedMap<std::string, int> map;
    int made = 0;
    auto make = [&] {
        ++made;
        return 100;
    };
    // The first call makes 100 and then also runs the update on it, giving 101; the second finds
    // the key, skips the factory and gives 102.
    EXPECT_EQ(map.get_or_insert_with("k", make, [](int& v) { return ++v; }), 101);
    EXPECT_EQ(map.get_or_insert_with("k", make, [](int& v) { return ++v; }), 102);
    EXPECT_EQ(made, 1);
    map.get_or_insert_with("j", make, [](int&) {});
    EXPECT_EQ(made, 2);
    EXPECT_EQ(map.get("j"), 100);
}

TEST(ShardedMap, VisitorsRetainAndRemoveIf) {
    ShardedMap<int, int> map(4);
    for (int i = 0; i < 100; ++i) {
        map.insert(i, i * 10);
    }
    long sum = 0;
    map.for_each([&](const int& k, const int& v) {
        EXPECT_EQ(v, k * 10);
        sum += v;
    });
    // Ten times the sum of 0 to 99, that is 10 * 4950.
    EXPECT_EQ(sum, 49500);

    map.for_each_mut([](const int&, int& v) { v += 1; });
    EXPECT_EQ(map.get(5), 51);

    auto keys = map.keys();
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys.front(), 0);
    EXPECT_EQ(keys.back(), 99);

    // The two predicates have opposite senses: retain keeps the entries that answer true,
    // remove_if takes them out and returns them.
    map.retain([](const int& k, int&) { return k % 2 == 0; });
    EXPECT_EQ(map.size(), 50u);
    EXPECT_FALSE(map.contains(3));

    auto removed = map.remove_if([](const int& k, int&) { return k >= 90; });
    std::sort(removed.begin(), removed.end());
    // Of the 50 even keys left, 90, 92, 94, 96 and 98 match; 98 carries 981, which is 98 * 10 plus
    // the 1 added by for_each_mut.
    ASSERT_EQ(removed.size(), 5u);
    EXPECT_EQ(removed.front(), (std::pair<int, int>{90, 901}));
    EXPECT_EQ(removed.back(), (std::pair<int, int>{98, 981}));
    EXPECT_EQ(map.size(), 45u);
}

TEST(ShardedMap, PointerKeysSpreadAcrossShards) {
    // Aligned pointers have zero low bits; the shard index must still vary.
    ShardedMap<const void*, int> map(16);
    // The objects stay alive for the whole test, so that no address is reused and every key is
    // distinct.
    std::vector<std::unique_ptr<std::max_align_t>> objects;
    for (int i = 0; i < 256; ++i) {
        objects.push_back(std::make_unique<std::max_align_t>());
        map.insert(objects.back().get(), i);
    }
    EXPECT_EQ(map.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(map.get(objects[static_cast<std::size_t>(i)].get()), i);
    }
}

TEST(ShardedMap, ConcurrentInsertRemoveStress) {
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 2000;
    ShardedMap<int, int> map;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run;
        // the rest is shared by reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            // Key ranges do not overlap: thread 1 has 2000 to 3999. An insert that finds an old
            // value is therefore an error.
            const int base = t * kKeysPerThread;
            for (int i = 0; i < kKeysPerThread; ++i) {
                if (map.insert(base + i, i).has_value()) {
                    errors.fetch_add(1);
                }
                // Shared counter key touched by everyone.
                map.get_or_insert_with(-1, [] { return 0; }, [](int& v) { ++v; });
                if (i % 2 == 1) {
                    if (map.remove(base + i) != i) {
                        errors.fetch_add(1);
                    }
                }
                if (i % 64 == 0) {
                    map.for_each([&](const int& k, const int& v) {
                        // Whatever thread wrote it, key 4001 must hold 4001 % 2000 = 1. The
                        // negative counter key does not follow this rule and is skipped.
                        if (k >= 0 && v != k % kKeysPerThread) {
                            errors.fetch_add(1);
                        }
                    });
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(errors.load(), 0);
    // The counter starts at 0 and is raised once per step, also by the call that creates it, so a
    // lost update would leave it below 8000.
    EXPECT_EQ(map.get(-1), kThreads * kKeysPerThread);
    // Odd keys were removed by their own threads, which leaves 4000 even keys plus the counter.
    EXPECT_EQ(map.size(), static_cast<std::size_t>(kThreads * kKeysPerThread / 2 + 1));
    auto evens = map.remove_if([](const int& k, int&) { return k >= 0; });
    EXPECT_EQ(evens.size(), static_cast<std::size_t>(kThreads * kKeysPerThread / 2));
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace

/*
 * Checks a set that is fed 64-bit hashes in bulk or keys as text. Both ways in must agree, because
 * may_hold asks by text however the key arrived. The size counts distinct keys, so repeats must
 * not raise it.
 */
#include "corvane/util/key_hashes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvane::util {
namespace {

TEST(KeyHashes, AnswersForTheKeysItWasGivenAndNoOthers) {
    KeyHashes keys;
    EXPECT_FALSE(keys.may_hold("session:a"));
    keys.add("session:a");
    keys.add_all({KeyHashes::hash("session:b"), KeyHashes::hash("session:c"), KeyHashes::hash("session:b")});
    for (std::string_view k : {"session:a", "session:b", "session:c"}) EXPECT_TRUE(keys.may_hold(k)) << k;
    for (std::string_view k : {"session:d", "", "session:A"}) EXPECT_FALSE(keys.may_hold(k)) << k;
    // One key from add plus two from add_all: the second "session:b" in the bulk list adds
    // nothing.
    EXPECT_EQ(keys.size(), 3u);
}

TEST(KeyHashes, KeepsEveryKeyThroughItsMerges) {
    KeyHashes keys;
    std::vector<std::uint64_t> loaded;
    for (int i = 0; i < 50000; ++i) loaded.push_back(KeyHashes::hash("old-" + std::to_string(i)));
    // Keys added before the bulk read that holds some of them as well.
    for (int i = 0; i < 10000; ++i) keys.add("old-" + std::to_string(i * 5));
    keys.add_all(std::move(loaded));
    for (int i = 0; i < 20000; ++i) keys.add("new-" + std::to_string(i));  // past several merges
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(keys.may_hold("old-" + std::to_string(i))) << i;
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(keys.may_hold("new-" + std::to_string(i))) << i;
    // The 10,000 early keys are multiples of 5 below 50,000, so the bulk list holds them all:
    // 50,000 old and 20,000 new remain.
    EXPECT_EQ(keys.size(), 70000u);
    int strays = 0;
    for (int i = 0; i < 20000; ++i) strays += keys.may_hold("never-" + std::to_string(i));
    EXPECT_EQ(strays, 0);
}

TEST(KeyHashes, AddsFromSeveralThreadsAtOnce) {
    KeyHashes keys;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&keys, t] {
            for (int i = 0; i < 10000; ++i) keys.add(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    // The thread number starts each key, so no two threads add the same one and a lost update
    // would show as a smaller count.
    EXPECT_EQ(keys.size(), 40000u);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10000; i += 97) EXPECT_TRUE(keys.may_hold(std::to_string(t) + ":" + std::to_string(i)));
}

}  // namespace
}  // namespace corvane::util

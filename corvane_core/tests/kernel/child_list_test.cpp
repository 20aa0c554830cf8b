// The children of a process: each once, in the order they were added, and a
// list that shrinks again when they go.
#include "corvane/kernel/child_list.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace corvane;

namespace {

std::vector<Pid> pids(std::size_t n) {
    std::vector<Pid> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Pid::new_random());
    return out;
}

}  // namespace

TEST(ChildList, KeepsTheOrderOfAddingAndEachChildOnce) {
    const auto p = pids(4);
    ChildList list;
    EXPECT_TRUE(list.empty());
    for (const auto& pid : p) EXPECT_TRUE(list.add(pid));
    EXPECT_FALSE(list.add(p[1])) << "a child is listed once";
    EXPECT_EQ(list, p);
    EXPECT_EQ(list.back(), p[3]);

    EXPECT_TRUE(list.remove(p[1]));
    EXPECT_FALSE(list.remove(p[1]));
    EXPECT_FALSE(list.contains(p[1]));
    EXPECT_EQ(list, (std::vector<Pid>{p[0], p[2], p[3]}));
    EXPECT_TRUE(list.remove(p[3]));
    EXPECT_EQ(list.back(), p[2]) << "the last one left";
    EXPECT_TRUE(list.add(p[1]));
    EXPECT_EQ(list.to_vector(), (std::vector<Pid>{p[0], p[2], p[1]})) << "added again: at the end";
    EXPECT_EQ(list.size(), 3u);

    ChildList copy = list;
    EXPECT_EQ(copy, list);
    copy.remove(p[0]);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FALSE(copy == list);
}

// A parent that lives for the server's life while children come and go
// (sessions forked from it) holds room for the ones alive only.
TEST(ChildList, RoomFollowsTheChildrenStillThere) {
    const auto p = pids(5000);
    ChildList list;
    for (const auto& pid : p) list.add(pid);
    ASSERT_EQ(list.footprint(), 5000u);
    // All but every hundredth go, oldest first.
    std::vector<Pid> staying;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i % 100 == 0) {
            staying.push_back(p[i]);
            continue;
        }
        ASSERT_TRUE(list.remove(p[i]));
        EXPECT_LE(list.footprint(), 2 * list.size() + 17) << "after " << i;
    }
    EXPECT_EQ(list, staying);
    for (const auto& pid : staying) EXPECT_TRUE(list.contains(pid));
    for (const auto& pid : staying) list.remove(pid);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.footprint(), 0u);
    EXPECT_TRUE(list.begin() == list.end());
}

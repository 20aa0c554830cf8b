// The process table's indexes follow every change made through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "corvane/kernel/process_table.hpp"
#include "corvane/platform/clock.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// The group is set before insert, so the table has to index it while inserting; none of the later
// changes made through the table would do that for the starting counts.
Pid add(ProcessTable& table, const std::string& name, std::optional<BudgetGroupId> group = std::nullopt) {
    SpawnSpec spec;
    spec.name = name;
    Process p = Process::create(std::move(spec));
    p.mark_ready();
    p.budget_group = group;
    // The pid is copied out first because p is moved into the table on the next line.
    const Pid pid = p.pid;
    table.insert(std::move(p));
    return pid;
}

// The change goes through table.with so that the table can update its indexes afterwards. A failed
// ASSERT_TRUE leaves only this helper, and the calling test carries on.
void set_state(ProcessTable& table, const Pid& pid, ProcessState state) {
    ASSERT_TRUE(table.with(pid, [&](Process& p) { p.state = state; }));
}

}  // namespace

TEST(ProcessTable, LiveMembersFollowStateAndGroupChanges) {
    ProcessTable table;
    const BudgetGroupId g1 = BudgetGroupId::new_random(), g2 = BudgetGroupId::new_random();
    const Pid a = add(table, "a", g1);
    const Pid b = add(table, "b", g1);
    const Pid c = add(table, "c");
    EXPECT_EQ(table.live_members(g1), 2u);

    // g1 and g2 are the live member counts expected after the change has run.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::size_t g1, g2;
    };
    // The steps build on each other, so their order matters. Group g1 starts with a and b; a
    // leaves, c joins, and the end of b brings it to 1. Moving a to g1 while it is terminated
    // alters no count, yet the group is kept: when a is ready again, g1 counts c and a, giving 2.
    const Step steps[] = {
        {"a joins another group", [&] { table.with(a, [&](Process& p) { p.budget_group = g2; }); }, 1, 1},
        {"c joins", [&] { table.with(c, [&](Process& p) { p.budget_group = g1; }); }, 2, 1},
        {"b blocked stays a member", [&] { set_state(table, b, ProcessState::blocked("x")); }, 2, 1},
        {"b terminates", [&] { set_state(table, b, ProcessState::terminated(9)); }, 1, 1},
        {"b terminated again (other code)", [&] { set_state(table, b, ProcessState::terminated(0)); }, 1, 1},
        {"a terminates", [&] { set_state(table, a, ProcessState::terminated(0)); }, 1, 0},
        {"a moved while terminated", [&] { table.with(a, [&](Process& p) { p.budget_group = g1; }); }, 1, 0},
        {"a made ready again", [&] { set_state(table, a, ProcessState::ready()); }, 2, 0},
        {"a leaves every group", [&] { table.with(a, [&](Process& p) { p.budget_group.reset(); }); }, 1, 0},
        {"a read-only access changes nothing", [&] { table.with_shared(a, [](const Process&) {}); }, 1, 0},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(table.live_members(g1), step.g1) << step.what;
        EXPECT_EQ(table.live_members(g2), step.g2) << step.what;
    }
    EXPECT_EQ(table.terminated_count(), 1u);  // b
    // Because c still lives in g1, the first callback must not run. The second call then returns 1
    // only if ran was still 0, so it checks both.
    int ran = 0;
    EXPECT_FALSE(table.if_no_live_members(g1, [&] { return ++ran; }));
    EXPECT_EQ(table.if_no_live_members(g2, [&] { return ++ran; }), 1);
}

TEST(ProcessTable, NameAndIdIndexesAndCreationOrder) {
    ProcessTable table;
    const Pid first = add(table, "worker");
    const Pid other = add(table, "other");
    const Pid second = add(table, "worker");
    EXPECT_EQ(table.keys(), (std::vector<Pid>{first, other, second}));
    EXPECT_EQ(table.named("worker"), (std::vector<Pid>{first, second}));
    EXPECT_TRUE(table.named("Worker").empty());

    // Renaming inside with must move the pid from the old name's entry to the new one.
    table.with(first, [](Process& p) { p.name = "renamed"; });
    EXPECT_EQ(table.named("worker"), std::vector<Pid>{second});
    EXPECT_EQ(table.named("renamed"), std::vector<Pid>{first});

    const std::string id = other.hyphenated();
    // The lengths fall on the borders of the hyphenated form: 8 is the first group, 9 adds its
    // hyphen, 13 ends the second group and 36 is the whole id.
    for (std::size_t len : {1u, 8u, 9u, 13u, 36u}) {
        auto found = table.with_id_prefix(id.substr(0, len));
        // Another id may share a short prefix by chance, so the test looks for the pid among the
        // results instead of expecting it alone.
        EXPECT_NE(std::find(found.begin(), found.end(), other), found.end()) << len;
        for (const Pid& pid : found) EXPECT_TRUE(pid.hyphenated().starts_with(id.substr(0, len))) << len;
    }
    std::string upper = id.substr(0, 8);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A prefix made of digits only is the same in upper case and would match, so the check is
    // skipped then.
    if (upper != id.substr(0, 8)) {
        EXPECT_TRUE(table.with_id_prefix(upper).empty());
    }
    // One character more than a full id can match nothing, and x in the next check is no hex
    // digit.
    EXPECT_TRUE(table.with_id_prefix(id + "0").empty());
    EXPECT_TRUE(table.with_id_prefix(id.substr(0, 8) + "x").empty());
    EXPECT_EQ(table.size(), 3u);
}

TEST(ProcessTable, EndingsComeDueByRetentionAndCap) {
    // Time moves only through advance, so a ends 10 s before b and c, and now is exactly the
    // moment at which b and c ended.
    platform::ScopedManualClock clock;
    ProcessTable table;
    const Pid a = add(table, "a"), b = add(table, "b"), c = add(table, "c");
    set_state(table, a, ProcessState::terminated(9));
    clock.clock().advance(10s);
    set_state(table, b, ProcessState::terminated(9));
    set_state(table, c, ProcessState::terminated(9));
    const auto now = platform::mono_now();

    // Nothing is due within the retention and the cap.
    EXPECT_TRUE(table.take_due(now, 60s, 10, true).empty());
    // Retention: a ended 10 s ago.
    auto due = table.take_due(now, 10s, 10, true);
    // The age of a equals the retention of 10 s, so the limit is inclusive; b and c have age 0.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].pid, a);
    // Cap: of b and c (and a, still counted) one is beyond a cap of 2, the oldest.
    table.defer(due);
    due = table.take_due(now, 60s, 2, true);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].pid, a) << "the deferred ending is the oldest";
    EXPECT_EQ(table.evict(due[0], 0), ProcessTable::Eviction::Removed);
    EXPECT_FALSE(table.contains(a));
    EXPECT_EQ(table.terminated_count(), 2u);
    EXPECT_EQ(table.keys(), (std::vector<Pid>{b, c}));

    // An ending made stale by a revival is gone; the new ending counts.
    due = table.take_due(now, 0s, 10, true);
    // With a retention of 0 s both remaining endings are due at once, b before c.
    ASSERT_EQ(due.size(), 2u);
    set_state(table, b, ProcessState::ready());
    EXPECT_FALSE(table.still_ended(due[0]));
    EXPECT_EQ(table.evict(due[0], 0), ProcessTable::Eviction::Gone);
    // The clock has not moved, so the new ending of b falls at the same time as the old one, and
    // the two must still be told apart.
    set_state(table, b, ProcessState::terminated(0));
    EXPECT_EQ(table.evict(due[0], 0), ProcessTable::Eviction::Gone) << "the older ending of b is stale";
    EXPECT_EQ(table.evict(due[1], 1), ProcessTable::Eviction::Kept) << "c has no child, not one";
    // The second argument is the child count the process must have. The Kept result above left
    // this ending usable, so the matching count 0 now removes c.
    EXPECT_EQ(table.evict(due[1], 0), ProcessTable::Eviction::Removed);
    due = table.take_due(platform::mono_now(), 0s, 10, true);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].pid, b);
    EXPECT_TRUE(table.still_ended(due[0]));
}

TEST(ProcessTable, HeldProcessesStayAndCopiesShareTheHold) {
    ProcessTable table;
    const Pid a = add(table, "a");
    set_state(table, a, ProcessState::terminated(9));
    auto due = table.take_due(platform::mono_now(), 0s, 10, true);
    ASSERT_EQ(due.size(), 1u);
    {
        ProcessHold hold = table.hold(a);
        EXPECT_TRUE(hold.held());
        EXPECT_EQ(hold.pid(), a);
        ProcessHold copy = hold;
        // Dropping the original must not release a, because the copy still holds it.
        hold = ProcessHold();
        EXPECT_TRUE(table.held(a));
        EXPECT_EQ(table.evict(due[0], 0), ProcessTable::Eviction::Kept);
    }
    EXPECT_FALSE(table.held(a));
    // The copy went out of scope, which released the hold; the ending taken before the hold is
    // still valid for evict.
    EXPECT_EQ(table.evict(due[0], 0), ProcessTable::Eviction::Removed);
    // Holding a removed process gives an object that remembers the pid but holds nothing, and the
    // table records no hold for it.
    ProcessHold late = table.hold(a);
    EXPECT_FALSE(late.held());
    EXPECT_EQ(late.pid(), a);
    EXPECT_FALSE(table.held(a));
}

/*
 * Checks how tokens are accounted for at three levels: a process, a user within a group, and the
 * group itself. Each account joins a running total, which may have a cap, with a bucket that
 * refills over time. The gate and the budget check read these accounts to let a process go on or
 * refuse it, and charges write to them; the user is found through the session bound to the
 * process. Time comes from a manual clock, so levels change only by what a test takes or by how
 * far it moves the clock, and exact figures can be compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;

TEST(Budget, Constructors) {
    platform::ScopedManualClock clock;
    Budget b = Budget::make(4000, 50000, 200000);
    EXPECT_EQ(b.bucket.capacity, 50000u);
    EXPECT_EQ(b.bucket.tokens, 50000.0);
    // make() derives the refill from the capacity as a per-minute amount: 50000 / 60 = 833.3, cut
    // to 833 a second.
    EXPECT_EQ(b.bucket.refill_per_sec, 833u);
    EXPECT_EQ(b.max_per_turn, 4000u);
    EXPECT_EQ(b.max_total, 200000u);

    // 59 / 60 is cut to 0, so a capacity below 60 gives a bucket that does not refill.
    EXPECT_EQ(Budget::make(1, 59, std::nullopt).bucket.refill_per_sec, 0u);

    Budget u = Budget::unlimited();
    EXPECT_FALSE(u.max_total);
    EXPECT_EQ(u.max_per_turn, kU32Max);
    EXPECT_EQ(u.bucket.capacity, kU32Max);
    // The level is a double, which holds 2^32 - 1 exactly, so the largest capacity loses nothing.
    EXPECT_EQ(u.bucket.tokens, 4294967295.0);

    // The order here is refill per second, capacity, total, unlike make(), whose first argument is
    // the per-turn limit. The refill is taken as given, not derived, and as the configuration has
    // no per-turn limit the result gets the largest value.
    Budget c = Budget::from_config(BudgetConfig{10, 500, 900});
    EXPECT_EQ(c.bucket.capacity, 500u);
    EXPECT_EQ(c.bucket.tokens, 500.0);
    EXPECT_EQ(c.bucket.refill_per_sec, 10u);
    EXPECT_EQ(c.max_per_turn, kU32Max);
    EXPECT_EQ(c.max_total, 900u);
}

TEST(TokenBucket, LazyRefillArithmetic) {
    // Has to be in place before mono_now() stamps the bucket, or the elapsed time would mix two
    // clocks.
    platform::ScopedManualClock clock;
    // The fields are the time of the last refill, the level, the capacity and the refill per
    // second. After 1.5 s the level reads 10 + 1.5 * 20 = 40.
    TokenBucket b{platform::mono_now(), 10.0, 100, 20};
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(b.available(), 40.0);
    EXPECT_DOUBLE_EQ(b.tokens, 10.0);  // reading stores nothing

    b.consume(1000);  // larger than the level: empties, never negative
    EXPECT_EQ(b.tokens, 0.0);
    // 10 s at 20 a second would add 200 to the empty bucket, twice what it can hold.
    clock.advance(10s);
    EXPECT_DOUBLE_EQ(b.available(), 100.0);  // capped at capacity

    EXPECT_FALSE(b.try_take(101));
    EXPECT_DOUBLE_EQ(b.tokens, 100.0);  // the refill stays stored
    EXPECT_TRUE(b.try_take(60));
    EXPECT_DOUBLE_EQ(b.tokens, 40.0);
}

namespace {

struct KernelFixture : ::testing::Test {
    // Declared before the kernel, so it is in place when the kernel is made and outlives it.
    platform::ScopedManualClock clock;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();

    // Binds no session, so the process has no user id until bind_session() gives it one.
    Pid spawn(std::optional<Budget> budget = std::nullopt) {
        SpawnSpec spec;
        spec.name = "agent";
        spec.budget = std::move(budget);
        return testkit::run(kernel->spawn_process(std::move(spec))).value();
    }
    // The gate reaches a user's account through this session, so it must exist before a test
    // expects a refusal at user level.
    void bind_session(const Pid& pid, const std::string& id, std::optional<std::string> user) {
        kernel->sessions().insert(Session{id, "tpl", std::move(user), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
    }
    void set_budget(const Pid& pid, const Budget& b) {
        kernel->with_process_mut(pid, [&](Process& p) { p.budget = b; });
    }
};

// Puts a verdict into one string, so that a table can compare its kind, level and figures at once.
// The available level is fractional and prints with six decimals, as in "0.500000".
std::string gate_text(const BudgetGate& g) {
    if (auto* e = std::get_if<BudgetGate::Exhausted>(&g.v))
        return "exhausted:" + std::string(budget_level_name(e->level)) + ":" + std::to_string(e->spent_total) + "/" +
               std::to_string(e->max_total);
    if (auto* r = std::get_if<BudgetGate::RateLimited>(&g.v))
        return "rate_limited:" + std::to_string(r->capacity) + ":" + std::to_string(r->available);
    return "proceed";
}

}  // namespace

// A process's own bucket counts only once it is in a group: the same half token proceeds without a
// group and is refused within one. The refusal then names the process's capacity of 600, not the
// group's 100000. Its own total is looked at before the buckets.
TEST_F(KernelFixture, GateRuleOrder) {
    Budget spent_out = Budget::make(100, 600, 50);
    // Reaching the total is enough to be exhausted: 50 of 50 refuses, without going over it.
    spent_out.spent_total = 50;
    Budget empty_bucket = Budget::make(100, 600, std::nullopt);
    empty_bucket.bucket.tokens = 0.5;
    // Without a refill the level stays at half a token; make() had set 600 / 60 = 10 a second.
    empty_bucket.bucket.refill_per_sec = 0;
    Budget one_token = empty_bucket;
    // The gate asks for one whole token: 1.0 passes where 0.5 does not.
    one_token.bucket.tokens = 1.0;

    struct Case {
        const char* name;
        std::optional<Budget> own;
        bool in_group;
        // Null for no preparation. Setting it also gives the group its per-user layer below,
        // without which a charge would have no user account to fill.
        std::function<void(BudgetGroup&)> prepare_group;
        std::string expected;
    } cases[] = {
        {"own total reached", spent_out, true, nullptr, "exhausted:session:50/50"},
        {"no group, empty bucket", empty_bucket, false, nullptr, "proceed"},
        {"group, half a token", empty_bucket, true, nullptr, "rate_limited:600:0.500000"},
        {"group, exactly one token", one_token, true, nullptr, "proceed"},
        {"user total before group total", std::nullopt, true,
         [](BudgetGroup& g) { g.charge(std::string("u1"), 30); }, "exhausted:user:30/30"},
    };
    for (const auto& c : cases) {
        Pid pid = spawn(c.own);
        // The case name keeps the session ids apart. All cases share the user "u1", but each group
        // is new, so no spending carries over from one case to the next.
        bind_session(pid, std::string("s-") + c.name, std::string("u1"));
        if (c.in_group) {
            Budget group_total = Budget::make(kU32Max, 100000, 1000);
            Budget per_user = Budget::make(kU32Max, 100000, 30);
            auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), c.name, group_total,
                                                       c.prepare_group ? std::optional(per_user) : std::nullopt);
            if (c.prepare_group) c.prepare_group(*group);
            auto gid = kernel->budgets().register_group(group);
            // Keep the process's own budget: this group has no per-session template.
            ASSERT_TRUE(kernel->budgets().assign_group(pid, gid).ok());
        }
        EXPECT_EQ(gate_text(kernel->budgets().gate(pid)), c.expected) << c.name;
    }
    // The gate lets an unknown pid proceed, whereas check() refuses one, as CheckBudget shows.
    EXPECT_EQ(gate_text(kernel->budgets().gate(Pid::new_random())), "proceed");
}

TEST_F(KernelFixture, GateChecksGroupTotalThenBuckets) {
    Pid pid = spawn();
    auto gid = kernel->budgets().create_group("g", Budget::make(kU32Max, 1000, 100));
    ASSERT_TRUE(kernel->budgets().assign_group(pid, gid).ok());
    // The charge takes the total to its cap of 100 but leaves 900 in the bucket, so the refusal
    // can come from the total alone.
    kernel->budgets().group(gid)->charge(std::nullopt, 100);
    EXPECT_EQ(gate_text(kernel->budgets().gate(pid)), "exhausted:group:100/100");

    Pid other = spawn();
    auto gid2 = kernel->budgets().create_group("g2", Budget::make(kU32Max, 60, std::nullopt));
    ASSERT_TRUE(kernel->budgets().assign_group(other, gid2).ok());
    // A charge drains the bucket as well as adding to the total. This group has no total cap, so
    // the empty bucket of 60 is what refuses.
    kernel->budgets().group(gid2)->charge(std::nullopt, 60);
    EXPECT_EQ(gate_text(kernel->budgets().gate(other)), "rate_limited:60:0.000000");
    clock.advance(1s);  // refills 1 token per second
    EXPECT_EQ(gate_text(kernel->budgets().gate(other)), "proceed");
}

TEST_F(KernelFixture, AnonymousUsersShareOneEntry) {
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), "shared",
                                               Budget::make(kU32Max, 100000, std::nullopt),
                                               Budget::make(kU32Max, 100000, 10));
    // A charge without a user id goes to the account named "anonymous", where 4 + 6 make 10. A
    // real user with that id would share it.
    group->charge(std::nullopt, 4);
    group->charge(std::nullopt, 6);
    EXPECT_EQ(group->user_budget(std::nullopt)->spent_total, 10u);
    EXPECT_EQ(group->user_budget(std::string("anonymous"))->spent_total, 10u);
    // Asking for a user who was never charged gives an account with nothing spent, not an empty
    // result, because the group has a per-user template.
    EXPECT_EQ(group->user_budget(std::string("alice"))->spent_total, 0u);
    EXPECT_EQ(group->budget().spent_total, 10u);
}

namespace {

// Each user gets a bucket of 6000, which refills at 100 a second. There are no total caps, so sums
// in the merge tests are not held down by one.
std::shared_ptr<BudgetGroup> per_user_group() {
    return std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), "g", Budget::make(kU32Max, 100000, std::nullopt),
                                         Budget::make(kU32Max, 6000, std::nullopt));
}

// The sorted map makes the comparison independent of the order in which the group gives its users,
// and an account that a merge should have removed shows up as an extra key.
std::map<std::string, std::uint32_t> spent_by_user(const BudgetGroup& group) {
    std::map<std::string, std::uint32_t> out;
    for (const auto& [user, budget] : group.user_budgets()) out[user] = budget.spent_total;
    return out;
}

}  // namespace

// After a merge the merged id has no account, while the survivor has one even if neither ever
// spent: the expected map then holds "s" with 0. Sums stop at the 32-bit limit instead of
// wrapping: 1000000000 + 4000000000 is more than 4294967295.
TEST_F(KernelFixture, MergeUserMovesTheSpentTotal) {
    struct Case {
        const char* name;
        // Empty means that the user was never charged, which differs from a charge of 0: the merge
        // has to cope with an account that was never made.
        std::optional<std::uint32_t> survivor;
        std::optional<std::uint32_t> merged;
        std::uint32_t total;
    };
    const Case cases[] = {
        {"both spent", 200, 300, 500},
        {"only the merged user", std::nullopt, 300, 300},
        {"neither", std::nullopt, std::nullopt, 0},
        {"saturates", 1000000000, 4000000000u, kU32Max},
        {"only the survivor", 70, std::nullopt, 70},
    };
    for (const auto& c : cases) {
        auto group = per_user_group();
        if (c.survivor) group->charge(std::string("s"), *c.survivor);
        if (c.merged) group->charge(std::string("m"), *c.merged);
        // A bystander, to show that the merge touches the two named ids and no other.
        group->charge(std::string("other"), 9);
        // The survivor comes first; swapping the arguments would leave the sum under "m".
        group->merge_user("s", "m");
        EXPECT_EQ(spent_by_user(*group), (std::map<std::string, std::uint32_t>{{"other", 9}, {"s", c.total}})) << c.name;
    }
}

TEST_F(KernelFixture, MergeUserKeepsTheSurvivorsBucketLevel) {
    auto group = per_user_group();
    group->charge(std::string("s"), 2000);
    group->charge(std::string("m"), 5000);
    // The survivor has 6000 - 2000 = 4000 left and the merged user 1000. The merge adds up the
    // totals but not the drain on the buckets: taking the other 5000 from this level would empty
    // it.
    const double level = *group->user_available(std::string("s"));
    group->merge_user("s", "m");
    EXPECT_EQ(group->user_budget(std::string("s"))->spent_total, 7000u);
    EXPECT_DOUBLE_EQ(*group->user_available(std::string("s")), level);
}

TEST_F(KernelFixture, MergeUserLeavesEqualIdsAndGroupsWithoutUsersAlone) {
    auto group = per_user_group();
    group->charge(std::string("s"), 40);
    // Merging an id into itself must change nothing: moving the total as usual would count the 40
    // twice or remove the account that was to survive.
    group->merge_user("s", "s");
    EXPECT_EQ(spent_by_user(*group), (std::map<std::string, std::uint32_t>{{"s", 40}}));

    auto shared = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), "shared",
                                                Budget::make(kU32Max, 100000, std::nullopt));
    // Without a per-user template the charge lands on the group alone, so there is no account to
    // move and the group's total stays as it was.
    shared->charge(std::string("m"), 40);
    shared->merge_user("s", "m");
    EXPECT_TRUE(shared->user_budgets().empty());
    EXPECT_EQ(shared->budget().spent_total, 40u);
}

TEST_F(KernelFixture, MergeUserOfIdsSharingAShard) {
    // Seventeen ids over sixteen shards: at least one of the pairs shares a shard.
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i) ids.push_back("user-" + std::to_string(i));
    // Tries all 136 pairs, so the test need not know which ids share a shard. A merge must find
    // and remove the right account even when both lie in the same one.
    for (std::size_t a = 0; a < ids.size(); ++a)
        for (std::size_t b = a + 1; b < ids.size(); ++b) {
            auto group = per_user_group();
            group->charge(ids[a], 1);
            group->charge(ids[b], 2);
            group->merge_user(ids[a], ids[b]);
            EXPECT_EQ(spent_by_user(*group), (std::map<std::string, std::uint32_t>{{ids[a], 3}}));
        }
}

TEST_F(KernelFixture, TryAdmitTakesGroupTokensEvenWhenUserRefuses) {
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), "g",
                                               Budget::make(kU32Max, 600, std::nullopt),
                                               Budget::make(kU32Max, 600, 150));
    EXPECT_TRUE(group->try_admit(std::string("u"), 100));
    EXPECT_DOUBLE_EQ(group->available().first, 500.0);
    EXPECT_EQ(group->user_budget(std::string("u"))->spent_total, 0u);  // admission charges nothing
    // A charge draws on the bucket again, on top of what admission took: 600 - 100 - 100 = 400.
    // Admission itself leaves the totals alone.
    group->charge(std::string("u"), 100);
    EXPECT_DOUBLE_EQ(group->available().first, 400.0);
    // The user's total (150) refuses 60 more after the group took its tokens.
    EXPECT_FALSE(group->try_admit(std::string("u"), 60));
    // The refused 60 are not given back: 400 - 60 = 340. The group is asked before the user, so a
    // refusal by the user comes too late to spare the group's bucket.
    EXPECT_DOUBLE_EQ(group->available().first, 340.0);
    // Another user has an account of its own, so the refusal of "u" does not hold it back.
    EXPECT_TRUE(group->try_admit(std::string("v"), 60));
    // Three admissions went through the group's bucket, but the total counts the single charge of
    // 100.
    EXPECT_EQ(group->budget().spent_total, 100u);
}

TEST_F(KernelFixture, CheckBudget) {
    // The capture must be alive before the checks run, or their log lines would not be counted.
    log::ScopedCapture logs;
    Pid pid = spawn(Budget::make(100, 6000, 1000));
    // The per-turn limit is inclusive: 100 passes and 101 is refused, though bucket and total have
    // ample room.
    EXPECT_TRUE(kernel->budgets().check(pid, 100));
    EXPECT_FALSE(kernel->budgets().check(pid, 101));
    EXPECT_EQ(logs->count("per-process budget exhausted"), 1u);
    // The process bucket is read, never changed.
    EXPECT_DOUBLE_EQ(*kernel->processes().with_shared(pid, [](const Process& p) { return p.budget.bucket.tokens; }), 6000.0);
    // An unknown pid has no budget to check against and is refused.
    EXPECT_FALSE(kernel->budgets().check(Pid::new_random(), 1));

    auto gid = kernel->budgets().create_group("g", Budget::make(50, 6000, std::nullopt));
    ASSERT_TRUE(kernel->budgets().assign_group(pid, gid).ok());
    // The group's per-turn limit applies on top of the process's own: 60 is within the process's
    // 100 but over the group's 50, so it is the group that refuses and logs.
    EXPECT_FALSE(kernel->budgets().check(pid, 60));
    EXPECT_EQ(logs->count("tree budget group exhausted"), 1u);
    EXPECT_TRUE(kernel->budgets().check(pid, 50));
}

TEST_F(KernelFixture, AssignWithPerSessionTemplateReplacesOwnBudget) {
    Pid pid = spawn();
    // Neither the process nor the group exists, and the assignment reports that as a failed
    // result.
    EXPECT_FALSE(kernel->budgets().assign_group(Pid::new_random(), BudgetGroupId::new_random()).ok());
    // The fourth argument is the per-user template, left empty here; the fifth is the per-session
    // one, which assign_group copies into the process.
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), "g", Budget::unlimited(), std::nullopt,
                                               Budget::make(10, 600, 77));
    auto gid = kernel->budgets().register_group(group);
    ASSERT_TRUE(kernel->budgets().assign_group(pid, gid).ok());
    auto own = *kernel->processes().with_shared(pid, [](const Process& p) { return p.budget; });
    EXPECT_EQ(own.max_total, 77u);
    EXPECT_EQ(own.max_per_turn, 10u);
    EXPECT_EQ(kernel->budgets().find_group_by_name("g"), gid);
    // Names are matched with their case.
    EXPECT_FALSE(kernel->budgets().find_group_by_name("G"));
}

TEST_F(KernelFixture, RemoveGroupOnlyWithoutLiveProcesses) {
    Pid a = spawn(), b = spawn();
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(a, gid).ok());
    ASSERT_TRUE(kernel->budgets().assign_group(b, gid).ok());
    testkit::run(kernel->kill_process_tree(a));
    // A blocked process is still live, so it alone keeps the group from being removed, while the
    // killed one no longer counts.
    testkit::run(kernel->block_process(b, "stuck"));
    kernel->budgets().remove_group_if_unused(gid);
    EXPECT_TRUE(kernel->budgets().group(gid));
    testkit::run(kernel->kill_process_tree(b));
    kernel->budgets().remove_group_if_unused(gid);
    EXPECT_FALSE(kernel->budgets().group(gid));
}

TEST_F(KernelFixture, LiveMembersAreCountedAsProcessesJoinAndEnd) {
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    auto other = kernel->budgets().create_group("h", Budget::unlimited());
    Pid parent = spawn();
    ASSERT_TRUE(kernel->budgets().assign_group(parent, gid).ok());
    SpawnSpec spec;
    spec.name = "child";
    // With this flag the child joins its parent's group at spawn. A fork joins it without any
    // flag.
    spec.inherit_budget = true;
    spec.parent = parent;
    Pid child = testkit::run(kernel->spawn_process(spec)).value();
    Pid copy = testkit::run(kernel->fork_process(parent, "copy")).value();
    EXPECT_EQ(kernel->budgets().live_members(gid), 3u) << "joined, inherited, forked";
    // Moving to another group takes the process off the count of the old one, 3 to 2, as well as
    // adding it to the new one; otherwise the old group could never become unused.
    ASSERT_TRUE(kernel->budgets().assign_group(copy, other).ok());
    EXPECT_EQ(kernel->budgets().live_members(gid), 2u);
    EXPECT_EQ(kernel->budgets().live_members(other), 1u);
    // Ends the child along with its parent, which brings the count from 2 to 0.
    testkit::run(kernel->kill_process_tree(parent));
    EXPECT_EQ(kernel->budgets().live_members(gid), 0u);
    // A terminated process keeps its group, so making it ready again must count it again. Without
    // that the removal below would take the group from under a live process.
    EXPECT_TRUE(kernel->reset_terminated(child));
    EXPECT_EQ(kernel->budgets().live_members(gid), 1u) << "made ready again";
    kernel->budgets().remove_group_if_unused(gid);
    EXPECT_TRUE(kernel->budgets().group(gid));
    testkit::run(kernel->terminate(child, 0));
    kernel->budgets().remove_group_if_unused(gid);
    EXPECT_FALSE(kernel->budgets().group(gid));
    // Removal has to clear the name as well, and must leave the other group's name alone.
    EXPECT_FALSE(kernel->budgets().find_group_by_name("g"));
    EXPECT_EQ(kernel->budgets().find_group_by_name("h"), other);
}

TEST_F(KernelFixture, FindGroupByNameGivesTheOldestOfALabel) {
    auto first = kernel->budgets().create_group("team", Budget::unlimited());
    auto second = kernel->budgets().create_group("team", Budget::unlimited());
    EXPECT_EQ(kernel->budgets().find_group_by_name("team"), first);
    // With the oldest gone, the name has to pass on to the next group with that label, not become
    // unknown.
    kernel->budgets().remove_group_if_unused(first);
    EXPECT_EQ(kernel->budgets().find_group_by_name("team"), second);
    // Registers under an id already in use, which replaces that group. The old label must go with
    // it, or "team" would lead to a group now called "crew".
    auto replaced = std::make_shared<BudgetGroup>(second, "crew", Budget::unlimited());
    kernel->budgets().register_group(replaced);
    EXPECT_FALSE(kernel->budgets().find_group_by_name("team")) << "the group under that id was replaced";
    EXPECT_EQ(kernel->budgets().find_group_by_name("crew"), second);
}

TEST_F(KernelFixture, ChildInheritsGroupAndIsChargedAsAnonymous) {
    Pid parent = spawn();
    bind_session(parent, "s1", std::string("alice"));
    auto gid = kernel->budgets().create_group("g", Budget::unlimited());
    ASSERT_TRUE(kernel->budgets().assign_group(parent, gid).ok());
    SpawnSpec spec;
    spec.name = "child";
    spec.inherit_budget = true;
    spec.parent = parent;
    Pid child = testkit::run(kernel->spawn_process(spec)).value();
    EXPECT_EQ(*kernel->processes().with_shared(child, [](const Process& p) { return p.budget_group; }), gid);
    // The child has the group but no session, so no user id can be found for it. What it spends
    // goes to the anonymous account, not to that of "alice", who owns the parent's session.
    EXPECT_FALSE(kernel->sessions().key_of(child));
}

TEST_F(KernelFixture, Pricing) {
    kernel->budgets().set_model_pricing("fast", Pricing{1.0, 0.1, 2.0});
    // Blanks around a model name are ignored but case is not, so "Fast" is another model. An
    // unknown, empty or missing name gives the default price, not an error.
    EXPECT_EQ(kernel->budgets().pricing_for_model(std::string("  fast\t")), (Pricing{1.0, 0.1, 2.0}));
    EXPECT_EQ(kernel->budgets().pricing_for_model(std::string("")), Pricing{});
    EXPECT_EQ(kernel->budgets().pricing_for_model(std::nullopt), Pricing{});
    EXPECT_EQ(kernel->budgets().pricing_for_model(std::string("Fast")), Pricing{});
    Pid pid = spawn();
    EXPECT_EQ(kernel->budgets().pricing_for_pid(pid), Pricing{});
    // Pinning links the process to a model by name; until then its price is the default one.
    kernel->pin_model_config(pid, "fast");
    EXPECT_EQ(kernel->budgets().pricing_for_pid(pid).prompt_per_million, 1.0);
    EXPECT_EQ(kernel->budgets().pricing_for_pid(Pid::new_random()), Pricing{});
}

// An account carries on from its stored state: its totals, and its bucket
// refilled for the time it was stored, never above its capacity.
TEST(Budget, ResumesFromAStoredStateRefilledForTheTimeSince) {
    platform::ScopedManualClock clock;
    struct Case {
        const char* name;
        // Level of the bucket when it was stored; at 10 a second, two seconds down make 40 + 20 =
        // 60.
        double stored_level;
        // Time between storing and resuming. It may be negative when the wall clock was set back;
        // this counts as no time, so the level is not lowered.
        std::int64_t down_ms;
        double level;
    };
    const Case cases[] = {
        {"no time down", 40.0, 0, 40.0},
        {"two seconds down", 40.0, 2000, 60.0},
        {"longer than a refill to the top", 40.0, 3'600'000, 100.0},
        {"a clock that went back", 40.0, -5000, 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Budget b = Budget::from_config(BudgetConfig{10, 100, 500});
        // The state holds the total, the prompt, completion and cached tokens, the bucket's level
        // and the time of storing in milliseconds. The second argument is the present on that same
        // clock.
        b.resume_from(SpentState{450, 300, 150, 20, c.stored_level, 1'000'000}, 1'000'000 + c.down_ms);
        EXPECT_EQ(b.spent_total, 450u);
        EXPECT_EQ(b.prompt_tokens, 300u);
        EXPECT_EQ(b.completion_tokens, 150u);
        EXPECT_EQ(b.cached_tokens, 20u);
        EXPECT_DOUBLE_EQ(b.bucket.available(), c.level);
        EXPECT_FALSE(b.exhausted());
    }
    Budget big = Budget::from_config(BudgetConfig{10, 100, std::nullopt});
    // 2^40 does not fit the 32-bit total and is held at the largest value. Plain narrowing would
    // give 0 and forget all that was spent.
    big.resume_from(SpentState{std::uint64_t{1} << 40, 0, 0, 0, 0.0, 0}, 0);
    EXPECT_EQ(big.spent_total, kU32Max);
}

// New limits keep what was spent; the bucket's level is cut to a smaller capacity.
TEST(Budget, NewLimitsKeepWhatWasSpent) {
    platform::ScopedManualClock clock;
    Budget b = Budget::from_config(BudgetConfig{10, 100, 500});
    // Leaves 70 in the bucket, more than the next capacity of 50, so that the new limit has
    // something to cut.
    b.bucket.consume(30);
    b.spent_total = 300;
    b.take_limits(Budget::from_config(BudgetConfig{5, 50, 200}));
    EXPECT_EQ(b.spent_total, 300u);
    EXPECT_EQ(b.max_total, 200u);
    // The new cap of 200 lies below the 300 already spent, so lowering a limit can exhaust an
    // account at once.
    EXPECT_TRUE(b.exhausted());
    EXPECT_EQ(b.bucket.capacity, 50u);
    EXPECT_EQ(b.bucket.refill_per_sec, 5u);
    EXPECT_DOUBLE_EQ(b.bucket.available(), 50.0);
    b.take_limits(Budget::from_config(BudgetConfig{5, 400, std::nullopt}));
    // More capacity does not hand out tokens: the level stays at 50 and has to refill towards 400.
    // Dropping the total cap ends the exhaustion, though the 300 stay on record.
    EXPECT_DOUBLE_EQ(b.bucket.available(), 50.0);
    EXPECT_FALSE(b.exhausted());
}

namespace {

// The group "shop" with a bucket of 1000 at `refill` a second, its total and
// a per-user layer of the same bucket with its own total.
BudgetGroupConfig shop_group(std::uint32_t refill, std::uint32_t max_total, std::uint32_t user_total) {
    BudgetGroupConfig config;
    config.name = "shop";
    config.refill_per_sec = refill;
    config.max_bucket = 1000;
    config.max_total = max_total;
    config.per_user = BudgetConfig{refill, 1000, user_total};
    return config;
}

}  // namespace

// A group takes the limits of the configuration as it reads now, for itself
// and every user's account, and keeps what they spent.
TEST(BudgetGroup, TakesNewLimitsAndKeepsWhatItAndItsUsersSpent) {
    platform::ScopedManualClock clock;
    const BudgetGroupConfig before = shop_group(10, 1000, 500);
    auto group = BudgetGroup::from_config(before);
    // The group's total counts both charges, 40 + 10 = 50, while each user's account holds its own
    // share.
    group->charge(std::string("alice"), 40);
    group->charge(std::nullopt, 10);

    BudgetGroupConfig after = before;
    after.max_total = 45;
    // Falls between the two users' spending: 40 exhausts "alice", while the anonymous account with
    // 10 goes on.
    after.per_user = BudgetConfig{10, 1000, 30};
    after.per_session = BudgetConfig{1, 10, 5};
    // The group made from the new configuration serves as a source of limits; its own empty
    // accounts must not replace what was spent.
    group->take_limits(*BudgetGroup::from_config(after));
    EXPECT_EQ(group->budget().spent_total, 50u);
    EXPECT_EQ(group->budget().max_total, 45u);
    EXPECT_TRUE(group->budget().exhausted());
    auto alice = group->user_budget(std::string("alice"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->spent_total, 40u);
    EXPECT_TRUE(alice->exhausted());
    auto anonymous = group->user_budget(std::nullopt);
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->exhausted());
    // A user first seen after the change gets the new template's cap, not the one the group began
    // with.
    EXPECT_EQ(group->user_budget(std::string("bob"))->max_total, 30u);
    ASSERT_TRUE(group->per_session());
    EXPECT_EQ(group->per_session()->max_total, 5u);
}

// A group carries on from what it and its users spent, and from when it began.
TEST(BudgetGroup, ResumesWhatItAndItsUsersSpent) {
    platform::ScopedManualClock clock;
    // A refill of 0 keeps the buckets at the levels they are resumed with.
    auto group = BudgetGroup::from_config(shop_group(0, 100, 50));
    const platform::UtcTime since(std::chrono::milliseconds(1'700'000'000'000));
    group->resume(SpentState{90, 0, 0, 0, 910.0, 0}, {{"alice", SpentState{60, 0, 0, 0, 940.0, 0}}}, since);
    EXPECT_EQ(group->budget().spent_total, 90u);
    EXPECT_EQ(group->since(), since);
    // 60 spent is already over the user's cap of 50, so the account resumes as exhausted.
    EXPECT_TRUE(group->user_budget(std::string("alice"))->exhausted());
    // A charge records tokens already used and is not refused by an exhausted account: the group
    // goes to 90 + 15 = 105, past its cap of 100, and the user to 60 + 15 = 75. The result carries
    // both accounts as they stand after the charge.
    auto charged = group->charge(std::string("alice"), 15);
    EXPECT_EQ(charged.group.spent_total, 105u);
    ASSERT_TRUE(charged.user);
    EXPECT_EQ(charged.user->first, "alice");
    EXPECT_EQ(charged.user->second.spent_total, 75u);
}

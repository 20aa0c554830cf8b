#pragma once
// Token budgets: a cap per request, a lazily refilled rate bucket and a total
// cap, at the level of a process, of a user in a group and of a group.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/async/sharded_map.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/values/budget_level.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

struct TokenBucket {
    platform::MonoInstant last_refill{};
    double tokens = 0.0;
    std::uint32_t capacity = 0;
    std::uint32_t refill_per_sec = 0;

    // The refilled level, without changing the bucket.
    double available() const;
    // Refills, takes n, never below 0.
    void consume(std::uint32_t n);
    // Refills, then takes n only when n tokens are there.
    bool try_take(std::uint32_t n);

private:
    double refilled(platform::MonoInstant now) const;
};

// What an account had spent, and its bucket's level, at a moment of the
// wall clock (milliseconds since the epoch): what is kept across restarts.
struct SpentState {
    std::uint64_t spent_total = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    double bucket_tokens = 0.0;
    std::int64_t at_ms = 0;
};

// Milliseconds since the epoch of a wall-clock time.
std::int64_t epoch_ms(platform::UtcTime t);

struct Budget {
    std::optional<std::uint32_t> max_total;
    TokenBucket bucket;
    std::uint32_t max_per_turn = kU32Max;
    std::uint32_t spent_total = 0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;

    // max_per_turn, a per-minute rate (bucket capacity and refill per minute) and an optional total.
    static Budget make(std::uint32_t max_per_turn, std::uint32_t per_minute, std::optional<std::uint32_t> max_total);
    static Budget unlimited();
    static Budget from_config(const BudgetConfig& config);

    bool exhausted() const { return max_total && spent_total >= *max_total; }
    // What the account has spent, with its bucket's level now.
    SpentState spent_state(std::int64_t now_ms) const;
    // Carries on from `state`: its totals, and its bucket's level refilled for
    // the time since (at the bucket's rate, never above its capacity).
    void resume_from(const SpentState& state, std::int64_t now_ms);
    // Takes the limits of `limits` (total, per-turn cap, bucket capacity and
    // rate), keeping what was spent; the bucket's level stays, cut to the new
    // capacity.
    void take_limits(const Budget& limits);
    // The three admission tests of a request of n tokens; takes from the bucket when all pass.
    bool try_admit(std::uint32_t n);
};

struct BudgetGate {
    struct Exhausted {
        BudgetLevel level;
        std::uint32_t spent_total;
        std::uint32_t max_total;
    };
    struct RateLimited {
        std::uint32_t capacity;
        double available;
    };
    struct Proceed {};
    std::variant<Exhausted, RateLimited, Proceed> v;
};

// The tokens of one charge by kind.
struct TokenKinds {
    std::uint32_t prompt = 0;
    std::uint32_t completion = 0;
    std::uint32_t cached = 0;
};

// The key under which a user is budgeted in a group: the user id, or "anonymous".
std::string budget_user_key(const std::optional<std::string>& user_id);

// The budgets of a group right after a charge, each read under its lock.
struct GroupCharge {
    Budget group;
    std::optional<std::pair<std::string, Budget>> user;  // the user's key and account
};

// A budget shared by the processes linked to it.
class BudgetGroup {
public:
    BudgetGroup(BudgetGroupId id, std::string label, Budget budget, std::optional<Budget> per_user = {},
                std::optional<Budget> per_session = {});

    // A group with a new id built from configuration.
    static std::shared_ptr<BudgetGroup> from_config(const BudgetGroupConfig& config);

    const BudgetGroupId& id() const { return id_; }
    const std::string& label() const { return label_; }
    // Copies of the per-user and per-session templates (a reload may change them).
    std::optional<Budget> per_user() const;
    std::optional<Budget> per_session() const;
    // When the group's spending began: its first start, kept across restarts.
    platform::UtcTime since() const;

    // Carries on from what the group (when given) and its users had spent
    // (resume_from), and from when it began.
    void resume(const std::optional<SpentState>& own, const std::vector<std::pair<std::string, SpentState>>& users,
                std::optional<platform::UtcTime> since);
    // Takes the limits of `other` (a group built from the configuration as it
    // reads now): its own, its per-user ones (applied to every user's account
    // too) and its per-session template; everything spent stays.
    void take_limits(const BudgetGroup& other);

    // A copy of the group's own budget.
    Budget budget() const;

    // Charges `n` tokens to the group and to the user's account; the kind
    // counters (prompt, completion, cached) grow by what `kinds` says.
    GroupCharge charge(const std::optional<std::string>& user_id, std::uint32_t n, const TokenKinds& kinds = {});
    bool try_admit(const std::optional<std::string>& user_id, std::uint32_t n);
    std::optional<Budget> user_budget(const std::optional<std::string>& user_id);
    std::optional<double> user_available(const std::optional<std::string>& user_id);
    // A copy of every per-user account with its user key, each read under its
    // own lock; in the map's own order.
    std::vector<std::pair<std::string, Budget>> user_budgets() const;
    // The group bucket's level and its capacity.
    std::pair<double, double> available() const;
    // After two users were linked: adds the merged user's spent total to the
    // survivor's account (created as a charge would, saturating at the 32-bit
    // maximum) and drops the merged user's account. Only the spent total
    // moves; the survivor's rate bucket stays as it is. Nothing happens for
    // equal ids or in a group without per-user limits.
    void merge_user(const std::string& survivor, const std::string& merged);

private:
    BudgetGroupId id_;
    std::string label_;
    mutable std::shared_mutex mu_;
    Budget budget_;
    std::optional<Budget> per_user_;
    std::optional<Budget> per_session_;
    platform::UtcTime since_;
    async::ShardedMap<std::string, Budget> users_;

    friend class Kernel;
};

}  // namespace corvane

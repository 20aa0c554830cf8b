/*
 * Meters token use with buckets that refill over time, budgets that add a running total and a
 * per-request cap, and groups that pair one shared budget with an account per user. No timer runs:
 * a bucket's level is worked out from the time since its last refill whenever it is read or drawn
 * on. In a group, mu_ guards the shared budget, the templates and the start time. User accounts
 * live in users_ and are reached after mu_ is released, with a copy of the template taken under
 * it. Saved spending returns through resume_from and new limits through take_limits.
 */
#include "corvane/values/budget.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace corvane {

// Computes the level at `now` without storing it. With 40 tokens, a capacity of 100 and a refill
// of 10 a second, 2.5 seconds give 65, and 10 seconds stop at 100. A `now` at or before
// last_refill adds nothing.
double TokenBucket::refilled(platform::MonoInstant now) const {
    double elapsed = 0.0;
    if (now > last_refill) {
        auto d = now - last_refill;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
        elapsed = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
    }
    return std::min(tokens + static_cast<double>(refill_per_sec) * elapsed, static_cast<double>(capacity));
}

double TokenBucket::available() const { return refilled(platform::mono_now()); }

// Never refuses: drawing 50 from a level of 30 leaves 0, not a debt that later refills would have
// to pay off.
void TokenBucket::consume(std::uint32_t n) {
    auto now = platform::mono_now();
    double level = refilled(now) - static_cast<double>(n);
    tokens = std::max(level, 0.0);
    last_refill = now;
}

bool TokenBucket::try_take(std::uint32_t n) {
    auto now = platform::mono_now();
    tokens = refilled(now);
    // The clock moves together with the stored level, even when the request is then refused;
    // otherwise the next call would credit the same seconds twice.
    last_refill = now;
    if (tokens >= static_cast<double>(n)) {
        tokens -= static_cast<double>(n);
        return true;
    }
    return false;
}

Budget Budget::make(std::uint32_t max_per_turn, std::uint32_t per_minute, std::optional<std::uint32_t> max_total) {
    Budget b;
    b.max_total = max_total;
    b.max_per_turn = max_per_turn;
    b.bucket.capacity = per_minute;
    b.bucket.tokens = static_cast<double>(per_minute);
    b.bucket.refill_per_sec = per_minute / 60;
    b.bucket.last_refill = platform::mono_now();
    return b;
}

// The limits are the largest 32-bit count rather than absent, so the usual checks and refill
// arithmetic run unchanged.
Budget Budget::unlimited() {
    Budget b;
    b.max_per_turn = kU32Max;
    b.bucket.capacity = kU32Max;
    b.bucket.refill_per_sec = kU32Max;
    b.bucket.tokens = static_cast<double>(kU32Max);
    b.bucket.last_refill = platform::mono_now();
    return b;
}

Budget Budget::from_config(const BudgetConfig& config) {
    Budget b;
    b.max_total = config.max_total;
    // At the largest count this check refuses nothing, which leaves the total and the bucket to
    // limit a request.
    b.max_per_turn = kU32Max;
    b.bucket.capacity = config.max_bucket;
    b.bucket.tokens = static_cast<double>(config.max_bucket);
    b.bucket.refill_per_sec = config.refill_per_sec;
    b.bucket.last_refill = platform::mono_now();
    return b;
}

std::int64_t epoch_ms(platform::UtcTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Stores the level as refilled up to this moment, so now_ms must be the current time: resume_from
// adds the refill from that point on.
SpentState Budget::spent_state(std::int64_t now_ms) const {
    return SpentState{spent_total, prompt_tokens, completion_tokens, cached_tokens, bucket.available(), now_ms};
}

namespace {
// Caps instead of wrapping: a plain cast would turn 4294967296 into 0, and a spent budget would
// look unused.
std::uint32_t clamp_u32(std::uint64_t v) { return v > kU32Max ? kU32Max : static_cast<std::uint32_t>(v); }
}  // namespace

// Capacity and refill rate stay this budget's own; the state supplies the counts and the level.
// The time away is measured in epoch milliseconds, because last_refill is a monotonic instant and
// means nothing to another run. A saved level of 20, 4000 ms and a refill of 5 a second give 40,
// capped at capacity. If now_ms is not later than at_ms, nothing is added.
void Budget::resume_from(const SpentState& state, std::int64_t now_ms) {
    spent_total = clamp_u32(state.spent_total);
    prompt_tokens = clamp_u32(state.prompt_tokens);
    completion_tokens = clamp_u32(state.completion_tokens);
    cached_tokens = clamp_u32(state.cached_tokens);
    const double down = now_ms > state.at_ms ? static_cast<double>(now_ms - state.at_ms) / 1000.0 : 0.0;
    const double level = std::max(state.bucket_tokens, 0.0) + static_cast<double>(bucket.refill_per_sec) * down;
    bucket.tokens = std::min(level, static_cast<double>(bucket.capacity));
    bucket.last_refill = platform::mono_now();
}

void Budget::take_limits(const Budget& limits) {
    // Read before the rate changes, so that time already passed is credited at the old rate. A
    // level of 80 stays 80 when capacity rises from 100 to 500, and drops to 50 when capacity
    // falls to 50.
    const double level = bucket.available();
    max_total = limits.max_total;
    max_per_turn = limits.max_per_turn;
    bucket.capacity = limits.bucket.capacity;
    bucket.refill_per_sec = limits.bucket.refill_per_sec;
    bucket.tokens = std::min(level, static_cast<double>(bucket.capacity));
    bucket.last_refill = platform::mono_now();
}

// The bucket comes last because it is the only check that changes anything: a request refused by
// the cap or the total draws no tokens. Spending is not recorded here but in BudgetGroup::charge.
bool Budget::try_admit(std::uint32_t n) {
    if (n > max_per_turn) return false;
    // Summed in 64 bits so that a nearly full count cannot wrap and pass. With 900 spent and a
    // total of 1000, 100 is admitted and 101 is refused.
    if (max_total && static_cast<std::uint64_t>(spent_total) + n > *max_total) return false;
    return bucket.try_take(n);
}

std::string_view budget_level_name(BudgetLevel level) {
    const std::string_view text = config::to_text(level);
    return text.empty() ? "session" : text;
}

std::string budget_user_key(const std::optional<std::string>& user_id) {
    return user_id ? *user_id : std::string("anonymous");
}

BudgetGroup::BudgetGroup(BudgetGroupId id, std::string label, Budget budget, std::optional<Budget> per_user,
                         std::optional<Budget> per_session)
    : id_(id),
      label_(std::move(label)),
      budget_(std::move(budget)),
      per_user_(std::move(per_user)),
      per_session_(std::move(per_session)),
      since_(platform::utc_now()) {}

std::optional<Budget> BudgetGroup::per_user() const {
    std::shared_lock lk(mu_);
    return per_user_;
}

std::optional<Budget> BudgetGroup::per_session() const {
    std::shared_lock lk(mu_);
    return per_session_;
}

platform::UtcTime BudgetGroup::since() const {
    std::shared_lock lk(mu_);
    return since_;
}

void BudgetGroup::resume(const std::optional<SpentState>& own,
                         const std::vector<std::pair<std::string, SpentState>>& users,
                         std::optional<platform::UtcTime> since) {
    // One reading serves the group and all its users, so their time away is measured to the same
    // moment.
    const std::int64_t now = epoch_ms(platform::utc_now());
    std::optional<Budget> per_user;
    {
        std::unique_lock lk(mu_);
        if (own) budget_.resume_from(*own, now);
        if (since) since_ = *since;
        per_user = per_user_;
    }
    if (!per_user) return;
    for (const auto& [key, state] : users)
        users_.get_or_insert_with(key, [&] { return *per_user; }, [&](Budget& b) { b.resume_from(state, now); });
}

void BudgetGroup::take_limits(const BudgetGroup& other) {
    // Copied before mu_ is taken, so the locks of the two groups are never held together and two
    // groups updating from each other cannot deadlock.
    const Budget own = other.budget();
    const std::optional<Budget> per_user = other.per_user();
    const std::optional<Budget> per_session = other.per_session();
    {
        std::unique_lock lk(mu_);
        budget_.take_limits(own);
        // The templates spend nothing themselves: new accounts start from them.
        per_user_ = per_user;
        per_session_ = per_session;
    }
    if (!per_user) return;
    std::vector<std::string> keys;
    // for_each hands out const accounts, so the keys are gathered first and each account is then
    // changed through its own call.
    users_.for_each([&](const std::string& key, const Budget&) { keys.push_back(key); });
    for (const auto& key : keys) users_.with(key, [&](Budget& b) { b.take_limits(*per_user); });
}

// Each call draws a new random id, even for the same config. The templates start full, so an
// account copied from one much later also starts full, since refill stops at capacity.
std::shared_ptr<BudgetGroup> BudgetGroup::from_config(const BudgetGroupConfig& config) {
    Budget own = Budget::from_config(BudgetConfig{config.refill_per_sec, config.max_bucket, config.max_total});
    std::optional<Budget> per_user, per_session;
    if (config.per_user) per_user = Budget::from_config(*config.per_user);
    if (config.per_session) per_session = Budget::from_config(*config.per_session);
    return std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), config.name, std::move(own),
                                         std::move(per_user), std::move(per_session));
}

Budget BudgetGroup::budget() const {
    std::shared_lock lk(mu_);
    return budget_;
}

// Records use without refusing it, first on the group and then on the user's account, which is
// created from the template if needed. The returned budgets are copies made in the same locked
// step as the change, so they show the state right after this charge.
GroupCharge BudgetGroup::charge(const std::optional<std::string>& user_id, std::uint32_t n, const TokenKinds& kinds) {
    auto add = [&](Budget& b) {
        b.spent_total += n;
        b.bucket.consume(n);
        b.prompt_tokens += kinds.prompt;
        b.completion_tokens += kinds.completion;
        b.cached_tokens += kinds.cached;
    };
    GroupCharge out;
    std::optional<Budget> per_user;
    {
        std::unique_lock lk(mu_);
        add(budget_);
        out.group = budget_;
        per_user = per_user_;
    }
    if (!per_user) return out;
    std::string key = budget_user_key(user_id);
    Budget account = users_.get_or_insert_with(key, [&] { return *per_user; }, [&](Budget& b) {
        add(b);
        return b;
    });
    out.user.emplace(std::move(key), std::move(account));
    return out;
}

bool BudgetGroup::try_admit(const std::optional<std::string>& user_id, std::uint32_t n) {
    std::optional<Budget> per_user;
    {
        std::unique_lock lk(mu_);
        if (!budget_.try_admit(n)) return false;
        per_user = per_user_;
    }
    if (!per_user) return true;
    return users_.get_or_insert_with(
        budget_user_key(user_id), [&] { return *per_user; }, [&](Budget& b) { return b.try_admit(n); });
}

// Asking about a user without an account creates one from the template, so the answer is then a
// fresh budget. Absent means that the group keeps no per-user limit.
std::optional<Budget> BudgetGroup::user_budget(const std::optional<std::string>& user_id) {
    const std::optional<Budget> per_user = this->per_user();
    if (!per_user) return std::nullopt;
    return users_.get_or_insert_with(
        budget_user_key(user_id), [&] { return *per_user; }, [](Budget& b) { return b; });
}

std::optional<double> BudgetGroup::user_available(const std::optional<std::string>& user_id) {
    const std::optional<Budget> per_user = this->per_user();
    if (!per_user) return std::nullopt;
    return users_.get_or_insert_with(
        budget_user_key(user_id), [&] { return *per_user; }, [](Budget& b) { return b.bucket.available(); });
}

// The copies hold levels as last stored; call available() on a copy's bucket for the level
// refilled to now.
std::vector<std::pair<std::string, Budget>> BudgetGroup::user_budgets() const {
    std::vector<std::pair<std::string, Budget>> out;
    users_.for_each([&](const std::string& key, const Budget& b) { out.emplace_back(key, b); });
    return out;
}

void BudgetGroup::merge_user(const std::string& survivor, const std::string& merged) {
    const std::optional<Budget> per_user = this->per_user();
    // Equal ids must stop here, or the removal at the end would delete the surviving account
    // itself.
    if (survivor == merged || !per_user) return;
    // Each entry is locked on its own, one after the other: the two ids may
    // share a shard of the map.
    const std::uint32_t moved =
        users_.with_shared(merged, [](const Budget& b) { return b.spent_total; }).value_or(0);
    users_.get_or_insert_with(
        survivor, [&] { return *per_user; },
        [&](Budget& b) {
            // Compares with the room left before adding, since the sum itself could wrap: with
            // room for 10 and 25 moved, the total stops at kU32Max.
            b.spent_total = moved > kU32Max - b.spent_total ? kU32Max : b.spent_total + moved;
        });
    users_.remove(merged);
}

// Level and capacity are read under one lock, so both belong to the same limits even while
// take_limits runs.
std::pair<double, double> BudgetGroup::available() const {
    std::shared_lock lk(mu_);
    return {budget_.bucket.available(), static_cast<double>(budget_.bucket.capacity)};
}

}  // namespace corvane

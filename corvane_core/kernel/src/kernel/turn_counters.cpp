/*
 * Counts ended turns with their duration, tokens and cost, counts failures by kind, and tracks how
 * the latest model call went. Writers update separate atomics without a lock, and read() copies
 * them out one by one. All of these operations are relaxed: no increment is lost, but a reading is
 * not a snapshot, so a turn being recorded at that moment may show in one counter and not yet in
 * another.
 */
#include "corvane/kernel/turn_counters.hpp"

#include <algorithm>

#include "corvane/kernel/turn_outcome.hpp"

namespace corvane {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// These two checks name the last enumerator, so a new one added at the end must be named here and
// given its slot.
static_assert(static_cast<std::size_t>(TurnStatus::Cancelled) + 1 == TurnCounters::kStatuses);
static_assert(static_cast<std::size_t>(FailureKind::NotStored) + 1 == kFailureKinds);

// Indexed by the numeric value of FailureKind, so the words must stay in the order of the
// enumerators.
constexpr std::array<std::string_view, kFailureKinds> kFailureWords{
    "model_provider", "model_rate_limited", "model_auth_failed", "model_context_too_long",
    "model_timeout",  "model_other",        "answer_length",     "answer_content_filter",
    "round_limit",    "tool_failed",        "hook_failed",       "not_stored",
};

// The bounds in microseconds, for a comparison without floating point.
constexpr std::array<std::uint64_t, TurnCounters::kTimeBounds.size()> kTimeBoundMicros = [] {
    std::array<std::uint64_t, TurnCounters::kTimeBounds.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint64_t>(TurnCounters::kTimeBounds[i] * 1e6);
    return out;
}();

std::int64_t now_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::chrono::system_clock::time_point> time_of(std::int64_t nanos) {
    // 0 stands for no time at all, not for the clock's epoch.
    if (nanos == 0) return std::nullopt;
    // The cast is needed because the system clock's own tick may be coarser than a nanosecond.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos)));
}

}  // namespace

std::string_view failure_word(FailureKind kind) { return kFailureWords[static_cast<std::size_t>(kind)]; }

void TurnCounters::turn_ended(TurnStatus status, std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached,
                              std::uint64_t cost_micros, std::chrono::steady_clock::duration took) {
    // A status value out of range is counted in the last slot instead of being written past the
    // array.
    const auto index = std::min(static_cast<std::size_t>(status), kStatuses - 1);
    turns_[index].fetch_add(1, kRelaxed);
    // A negative duration counts as 0; converted to unsigned as it is, it would become a huge
    // number.
    const auto micros =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    // Finds the first bound that is not below the time, so each bound belongs to its own bucket.
    // With bounds of 1 s and 2 s, 1000000 falls in bucket 0 and 1000001 in bucket 1. A time above
    // the last bound gets the index after it, so time_buckets_ needs one slot more than there are
    // bounds.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(kTimeBoundMicros.begin(), kTimeBoundMicros.end(), micros) - kTimeBoundMicros.begin());
    time_buckets_[bucket].fetch_add(1, kRelaxed);
    time_micros_.fetch_add(micros, kRelaxed);
    if (prompt) prompt_.fetch_add(prompt, kRelaxed);
    if (completion) completion_.fetch_add(completion, kRelaxed);
    if (cached) cached_.fetch_add(cached, kRelaxed);
    if (cost_micros) cost_micros_.fetch_add(cost_micros, kRelaxed);
}

void TurnCounters::failed(FailureKind kind) { failures_[static_cast<std::size_t>(kind)].fetch_add(1, kRelaxed); }

void TurnCounters::model_answered() {
    const std::int64_t now = now_nanos();
    answered_.fetch_add(1, kRelaxed);
    // An answer ends the run of failures; the total in model_failed_ stays.
    failed_in_row_.store(0, kRelaxed);
    last_answered_at_.store(now, kRelaxed);
    last_at_.store(now, kRelaxed);
    last_.store(1, kRelaxed);
}

void TurnCounters::model_failed(FailureKind kind) {
    const std::int64_t now = now_nanos();
    // Counts the failure by kind as well, so a caller that also called failed() for it would count
    // it twice.
    failed(kind);
    model_failed_.fetch_add(1, kRelaxed);
    failed_in_row_.fetch_add(1, kRelaxed);
    last_at_.store(now, kRelaxed);
    // One byte holds the latest outcome: 1 for an answer, 2 plus the kind for a failure. A kind
    // with value 3 is stored as 5, and model_calls() subtracts the 2 again.
    last_.store(static_cast<std::uint8_t>(2 + static_cast<std::uint8_t>(kind)), kRelaxed);
}

TurnCounters::ModelCalls TurnCounters::model_calls() const {
    ModelCalls out;
    out.answered = answered_.load(kRelaxed);
    out.failed = model_failed_.load(kRelaxed);
    out.failed_in_row = failed_in_row_.load(kRelaxed);
    out.last_at = time_of(last_at_.load(kRelaxed));
    out.last_answered_at = time_of(last_answered_at_.load(kRelaxed));
    const std::uint8_t last = last_.load(kRelaxed);
    // 0 and 1 carry no failure, so last_failure is left as it was initialised.
    if (last >= 2) out.last_failure = static_cast<FailureKind>(last - 2);
    return out;
}

TurnCounters::Reading TurnCounters::read() const {
    Reading out;
    for (std::size_t i = 0; i < kStatuses; ++i) out.turns[i] = turns_[i].load(kRelaxed);
    for (std::size_t i = 0; i < time_buckets_.size(); ++i) out.time_buckets[i] = time_buckets_[i].load(kRelaxed);
    out.time_micros = time_micros_.load(kRelaxed);
    out.prompt_tokens = prompt_.load(kRelaxed);
    out.completion_tokens = completion_.load(kRelaxed);
    out.cached_tokens = cached_.load(kRelaxed);
    out.cost_micros = cost_micros_.load(kRelaxed);
    for (std::size_t i = 0; i < kFailureKinds; ++i) out.failures[i] = failures_[i].load(kRelaxed);
    out.model = model_calls();
    return out;
}

}  // namespace corvane

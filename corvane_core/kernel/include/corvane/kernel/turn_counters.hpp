#pragma once
// What the turns and their model calls came to since the server started, as
// its monitoring reads it (/metrics, the provider's state on /health). Each
// figure is counted where it ends, with relaxed atomic adds: a turn's end
// adds its outcome, tokens, cost and time; a model call's end its outcome; a
// failure its kind. Nothing is counted per piece of an answer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class TurnStatus;

// The kinds of failure counted.
enum class FailureKind : std::uint8_t {
    ModelProvider,        // the model's service answered an error (a status other than 2xx, an error in its stream)
    ModelRateLimited,     // it refused for its rate limit (429)
    ModelAuthFailed,      // it refused the key (401, 403)
    ModelContextTooLong,  // the conversation is past the model's context
    ModelTimeout,         // the call took too long
    ModelOther,           // it could not be reached, or answered what the server cannot read
    AnswerLength,         // the provider cut the answer at the model's length limit
    AnswerContentFilter,  // the provider's filter stopped the answer
    RoundLimit,           // the model asked for tools round after round up to the limit
    ToolFailed,           // a tool call failed (or was refused)
    HookFailed,           // an after-turn hook failed
    NotStored,            // a turn's records could not be stored
};
inline constexpr std::size_t kFailureKinds = 12;

// The word a kind is reported with: "model_provider", ..., "not_stored".
std::string_view failure_word(FailureKind kind);

class TurnCounters {
public:
    // The upper bounds of the turn-time buckets, in seconds (one more bucket
    // above the last takes every longer turn).
    static constexpr std::array<double, 13> kTimeBounds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60, 120, 300};
    // The turn statuses, by their order (corvane/kernel/turn_outcome.hpp).
    static constexpr std::size_t kStatuses = 7;

    // A turn ended with `status`, its tokens and cost, after `took`.
    void turn_ended(TurnStatus status, std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached,
                    std::uint64_t cost_micros, std::chrono::steady_clock::duration took);
    // A failure of `kind` (a model call's is counted by model_failed).
    void failed(FailureKind kind);
    // A model call answered: its whole stream came.
    void model_answered();
    // A model call failed with `kind` (one of the Model… kinds).
    void model_failed(FailureKind kind);

    // The last model call's outcome and time, as far as the turns saw it.
    struct ModelCalls {
        std::uint64_t answered = 0;
        std::uint64_t failed = 0;
        // The last call: nothing before the first; its failure's kind, or
        // nothing when it answered.
        std::optional<std::chrono::system_clock::time_point> last_at;
        std::optional<FailureKind> last_failure;
        std::optional<std::chrono::system_clock::time_point> last_answered_at;
        // Calls that failed since the last one that answered.
        std::uint64_t failed_in_row = 0;
    };

    struct Reading {
        std::array<std::uint64_t, kStatuses> turns{};  // by status
        // Turns by time: bucket i holds those at most kTimeBounds[i] and
        // above the bound before (not cumulative); the last those above all.
        std::array<std::uint64_t, kTimeBounds.size() + 1> time_buckets{};
        std::uint64_t time_micros = 0;  // the turns' times, summed
        std::uint64_t prompt_tokens = 0;
        std::uint64_t completion_tokens = 0;
        std::uint64_t cached_tokens = 0;
        std::uint64_t cost_micros = 0;
        std::array<std::uint64_t, kFailureKinds> failures{};  // by kind, the model calls' among them
        ModelCalls model;
    };
    Reading read() const;
    ModelCalls model_calls() const;

private:
    using Count = std::atomic<std::uint64_t>;
    static constexpr std::int64_t kNever = 0;

    std::array<Count, kStatuses> turns_{};
    std::array<Count, kTimeBounds.size() + 1> time_buckets_{};
    Count time_micros_{0};
    Count prompt_{0};
    Count completion_{0};
    Count cached_{0};
    Count cost_micros_{0};
    std::array<Count, kFailureKinds> failures_{};
    Count answered_{0};
    Count model_failed_{0};
    Count failed_in_row_{0};
    // The last call: 0 none yet, 1 answered, 2 + kind failed.
    std::atomic<std::uint8_t> last_{0};
    std::atomic<std::int64_t> last_at_{kNever};  // system clock, nanoseconds since the epoch
    std::atomic<std::int64_t> last_answered_at_{kNever};
};

}  // namespace corvane

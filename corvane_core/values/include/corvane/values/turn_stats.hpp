#pragma once
// The token usage and duration of one model answer, as the provider reports
// it and the kernel's events carry it.
#include <cstdint>

namespace corvane {

// Usage of one answer.
struct AnswerUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint64_t duration_ms = 0;
    // The counts are the server's estimate: the provider reported none.
    bool estimated = false;

    friend bool operator==(const AnswerUsage&, const AnswerUsage&) = default;
};

}  // namespace corvane

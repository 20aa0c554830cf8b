/*
 * Turns enum kinds into the fixed words and error messages that callers show.
 */
#include "corvane/provider/provider.hpp"

namespace corvane {

std::string_view answer_end_word(AnswerEnd end) {
    switch (end) {
        case AnswerEnd::Whole: return "stop";
        case AnswerEnd::Length: return "length";
        case AnswerEnd::ContentFilter: return "content_filter";
    }
    // Reached when the enum holds a value outside the listed cases; such an end reads as "stop".
    return "stop";
}

std::string InferenceError::to_string() const {
    switch (kind_) {
        case Kind::Provider: return "provider error: " + text_;
        case Kind::RateLimited: return "rate limited";
        case Kind::AuthFailed: return "authentication failed";
        case Kind::ContextTooLong:
            // With tokens_ 9000 and max_ 8000 this gives "context too long: 9000 tokens (max
            // 8000)".
            return "context too long: " + std::to_string(tokens_) + " tokens (max " + std::to_string(max_) + ")";
        case Kind::Timeout: return "timeout";
        case Kind::Unknown: return "unknown error: " + text_;
    }
    return text_;
}

}  // namespace corvane

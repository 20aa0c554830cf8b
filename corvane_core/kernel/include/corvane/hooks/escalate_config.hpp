#pragma once
// The escalation hook: offers a human contact for off-topic questions and
// after useless answers.
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct EscalateConfig {
    std::string name;     // blank: named after the hook file
    std::string message;  // "{{question}}" is replaced
    std::vector<std::string> off_topic_keywords;
    bool suppress_on_off_topic = true;
    std::vector<std::string> empty_answer_patterns;
    std::uint64_t min_answer_chars = 30;
    bool remind_next_turn = false;
    friend bool operator==(const EscalateConfig&, const EscalateConfig&) = default;
};

template <>
struct Describe<EscalateConfig> {
    using T = EscalateConfig;
    static constexpr std::string_view name = "EscalateConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name),
        CORVANE_FIELD(message),
        CORVANE_FIELD(off_topic_keywords),
        CORVANE_FIELD(suppress_on_off_topic),
        CORVANE_FIELD(empty_answer_patterns),
        CORVANE_FIELD(min_answer_chars),
        CORVANE_FIELD(remind_next_turn),
    };
};

}  // namespace corvane::config

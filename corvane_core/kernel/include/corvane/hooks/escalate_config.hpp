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
    static constexpr std::string_view name = "EscalateConfig";
    static constexpr auto fields = std::tuple{
        field("name", &EscalateConfig::name),
        field("message", &EscalateConfig::message),
        field("off_topic_keywords", &EscalateConfig::off_topic_keywords),
        field("suppress_on_off_topic", &EscalateConfig::suppress_on_off_topic),
        field("empty_answer_patterns", &EscalateConfig::empty_answer_patterns),
        field("min_answer_chars", &EscalateConfig::min_answer_chars),
        field("remind_next_turn", &EscalateConfig::remind_next_turn),
    };
};

}  // namespace corvane::config

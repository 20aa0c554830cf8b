#pragma once
// The long-term memory hook: recall before a user message, extraction of
// facts and conversation summaries after a turn (`store`).
#include <cstdint>
#include <string>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct MemoryStoreConfig {
    bool enabled = true;
    std::uint64_t min_question_chars = 4;
    std::uint64_t min_answer_chars = 20;
    std::string extractor_instructions;  // blank: the hook's own
    std::string memorizer_model;         // blank: no model named
    std::uint64_t memorize_every = 1;    // 0 counts as 1
    std::uint64_t max_episodes_per_scope = 50;
    std::uint64_t summary_max_chars = 2000;
    friend bool operator==(const MemoryStoreConfig&, const MemoryStoreConfig&) = default;
};

struct MemoryConfig {
    std::string db_path = "data/memory.db";
    std::uint64_t max_candidates = 8;
    double min_confidence = 0.6;
    std::string notice;           // "{{count}}" is replaced; blank: no notice
    std::string inject_template;  // "{{facts}}", "{{summaries}}", "{{memories}}"; blank: the hook's own
    std::uint64_t max_memories_per_scope = 200;
    double dedup_threshold = 0.8;
    std::string judge_instructions;  // blank: the hook's own
    std::string judge_model;         // blank: no model named
    bool backfill = true;
    MemoryStoreConfig store;
    friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;
};

template <>
struct Describe<MemoryStoreConfig> {
    static constexpr std::string_view name = "MemoryStoreConfig";
    static constexpr auto fields = std::tuple{
        field("enabled", &MemoryStoreConfig::enabled),
        field("min_question_chars", &MemoryStoreConfig::min_question_chars),
        field("min_answer_chars", &MemoryStoreConfig::min_answer_chars),
        field("extractor_instructions", &MemoryStoreConfig::extractor_instructions),
        field("memorizer_model", &MemoryStoreConfig::memorizer_model),
        field("memorize_every", &MemoryStoreConfig::memorize_every),
        field("max_episodes_per_scope", &MemoryStoreConfig::max_episodes_per_scope),
        field("summary_max_chars", &MemoryStoreConfig::summary_max_chars),
    };
};

template <>
struct Describe<MemoryConfig> {
    static constexpr std::string_view name = "MemoryConfig";
    static constexpr auto fields = std::tuple{
        field("db_path", &MemoryConfig::db_path),
        field("max_candidates", &MemoryConfig::max_candidates),
        field("min_confidence", &MemoryConfig::min_confidence),
        field("notice", &MemoryConfig::notice),
        field("inject_template", &MemoryConfig::inject_template),
        field("max_memories_per_scope", &MemoryConfig::max_memories_per_scope),
        field("dedup_threshold", &MemoryConfig::dedup_threshold),
        field("judge_instructions", &MemoryConfig::judge_instructions),
        field("judge_model", &MemoryConfig::judge_model),
        field("backfill", &MemoryConfig::backfill),
        field("store", &MemoryConfig::store),
    };
};

}  // namespace corvane::config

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
    using T = MemoryStoreConfig;
    static constexpr std::string_view name = "MemoryStoreConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(enabled),
        CORVANE_FIELD(min_question_chars),
        CORVANE_FIELD(min_answer_chars),
        CORVANE_FIELD(extractor_instructions),
        CORVANE_FIELD(memorizer_model),
        CORVANE_FIELD(memorize_every),
        CORVANE_FIELD(max_episodes_per_scope),
        CORVANE_FIELD(summary_max_chars),
    };
};

template <>
struct Describe<MemoryConfig> {
    using T = MemoryConfig;
    static constexpr std::string_view name = "MemoryConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(db_path),
        CORVANE_FIELD(max_candidates),
        CORVANE_FIELD(min_confidence),
        CORVANE_FIELD(notice),
        CORVANE_FIELD(inject_template),
        CORVANE_FIELD(max_memories_per_scope),
        CORVANE_FIELD(dedup_threshold),
        CORVANE_FIELD(judge_instructions),
        CORVANE_FIELD(judge_model),
        CORVANE_FIELD(backfill),
        CORVANE_FIELD(store),
    };
};

}  // namespace corvane::config

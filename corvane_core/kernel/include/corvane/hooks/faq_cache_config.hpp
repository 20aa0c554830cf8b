/*
 * Holds the tunable settings of the FAQ cache as two plain aggregates, one nested by value in the
 * other, with a default for each setting. The Describe specializations pair every setting with its
 * name, so generic code can walk the structures without knowing them. FaqCacheHook takes the outer
 * structure at construction and exposes it read-only.
 */
#pragma once
// The FAQ-cache hook: answers repeated questions from earlier
// question-answer pairs, and stores new pairs after a turn (`store`).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

// The similarity judge's built-in instructions (360 characters).
inline constexpr std::string_view kFaqJudgeInstructions =
    "You are a question similarity judge. You receive a user question and a list of candidate questions that were "
    "answered before. Decide whether any candidate asks the SAME or a VERY SIMILAR question (same intent, even if "
    "phrased differently, including abbreviations). Respond with JSON only: {\"index\": <best candidate number or "
    "null>, \"confidence\": <0.0 to 1.0>}.";

// The notice shown on a cache hit unless configured otherwise.
inline constexpr std::string_view kFaqHitNotice = "\xE2\x9A\xA1 Отвечено из кэша FAQ";

// Declared ahead of FaqCacheConfig because that structure holds one by value and needs the
// complete type.
struct StoreConfig {
    bool enabled = true;
    std::uint64_t min_question_chars = 8;
    std::uint64_t min_answer_chars = 8;
    std::vector<std::string> skip_answer_patterns;
    std::uint64_t min_links = 0;  // markdown links "](http"; 0: not checked
    bool judge_worth = false;
    std::string store_judge_instructions;  // blank: the hook's own
    friend bool operator==(const StoreConfig&, const StoreConfig&) = default;
};

// First alternative of HookConfig, so its index 0 must keep matching HookKind::FaqCache;
// HookFile::kind() casts the index directly.
struct FaqCacheConfig {
    std::string db_path = "data/faq_cache.db";
    std::uint64_t max_candidates = 5;
    double min_confidence = 0.75;
    bool short_circuit = false;
    double fallback_score = 0.6;
    double fallback_margin = 0.2;
    std::string hit_notice = std::string(kFaqHitNotice);  // blank: no notice
    std::string hint_template;                            // blank: the hook's own
    // Starts as the built-in text itself, whereas `hint_template` and `store_judge_instructions`
    // start blank to select theirs.
    std::string judge_instructions = std::string(kFaqJudgeInstructions);
    StoreConfig store;
    // Compares member by member, including `store`; the doubles must match exactly, so 0.75 and
    // 0.7501 make two configurations different.
    friend bool operator==(const FaqCacheConfig&, const FaqCacheConfig&) = default;
};

template <>
struct Describe<StoreConfig> {
    using T = StoreConfig;
    static constexpr std::string_view name = "StoreConfig";
    // A new StoreConfig member also needs an entry here, or code that walks the description will
    // not see it.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(enabled),
        CORVANE_FIELD(min_question_chars),
        CORVANE_FIELD(min_answer_chars),
        CORVANE_FIELD(skip_answer_patterns),
        CORVANE_FIELD(min_links),
        CORVANE_FIELD(judge_worth),
        CORVANE_FIELD(store_judge_instructions),
    };
};

template <>
struct Describe<FaqCacheConfig> {
    using T = FaqCacheConfig;
    static constexpr std::string_view name = "FaqCacheConfig";
    // `store` is listed as one field; its own members are described by Describe<StoreConfig>. No
    // entry carries kRequired.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(db_path),
        CORVANE_FIELD(max_candidates),
        CORVANE_FIELD(min_confidence),
        CORVANE_FIELD(short_circuit),
        CORVANE_FIELD(fallback_score),
        CORVANE_FIELD(fallback_margin),
        CORVANE_FIELD(hit_notice),
        CORVANE_FIELD(hint_template),
        CORVANE_FIELD(judge_instructions),
        CORVANE_FIELD(store),
    };
};

}  // namespace corvane::config

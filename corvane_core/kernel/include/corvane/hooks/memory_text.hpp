#pragma once
// The memory hook's keys and text similarity: scope and session of a hook
// context, stemmed word sets and their Jaccard similarity.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "corvane/kernel/hook.hpp"
#include "corvane/util/text_tokens.hpp"

namespace corvane::hooks::memory {

// The memory hook shares the keyword tokeniser's stop-word list.
using corvane::STOP_WORDS;

// Word endings removed by `stem`, tried in this order.
inline constexpr std::array<std::string_view, 69> STEM_SUFFIXES = {
    "иями", "ями", "ами", "ого", "его", "ому", "ему", "ыми", "ими", "юсь", "ешь", "ишь", "ите", "ете",
    "ать",  "ять", "ить", "еть", "уть", "ють", "ют",  "ат",  "ят",  "ет",  "ут",  "ит",  "им",  "ем",
    "ся",   "сь",  "лю",  "ие",  "ые",  "ое",  "ей",  "ий",  "ый",  "ой",  "ая",  "яя",  "ую",  "юю",
    "ах",   "ях",  "ам",  "ям",  "ом",  "ым",  "а",   "я",   "у",   "ю",   "о",   "е",   "ы",   "и",
    "ь",    "й",   "ing", "tion", "ness", "ment", "able", "ible", "ly", "ed", "es", "er", "s"};

// The trimmed user id, else session id, else template (first not blank);
// else the agent name as it is.
std::string scope_key(const HookContext& ctx);
// The trimmed session id when not blank, else "default".
std::string session_key(const HookContext& ctx);

std::string stem(std::string_view word);
TokenSet word_set(std::string_view text);
double jaccard_similarity(std::string_view a, std::string_view b);

}  // namespace corvane::hooks::memory

/*
 * Makes bounded keys from a hook context and measures how alike two texts are. For the comparison
 * each text is split into words, the words are cut to stems, and the two sets of stems are scored,
 * so different endings of one word can count as a match.
 */
#include "corvane/hooks/memory_text.hpp"

#include <utility>
#include <vector>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks::memory {
namespace {

std::optional<std::string> trimmed_present(const std::optional<std::string>& v) {
    if (!v || util::is_blank(*v)) return std::nullopt;
    return std::string(util::trim_unicode(*v));
}

}  // namespace

// Both are indexed columns: bounded like every key made from outside text.
std::string scope_key(const HookContext& ctx) {
    // A missing or blank value falls through to the next one, so a user id of only spaces yields
    // the session's key.
    if (auto u = trimmed_present(ctx.user_id)) return duckdb::bounded_key(*u);
    if (auto s = trimmed_present(ctx.session_id)) return duckdb::bounded_key(*s);
    if (auto t = trimmed_present(ctx.template_name)) return duckdb::bounded_key(*t);
    return duckdb::bounded_key(ctx.agent);
}

std::string session_key(const HookContext& ctx) {
    return duckdb::bounded_key(trimmed_present(ctx.session_id).value_or("default"));
}

std::string stem(std::string_view word) {
    const std::size_t n = util::utf8_length(word);
    for (std::string_view suffix : STEM_SUFFIXES) {
        if (!word.ends_with(suffix)) continue;
        // A matching suffix is cut only if at least three characters stay: a two-character suffix
        // needs a word of five. Otherwise the later suffixes still get their try.
        if (n > util::utf8_length(suffix) + 2) return std::string(word.substr(0, word.size() - suffix.size()));
    }
    return std::string(word);
}

TokenSet word_set(std::string_view text) {
    std::vector<std::string> stems;
    for (const auto& w : text_words(text)) stems.push_back(stem(w));
    return TokenSet(std::move(stems));
}

double jaccard_similarity(std::string_view a, std::string_view b) {
    return token_set_similarity(word_set(a), word_set(b));
}

}  // namespace corvane::hooks::memory

// The pieces of the FAQ cache that need no model: verdict reading, notices,
// links, the pair layout, overlap scores and storing a pair.
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/judge.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/text_tokens.hpp"

namespace corvane::hooks::faq_cache {
namespace {

// `from` must not be empty: an empty text is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Steps over the inserted text, so a `to` containing `from` is not expanded again.
        pos += to.size();
    }
    return text;
}

}  // namespace

// Accepts an object or a positional array: `{"index": 3, "confidence": 0.8}` and `[3, 0.8]` give
// the same result. A missing field, or a null `index`, leaves the default of `JudgeResponse`,
// whereas a null `confidence` is an error.
Result<JudgeResponse, std::string> parse_judge_response(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed.ok()) return Err{parsed.error()};
    const Json& v = *parsed;
    const Json* index = nullptr;
    const Json* confidence = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("index"); it != v.end()) index = &*it;
        if (auto it = v.find("confidence"); it != v.end()) confidence = &*it;
    } else if (v.is_array()) {
        if (v.empty() || v.size() > 2) return Err{std::string("invalid length, expected struct JudgeResponse")};
        index = &v[0];
        if (v.size() > 1) confidence = &v[1];
    } else {
        return Err{std::string("invalid type, expected struct JudgeResponse")};
    }
    JudgeResponse out;
    if (index && !index->is_null()) {
        // Negative and fractional numbers fail here, so -1 or 2.0 is refused and not converted.
        if (!index->is_number_unsigned()) return Err{std::string("invalid value for `index`, expected u64")};
        out.index = index->get<std::uint64_t>();
    }
    if (confidence) {
        if (!confidence->is_number()) return Err{std::string("invalid type for `confidence`, expected f64")};
        out.confidence = confidence->get<double>();
    }
    return out;
}

// An answer without the field counts as `false`, so `{}` and `[]` both give `false`, but a wrong
// type such as the text `"true"` is an error.
Result<bool, std::string> parse_worth_response(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed.ok()) return Err{parsed.error()};
    const Json& v = *parsed;
    const Json* worth = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("worth"); it != v.end()) worth = &*it;
    } else if (v.is_array()) {
        if (v.size() > 1) return Err{std::string("invalid length, expected struct WorthResponse")};
        if (!v.empty()) worth = &v[0];
    } else {
        return Err{std::string("invalid type, expected struct WorthResponse")};
    }
    if (!worth) return false;
    if (!worth->is_boolean()) return Err{std::string("invalid type for `worth`, expected a boolean")};
    return worth->get<bool>();
}

std::optional<std::string> render_notice(std::string_view tmpl, std::string_view question,
                                         std::string_view matched_question) {
    // A blank template means no notice at all, which differs from a notice with empty text.
    const std::string_view trimmed = util::trim_unicode(tmpl);
    if (trimmed.empty()) return std::nullopt;
    std::string text = replace_all(std::string(trimmed), "{{question}}", question);
    return replace_all(std::move(text), "{{matched_question}}", matched_question);
}

std::uint64_t count_links(std::string_view text) {
    std::uint64_t n = 0;
    // Moving on by 6, the length of `](http`, avoids counting one match twice. Both http and https
    // targets count; relative ones do not.
    for (std::size_t pos = text.find("](http"); pos != std::string_view::npos; pos = text.find("](http", pos + 6)) ++n;
    return n;
}

std::string pair_meta(std::string_view answer) {
    Json meta = Json::object();
    meta["answer"] = std::string(answer);
    // With its default handler `dump` throws on invalid UTF-8; `replace` writes U+FFFD in its
    // place, so such an answer can still be stored.
    return meta.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string owner_of(const HookContext& ctx) {
    // Agents with the same template name share one owner and so one set of pairs; a missing or
    // empty template name falls back to the agent.
    if (ctx.template_name && !ctx.template_name->empty()) return *ctx.template_name;
    return ctx.agent;
}

bool store_pair(MessageBackend& store, const std::string& owner, std::string_view question, std::string_view answer) {
    // `false` covers both a blank side, where nothing is written, and a failed write.
    if (util::is_blank(question) || util::is_blank(answer)) return false;
    const std::string scope = "faq:" + owner;
    auto replaced = store.replace_by_content(scope, "faq", "message", std::string(question), pair_meta(answer));
    if (!replaced.ok()) return false;
    log::debug(kFaqLogTarget, "faq_cache: stored Q&A pair",
               {{"agent", owner}, {"question_len", question.size()}, {"replaced", *replaced > 0}});
    return true;
}

std::vector<double> overlap_scores(std::string_view question, const std::vector<Candidate>& candidates) {
    std::vector<double> scores;
    scores.reserve(candidates.size());
    const TokenSet asked = text_tokens(question);
    // Score i belongs to candidate i, so the order must be kept; the question is split into tokens
    // once, outside the loop.
    for (const auto& c : candidates) scores.push_back(token_set_similarity(asked, text_tokens(c.question)));
    return scores;
}

}  // namespace corvane::hooks::faq_cache

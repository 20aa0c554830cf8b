// The FAQ cache hook's two turn hook points: lookup and store.
#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/judge.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks {

using faq_cache::Candidate;

// Prefers the kernel's store and opens one only when there is no kernel or it has none to give.
// Opening goes through run_blocking to keep that work off the coroutine's thread. The result may
// be null, which lookup() and store() both check.
boost::asio::awaitable<std::shared_ptr<MessageBackend>> FaqCacheHook::message_store(const HookContext& ctx) {
    if (ctx.kernel)
        if (auto store = ctx.kernel->message_store()) co_return store;
    co_return co_await platform::run_blocking([this] { return open_store(); });
}

boost::asio::awaitable<HookOutcome> FaqCacheHook::before_user_message(HookContext ctx, Message& message) {
    co_return co_await lookup(std::move(ctx), message);
}

boost::asio::awaitable<std::optional<std::string>> FaqCacheHook::after_turn(HookContext ctx, std::optional<Message> user,
                                                                            std::optional<Message> assistant) {
    // Awaited, so the hook point ends only after the pair is stored or dropped. The empty result
    // means that storing adds no text to the turn.
    co_await store(std::move(ctx), std::move(user), std::move(assistant));
    co_return std::nullopt;
}

// Searches the store for earlier questions, lets a judge or the word overlap pick one and serves
// its answer. Whatever goes wrong on the way ends in an empty outcome, so the turn then runs as if
// there were no cache.
boost::asio::awaitable<HookOutcome> FaqCacheHook::lookup(HookContext ctx, const Message& message) {
    const std::string question(util::trim_unicode(message.content));
    // The same minimum as in store(): a question too short to be stored is not searched for
    // either.
    if (util::utf8_length(question) < config_.store.min_question_chars) co_return HookOutcome{};
    auto store = co_await message_store(ctx);
    if (!store) co_return HookOutcome{};
    // Confines the search to one owner. store() takes its owner from the same owner_of, so a
    // change there affects both sides.
    const std::string scope = "faq:" + faq_cache::owner_of(ctx);
    const std::size_t limit = config_.max_candidates;
    // The lambda refers to locals of this coroutine. That holds because the co_await keeps the
    // frame alive until the search has returned.
    auto hits = co_await platform::run_blocking([&] { return store->search(scope, question, limit); });
    if (!hits.ok()) {
        log::warn(kFaqLogTarget, "faq_cache: search failed", {{"error", hits.error()}, {"scope", scope}});
        co_return HookOutcome{};
    }
    std::vector<Candidate> candidates;
    for (const auto& hit : *hits) {
        // Written as a negated comparison so that a NaN score is dropped too; a test for score <=
        // 0.0 would let it through.
        if (!(hit.score > 0.0) || !hit.meta) continue;
        auto read = read_json(*hit.meta);
        if (!read || !read->is_object()) continue;
        const Json& meta = *read;
        auto answer = meta.find("answer");
        if (answer == meta.end() || !answer->is_string()) continue;
        // Hits without a usable answer are skipped, so positions here can differ from those in
        // hits. From now on an index always means a place in candidates.
        candidates.push_back(Candidate{hit.content, answer->get<std::string>()});
    }
    if (candidates.empty()) co_return HookOutcome{};

    Verdict verdict;
    if (ctx.kernel) verdict = co_await ask_similarity_judge(ctx, question, candidates);
    // The overlap decides only when no judge gave a usable reply. A judge that replied without a
    // match leaves available true, and its refusal stands. candidates is not empty here, which
    // overlap_fallback needs.
    if (!verdict.available) verdict.match = overlap_fallback(question, candidates);
    if (!verdict.match) co_return HookOutcome{};
    co_return serve(ctx, question, candidates[*verdict.match]);
}

boost::asio::awaitable<FaqCacheHook::Verdict> FaqCacheHook::ask_similarity_judge(
    const HookContext& ctx, const std::string& question, const std::vector<Candidate>& candidates) {
    std::string request = "User question:\n" + question + "\n\nCandidate previously answered questions:\n";
    // Candidates are numbered from 0, one per line, so the index in the judge's reply can be used
    // on the vector as it is.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        request += fmt::format("{}{}: {}", i ? "\n" : "", i, candidates[i].question);
    request += "\n\n" + std::string(faq_cache::FAQ_JUDGE_REQUEST_TAIL);
    JudgeCall call;
    call.name = ctx.agent + "-judge";
    call.instructions = util::is_blank(config_.judge_instructions) ? std::string(faq_cache::FAQ_JUDGE_INSTRUCTIONS)
                                                                    : config_.judge_instructions;
    call.request = std::move(request);
    call.before_send = [&](const Pid& child) {
        log::debug(kFaqLogTarget, "faq_cache: asking similarity judge",
                   {{"judge", child.short_str()}, {"parent", ctx.pid.short_str()}});
    };
    auto exchange = co_await ask_child(ctx, std::move(call));
    // Starts out as unavailable. Each early return below keeps it so, which sends lookup() to the
    // overlap fallback.
    Verdict out;
    if (exchange.stage == JudgeExchange::Stage::SpawnFailed) {
        log::warn(kFaqLogTarget, "faq_cache: failed to spawn judge child process", {{"error", exchange.text}});
        co_return out;
    }
    if (exchange.stage == JudgeExchange::Stage::SendFailed) {
        log::debug(kFaqLogTarget, "faq_cache: judge child failed",
                   {{"judge", exchange.child.short_str()}, {"error", exchange.text}});
        co_return out;
    }
    if (exchange.text.empty()) co_return out;
    auto response = faq_cache::parse_judge_response(extract_json(exchange.text));
    if (!response.ok()) co_return out;
    // Set before the index is looked at: a reply that parses is the judge's decision. With no
    // index, one out of range or too little confidence, match stays empty and nothing is served.
    out.available = true;
    if (!response->index) {
        log::debug(kFaqLogTarget, "faq_cache: judge found no match");
    } else if (*response->index >= candidates.size()) {
        // With three candidates the valid indexes are 0 to 2, so 3 is refused here. The test must
        // come before the cast below, since lookup() uses the match without a further check.
        log::debug(kFaqLogTarget, "faq_cache: judge index out of range",
                   {{"idx", *response->index}, {"total", candidates.size()}});
    } else if (response->confidence < config_.min_confidence) {
        log::debug(kFaqLogTarget, "faq_cache: below threshold",
                   {{"idx", *response->index}, {"confidence", response->confidence}});
    } else {
        out.match = static_cast<std::size_t>(*response->index);
    }
    co_return out;
}

// Picks the candidate with the highest score if it is good enough and clearly ahead of the second.
// Needs at least one candidate, as order[0] is read without a test.
std::optional<std::size_t> FaqCacheHook::overlap_fallback(const std::string& question,
                                                          const std::vector<Candidate>& candidates) const {
    const auto scores = faq_cache::overlap_scores(question, candidates);
    std::vector<std::size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indexes rather than candidates, so the result still fits the caller's vector. Being
    // stable, it keeps the search order among equal scores.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    const double top = scores[order[0]];
    if (top < config_.fallback_score) return std::nullopt;
    // A single candidate needs no lead. With fallback_score 0.7 and fallback_margin 0.2, scores of
    // 0.9 and 0.6 pick the first, while 0.9 and 0.8 are too close and give no match.
    if (order.size() == 1 || top - scores[order[1]] >= config_.fallback_margin) {
        log::debug(kFaqLogTarget, "faq_cache: judge unavailable, using overlap fallback", {{"score", top}});
        return order[0];
    }
    log::debug(kFaqLogTarget, "faq_cache: fallback match ambiguous, rejecting", {{"top", top}, {"second", scores[order[1]]}});
    return std::nullopt;
}

// The notice is set in both modes. With short_circuit the cached answer becomes the reply itself;
// otherwise it goes to the model as an injected system message.
HookOutcome FaqCacheHook::serve(const HookContext& ctx, const std::string& question, const Candidate& match) const {
    std::vector<log::Field> fields{{"agent", ctx.agent}};
    if (ctx.template_name) fields.emplace_back("template", *ctx.template_name);
    // Only the length of the matched question, in bytes, goes to the log, not its text.
    fields.emplace_back("matched_len", match.question.size());
    fields.emplace_back("short_circuit", config_.short_circuit);
    log::info(kFaqLogTarget, "faq_cache: similar question found, serving cached answer", fields);
    HookOutcome out;
    out.notice = faq_cache::render_notice(config_.hit_notice, question, match.question);
    if (config_.short_circuit) {
        out.reply = match.answer;
        return out;
    }
    std::string hint;
    if (util::is_blank(config_.hint_template)) {
        hint = "A similar question was asked before and answered:\nQuestion: " + match.question +
               "\nAnswer: " + match.answer + "\nUse this information when responding to the user.";
    } else {
        hint = std::string(util::trim_unicode(config_.hint_template));
        auto replace = [&](std::string_view from, std::string_view to) {
            std::size_t pos = 0;
            while ((pos = hint.find(from, pos)) != std::string::npos) {
                hint.replace(pos, from.size(), to);
                // Moves on behind the inserted text. Searching from the same place again would
                // never end if the value contained the placeholder it replaces.
                pos += to.size();
            }
        };
        replace("{{question}}", question);
        replace("{{matched_question}}", match.question);
        replace("{{answer}}", match.answer);
    }
    out.inject.push_back(Message::system(std::move(hint)));
    return out;
}

// Three results are possible: true and false are the judge's view, while nullopt means that no
// view was obtained, be it for want of a kernel, a failed child or a reply that is empty or does
// not parse. store() treats nullopt differently from false.
boost::asio::awaitable<std::optional<bool>> FaqCacheHook::ask_worth_judge(const HookContext& ctx,
                                                                          const std::string& question,
                                                                          const std::string& answer) {
    if (!ctx.kernel) co_return std::nullopt;
    JudgeCall call;
    call.name = ctx.agent + "-storejudge";
    call.instructions = util::is_blank(config_.store.store_judge_instructions)
                            ? std::string(faq_cache::WORTH_JUDGE_INSTRUCTIONS)
                            : config_.store.store_judge_instructions;
    // The cut at 2000 bounds the request only; store() keeps the full answer.
    call.request = "User question:\n" + question + "\n\nAssistant answer:\n" +
                   std::string(util::utf8_prefix(answer, 2000)) + "\n\n" + std::string(faq_cache::WORTH_REQUEST_TAIL);
    auto exchange = co_await ask_child(ctx, std::move(call));
    if (exchange.stage == JudgeExchange::Stage::SpawnFailed) {
        log::warn(kFaqLogTarget, "faq_cache: failed to spawn worth judge", {{"error", exchange.text}});
        co_return std::nullopt;
    }
    if (exchange.stage == JudgeExchange::Stage::SendFailed) {
        log::debug(kFaqLogTarget, "faq_cache: worth judge failed",
                   {{"judge", exchange.child.short_str()}, {"error", exchange.text}});
        co_return std::nullopt;
    }
    if (exchange.text.empty()) co_return std::nullopt;
    auto worth = faq_cache::parse_worth_response(extract_json(exchange.text));
    if (!worth.ok()) co_return std::nullopt;
    co_return *worth;
}

// Runs the checks from cheap to costly: settings and lengths, then patterns and links, and only
// then the judge, which needs a child process. The first check that fails ends the call without
// storing.
boost::asio::awaitable<void> FaqCacheHook::store(HookContext ctx, std::optional<Message> user,
                                                 std::optional<Message> assistant) {
    const auto& cfg = config_.store;
    if (!cfg.enabled) {
        log::debug(kFaqLogTarget, "faq_cache: store disabled");
        co_return;
    }
    if (!user || !assistant) {
        log::debug(kFaqLogTarget, "faq_cache: no question/answer, skipping store");
        co_return;
    }
    // The trimmed texts are the ones measured, checked, judged and stored, so surrounding blanks
    // cannot lift a pair over a minimum.
    const std::string question(util::trim_unicode(user->content));
    const std::string answer(util::trim_unicode(assistant->content));
    const std::size_t q_len = util::utf8_length(question), a_len = util::utf8_length(answer);
    if (q_len < cfg.min_question_chars || a_len < cfg.min_answer_chars) {
        log::debug(kFaqLogTarget, "faq_cache: pair too short, skipping store", {{"q_len", q_len}, {"a_len", a_len}});
        co_return;
    }
    // The answer is lowered once and each pattern as it is tried, so the patterns match in either
    // case and anywhere in the answer.
    const std::string lowered = util::unicode_lower(answer);
    for (const auto& pattern : cfg.skip_answer_patterns)
        if (lowered.find(util::unicode_lower(pattern)) != std::string::npos) {
            log::debug(kFaqLogTarget, "faq_cache: answer matches a skip pattern, not storing");
            co_return;
        }
    // A minimum of 0 turns the check off and saves the counting. With a minimum of 2, an answer
    // with one link is dropped and one with two goes on.
    if (cfg.min_links > 0)
        if (auto links = faq_cache::count_links(answer); links < cfg.min_links) {
            log::debug(kFaqLogTarget, "faq_cache: answer has too few links, not storing", {{"links", links}});
            co_return;
        }
    if (cfg.judge_worth) {
        auto worth = co_await ask_worth_judge(ctx, question, answer);
        // A judge that cannot be asked does not cost the pair: only a clear no prevents storing.
        if (!worth) {
            log::debug(kFaqLogTarget, "faq_cache: worth judge unavailable, storing anyway");
        } else if (!*worth) {
            log::debug(kFaqLogTarget, "faq_cache: worth judge rejected answer, not storing");
            co_return;
        }
    }
    auto store = co_await message_store(ctx);
    if (!store) co_return;
    const std::string owner = faq_cache::owner_of(ctx);
    // The blocking call borrows the store by reference; the local pointer keeps it alive until the
    // call has returned.
    co_await platform::run_blocking([&] { return faq_cache::store_pair(*store, owner, question, answer); });
}

}  // namespace corvane::hooks

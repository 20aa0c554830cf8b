#pragma once
// The FAQ cache hook: answers a question that was answered before (or hands
// the earlier answer to the model as a hint), and keeps new question-answer
// pairs after a turn. Pairs are messages of the message store, role "faq",
// under the scope "faq:<template or agent>".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/poisonable.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/services.hpp"

namespace corvane::hooks {

inline constexpr std::string_view kFaqLogTarget = "corvane_core::hooks::faq_cache";

namespace faq_cache {

inline constexpr std::string_view FAQ_JUDGE_INSTRUCTIONS = config::kFaqJudgeInstructions;
inline constexpr std::string_view FAQ_JUDGE_REQUEST_TAIL =
    "Decide whether any candidate asks the SAME or a VERY SIMILAR question (same intent, even if phrased differently, "
    "including abbreviations). Respond with JSON only: {\"index\": <best candidate number or null>, \"confidence\": "
    "<0.0 to 1.0>}";
inline constexpr std::string_view WORTH_JUDGE_INSTRUCTIONS =
    "You decide whether an assistant answer is worth caching for future similar questions. A cache-worthy answer is "
    "substantive and actually answers the question (for a source-citing agent: it cites sources). Reject: no-results "
    "replies, \"I can't help\" refusals, vague non-answers, and very short generic replies. Respond with JSON only: "
    "{\"worth\": true} or {\"worth\": false}.";
inline constexpr std::string_view WORTH_REQUEST_TAIL =
    "Decide whether this answer is worth caching for future similar questions. Respond with JSON only: {\"worth\": "
    "true} or {\"worth\": false}";

struct Candidate {
    std::string question;
    std::string answer;
};

// The similarity judge's verdict.
struct JudgeResponse {
    std::optional<std::uint64_t> index;
    double confidence = 0.0;
};
Result<JudgeResponse, std::string> parse_judge_response(std::string_view text);
// The worth judge's verdict.
Result<bool, std::string> parse_worth_response(std::string_view text);

// The template trimmed with the two placeholders filled; none when blank.
std::optional<std::string> render_notice(std::string_view tmpl, std::string_view question,
                                         std::string_view matched_question);
std::uint64_t count_links(std::string_view text);
// {"answer": ...} in compact form.
std::string pair_meta(std::string_view answer);
// The owner of a call: the template when present and not empty, else the agent.
std::string owner_of(const HookContext& ctx);
// Replaces any stored pair of the same question in one store operation.
bool store_pair(MessageBackend& store, const std::string& owner, std::string_view question, std::string_view answer);
// Overlap scores of `question` against each candidate, in candidate order.
std::vector<double> overlap_scores(std::string_view question, const std::vector<Candidate>& candidates);

// Moves the pairs of a legacy `qa_pairs` table into `store`, then retires the
// file (renamed with ".migrated"). All or nothing: the table and the file
// stay as they were unless every pair was stored. The number moved.
Result<std::uint64_t, std::string> migrate_legacy_file(const std::string& path, MessageBackend& store);

}  // namespace faq_cache

class FaqCacheHook : public Hook {
public:
    explicit FaqCacheHook(config::FaqCacheConfig config) : config_(std::move(config)) {}

    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;
    boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx, std::optional<Message> user,
                                                                  std::optional<Message> assistant) override;

    boost::asio::awaitable<HookOutcome> lookup(HookContext ctx, const Message& message);
    boost::asio::awaitable<void> store(HookContext ctx, std::optional<Message> user, std::optional<Message> assistant);

    // The kernel's message store, else the hook's own fallback store.
    boost::asio::awaitable<std::shared_ptr<MessageBackend>> message_store(const HookContext& ctx);
    // The fallback store at `db_path`, opened (and legacy pairs moved into it) on first use.
    std::shared_ptr<MessageBackend> open_store();

    const config::FaqCacheConfig& config() const { return config_; }

private:
    // The verdict of the similarity judge: a candidate number, no match
    // (nothing), or unavailable (an error).
    struct Verdict {
        bool available = false;
        std::optional<std::size_t> match;
    };
    boost::asio::awaitable<Verdict> ask_similarity_judge(const HookContext& ctx, const std::string& question,
                                                         const std::vector<faq_cache::Candidate>& candidates);
    std::optional<std::size_t> overlap_fallback(const std::string& question,
                                                const std::vector<faq_cache::Candidate>& candidates) const;
    HookOutcome serve(const HookContext& ctx, const std::string& question, const faq_cache::Candidate& match) const;
    // true: worth, false: not worth, nothing: unavailable.
    boost::asio::awaitable<std::optional<bool>> ask_worth_judge(const HookContext& ctx, const std::string& question,
                                                                const std::string& answer);

    config::FaqCacheConfig config_;
    Poisonable<std::shared_ptr<MessageBackend>> fallback_;
};

}  // namespace corvane::hooks

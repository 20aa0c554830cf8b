/*
 * Offers a human contact around a chat turn. When an answer is useless, after_turn returns the
 * contact text and marks the process in pending_. The next user message of that process takes the
 * mark away and may inject a reminder for the model. Questions that match an off-topic keyword are
 * refused outright or get the same injected contact, as configured. Both hook points share
 * pending_, so each touches it only under mutex_.
 */
#include "corvane/hooks/escalate.hpp"

#include <algorithm>

#include "corvane/hooks/template_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/text_tokens.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks {

bool EscalateHook::is_off_topic(std::string_view question) const {
    if (config_.off_topic_keywords.empty()) return false;
    const TokenSet words = text_tokens(question);
    for (const auto& keyword : config_.off_topic_keywords) {
        const TokenSet needed = text_tokens(keyword);
        // The empty set is included in every set, so a keyword without tokens would make each
        // question off-topic.
        if (needed.empty()) continue;
        // All tokens of the keyword must occur, in whatever order or place. std::includes relies
        // on both sets being sorted alike.
        if (std::includes(words.begin(), words.end(), needed.begin(), needed.end())) return true;
    }
    return false;
}

bool EscalateHook::is_useless(std::string_view answer) const {
    const std::string_view trimmed = util::trim_unicode(answer);
    // Measured after trimming, so an answer of blanks has length 0 and is useless for any minimum
    // above 0.
    if (util::utf8_length(trimmed) < config_.min_answer_chars) return true;
    const std::string lower = util::unicode_lower(trimmed);
    for (const auto& pattern : config_.empty_answer_patterns)
        if (lower.find(util::unicode_lower(pattern)) != std::string::npos) return true;
    return false;
}

boost::asio::awaitable<HookOutcome> EscalateHook::before_user_message(HookContext ctx, Message& message) {
    const std::string question(util::trim_unicode(message.content));
    bool was_pending = false;
    {
        std::lock_guard lock(mutex_);
        // The mark is used up even when reminders are off or the question is then suppressed, so
        // it lasts for one message.
        was_pending = pending_.erase(ctx.pid) > 0;
    }
    const bool remind = was_pending && config_.remind_next_turn;
    const bool off_topic = is_off_topic(question);
    const std::string contact = fill_question(config_.message, question);
    HookOutcome out;
    if (off_topic && config_.suppress_on_off_topic) {
        log::info(kEscalateLogTarget, "escalate: off-topic question suppressed", {{"pid", ctx.pid.short_str()}});
        out.reply = std::string(kOffTopicRefusal) + "\n\n" + contact;
        co_return out;
    }
    if (off_topic || remind)
        out.inject.push_back(Message::system("[Escalation contact] The user may need human help for: \"" + question +
                                             "\". Politely offer this contact if you cannot answer:\n" + contact));
    co_return out;
}

boost::asio::awaitable<std::optional<std::string>> EscalateHook::after_turn(HookContext ctx, std::optional<Message> user,
                                                                            std::optional<Message> assistant) {
    if (!assistant || !is_useless(assistant->content)) co_return std::nullopt;
    log::info(kEscalateLogTarget, "escalate: useless answer detected, offering contact", {{"pid", ctx.pid.short_str()}});
    {
        std::lock_guard lock(mutex_);
        pending_.insert(ctx.pid);
    }
    // Without a user message the contact text is filled with an empty question.
    const std::string question = user ? std::string(util::trim_unicode(user->content)) : std::string();
    co_return std::string(kUselessAnswerLead) + "\n" + fill_question(config_.message, question);
}

}  // namespace corvane::hooks

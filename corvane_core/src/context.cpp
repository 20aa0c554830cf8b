/*
 * Keeps a message list within a token budget. push appends and then trims; trim removes messages
 * from the front as the strategy says, then sweeps tool results whose assistant call has gone.
 */
#include "corvane/context.hpp"

#include <unordered_set>

namespace corvane {

std::uint32_t estimate_message_tokens(const Message& m) {
    // Four bytes count as one token, rounded down but never below 1: 10 bytes give 2 and empty
    // content gives 1.
    auto n = static_cast<std::uint32_t>(m.content.size() / 4);
    return n == 0 ? 1 : n;
}

std::uint32_t Context::estimated_tokens() const {
    std::uint32_t sum = 0;
    for (const auto& m : messages) sum += estimate_message_tokens(m);
    return sum;
}

void Context::push(Message m) {
    messages.push_back(std::move(m));
    trim();
}

void Context::trim() {
    // Each removal from the front recomputes the estimate before deciding again.
    while (!messages.empty() && estimated_tokens() > max_tokens) {
        if (std::holds_alternative<TrimStrategy::DropOldest>(strategy.v)) {
            messages.erase(messages.begin());
        } else if (auto* s = std::get_if<TrimStrategy::Summarize>(&strategy.v)) {
            // keep_recent outranks the budget: the loop ends here even if the estimate is still
            // above max_tokens.
            if (messages.size() <= s->keep_recent) break;
            if (!summary) summary = ContextSummary{};
            summary->text += messages.front().content;
            summary->text.push_back('\n');
            summary->folded_count += 1;
            messages.erase(messages.begin());
        } else {
            auto max_messages = std::get<TrimStrategy::SlidingWindow>(strategy.v).max_messages;
            // The window applies only once the budget is exceeded. With max_messages 3 and 5
            // messages the first 2 go; 0 removes them all.
            if (messages.size() > max_messages)
                messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(max_messages));
            if (messages.empty()) break;
            if (estimated_tokens() <= max_tokens) break;
            // Still over budget inside the window, so the list can end up shorter than
            // max_messages.
            messages.erase(messages.begin());
        }
    }
    sweep_unpaired_tool_results();
}

void Context::sweep_unpaired_tool_results() {
    std::unordered_set<std::string> ids;
    for (const auto& m : messages)
        if (m.role == Role::Assistant && m.tool_calls)
            for (const auto& c : *m.tool_calls) ids.insert(c.id);
    std::erase_if(messages, [&](const Message& m) {
        return m.role == Role::Tool && (!m.tool_call_id || !ids.contains(*m.tool_call_id));
    });
}

}  // namespace corvane

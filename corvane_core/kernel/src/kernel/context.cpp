/*
 * Keeps a conversation's messages within a token estimate and holds on to their written form for
 * reuse. Each message has a number at the same place in seq_; push adds both, then trim drops from
 * the front as the strategy says and sweeps out tool results left without their call.
 * written_messages uses the numbers to tell which forms still stand, so the two lists must change
 * together.
 */
#include "corvane/kernel/context.hpp"

#include <algorithm>
#include <unordered_set>

namespace corvane {

// Counts four bytes of content as one token, rounded down but at least 1: 3 bytes give 1, 10 bytes
// give 2. Tool calls are not counted.
std::uint32_t estimate_message_tokens(const Message& m) {
    auto n = static_cast<std::uint32_t>(m.content.size() / 4);
    return n == 0 ? 1 : n;
}

std::uint32_t Context::estimated_tokens() const {
    std::uint32_t sum = 0;
    for (const auto& m : messages) sum += estimate_message_tokens(m);
    return sum;
}

void Context::sync_seq() {
    // Code that assigned `messages` directly leaves the numbers out of step: renumber.
    if (seq_.size() == messages.size()) return;
    // next_seq_ runs on rather than starting again, so forms written under the old numbers match
    // no renumbered message.
    seq_.clear();
    for (std::size_t i = 0; i < messages.size(); ++i) seq_.push_back(next_seq_++);
}

void Context::erase_front() {
    messages.erase(messages.begin());
    seq_.erase(seq_.begin());
}

void Context::push(Message m) {
    sync_seq();
    messages.push_back(std::move(m));
    seq_.push_back(next_seq_++);
    trim();
}

// Moves the kept messages forward in place, in their order. It reads seq_[i] for each message, so
// the caller must have called sync_seq first.
void Context::remove_where(const std::function<bool(const Message&, std::uint64_t)>& drop) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (drop(messages[i], seq_[i])) continue;
        if (keep != i) {
            messages[keep] = std::move(messages[i]);
            seq_[keep] = seq_[i];
        }
        ++keep;
    }
    messages.resize(keep);
    seq_.resize(keep);
}

// Numbers rise along the list, so this cuts off its tail: of 3, 4, 5, 6, a seq of 5 leaves 3 and
// 4.
void Context::remove_from_seq(std::uint64_t seq) {
    sync_seq();
    remove_where([seq](const Message&, std::uint64_t s) { return s >= seq; });
}

std::optional<std::uint64_t> Context::seq_at(std::size_t i) const {
    if (seq_.size() != messages.size() || i >= seq_.size()) return std::nullopt;
    return seq_[i];
}

void Context::trim() {
    sync_seq();
    // Each removal from the front recomputes the estimate before deciding again.
    while (!messages.empty() && estimated_tokens() > max_tokens) {
        if (std::holds_alternative<TrimStrategy::DropOldest>(strategy.v)) {
            erase_front();
        } else if (auto* s = std::get_if<TrimStrategy::Summarize>(&strategy.v)) {
            if (messages.size() <= s->keep_recent) break;
            if (!summary) summary = ContextSummary{};
            summary->text += messages.front().content;
            summary->text.push_back('\n');
            summary->folded_count += 1;
            erase_front();
        } else {
            auto max_messages = std::get<TrimStrategy::SlidingWindow>(strategy.v).max_messages;
            while (messages.size() > max_messages) erase_front();
            if (messages.empty()) break;
            // Cutting to the window may have been enough; if not, one more goes and the loop
            // estimates again.
            if (estimated_tokens() <= max_tokens) break;
            erase_front();
        }
    }
    sweep_unpaired_tool_results();
}

void Context::sweep_unpaired_tool_results() {
    // Every push sweeps, and most conversations hold no tool result at all.
    if (std::none_of(messages.begin(), messages.end(), [](const Message& m) { return m.role == Role::Tool; })) return;
    std::unordered_set<std::string> ids;
    for (const auto& m : messages)
        if (m.role == Role::Assistant && m.tool_calls)
            for (const auto& c : *m.tool_calls) ids.insert(c.id);
    remove_where([&](const Message& m, std::uint64_t) {
        return m.role == Role::Tool && (!m.tool_call_id || !ids.contains(*m.tool_call_id));
    });
}

void Context::forget_written() {
    written_format_ = nullptr;
    std::string().swap(written_text_);
    std::vector<Written>().swap(written_);
}

// The view points into written_text_, so it holds only until the next call that changes that text.
std::string_view Context::written_messages(const void* format, const MessageWriter& write) {
    sync_seq();
    if (format != written_format_) {
        written_format_ = format;
        written_text_.clear();
        written_.clear();
    }
    // One more than the count, so that an empty list of calls (1) differs from none (0).
    const auto calls_of = [](const Message& m) { return m.tool_calls ? m.tool_calls->size() + 1 : 0; };
    // Messages trimmed from the front since: their forms go, the rest move up.
    if (!written_.empty() && !seq_.empty() && written_.front().seq < seq_.front()) {
        const auto first = std::lower_bound(written_.begin(), written_.end(), seq_.front(),
                                            [](const Written& w, std::uint64_t seq) { return w.seq < seq; });
        // The last dropped form's end, plus one for the comma after it. With ends 10, 21 and 32
        // and two forms dropped, gone is 22 and the third form then ends at 10.
        const std::size_t gone = first == written_.end() ? written_text_.size() : (first - 1)->end + 1;
        written_.erase(written_.begin(), first);
        written_text_.erase(0, std::min(gone, written_text_.size()));
        for (auto& w : written_) w.end -= gone;
    }
    // The forms that still stand for the messages at the front, as they are now.
    std::size_t kept = 0;
    while (kept < written_.size() && kept < messages.size()) {
        const Written& w = written_[kept];
        const Message& m = messages[kept];
        if (w.seq != seq_[kept] || w.content_size != m.content.size() || w.role != m.role ||
            w.calls != calls_of(m) || w.answers_call != m.tool_call_id.has_value())
            break;
        ++kept;
    }
    written_.resize(kept);
    // Cuts right after the last kept form, without its comma, which the loop below adds before the
    // next message.
    written_text_.resize(kept == 0 ? 0 : written_[kept - 1].end);
    for (std::size_t i = kept; i < messages.size(); ++i) {
        const Message& m = messages[i];
        if (i > 0) written_text_.push_back(',');
        write(written_text_, m);
        written_.push_back(Written{seq_[i], written_text_.size(), m.content.size(), m.role, calls_of(m),
                                   m.tool_call_id.has_value()});
    }
    return written_text_;
}

}  // namespace corvane

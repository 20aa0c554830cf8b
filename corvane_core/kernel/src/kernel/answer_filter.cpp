#include "corvane/kernel/answer_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "corvane/util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kOpen = "<ANSWER>";
constexpr std::string_view kClose = "</ANSWER>";

bool is_gap(char c) { return c == '\n' || c == '\r' || c == ' '; }

// Skips line feeds, carriage returns and spaces at the start.
std::string_view skip_gap(std::string_view s) {
    while (!s.empty() && is_gap(s.front())) s.remove_prefix(1);
    return s;
}

bool has_cyrillic_letter(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        if (a == 0xD0 && (b == 0x81 || (b >= 0x90 && b <= 0xBF))) return true;
        if (a == 0xD1 && (b <= 0x8F && b >= 0x80)) return true;
        if (a == 0xD1 && b == 0x91) return true;
    }
    return false;
}

bool announces(std::string_view line) {
    static constexpr std::array<std::string_view, 5> kOpeners = {"let me", "i'll", "i will", "i am going to", "now i"};
    static constexpr std::array<std::string_view, 9> kVerbs = {"answer",  "respond", "reply",     "present",  "provide",
                                                               "give",    "write",   "summarise", "summarize"};
    std::string test(util::trim_unicode(line));
    std::transform(test.begin(), test.end(), test.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    bool opener = std::any_of(kOpeners.begin(), kOpeners.end(), [&](std::string_view o) { return test.starts_with(o); });
    if (!opener) return false;
    return std::any_of(kVerbs.begin(), kVerbs.end(),
                       [&](std::string_view v) { return test.find(v) != std::string::npos; });
}

// Blanks that may stand between the marker and the end of its line.
bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The longest end of `s` that the next piece may still make a marker.
std::size_t marker_start_at_end(std::string_view s) {
    for (std::size_t n = std::min(s.size(), kClose.size() - 1); n > 0; --n) {
        const std::string_view end = s.substr(s.size() - n);
        if (kOpen.starts_with(end) || kClose.starts_with(end)) return n;
    }
    return 0;
}

// The bytes at the end of `s` that begin a character the next piece completes.
std::size_t unfinished_char_at_end(std::string_view s) {
    std::size_t lead = s.size();
    while (lead > 0 && s.size() - lead < 3 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return 0;
    --lead;
    const auto c = static_cast<unsigned char>(s[lead]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::size_t present = s.size() - lead;
    return present < length ? present : 0;
}

}  // namespace

namespace kernel {

std::string_view strip_answer_preamble(std::string_view text) {
    std::optional<std::size_t> cut;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t line_end = end;
        if (nl != std::string_view::npos && line_end > pos && text[line_end - 1] == '\r') --line_end;
        if (announces(text.substr(pos, line_end - pos))) cut = line_end;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (!cut) return text;
    std::string_view rest = skip_gap(text.substr(*cut));
    if (rest.starts_with("---\n")) rest.remove_prefix(4);
    else if (rest.starts_with("---\r\n")) rest.remove_prefix(5);
    rest = skip_gap(rest);
    return has_cyrillic_letter(rest) ? rest : text;
}

}  // namespace kernel

void AnswerFilter::reset() {
    reply_.clear();
    pre_answer_.clear();
    answer_pending_.clear();
    in_answer_ = false;
    saw_marker_ = false;
    shown_start_ = Start::Done;
    reply_on_marker_line_ = false;
}

// Drops what stands between the marker and the answer from the start of
// `text`: the blanks of the marker's line with its line feed, and (for the
// shown text) the gap characters after it. Pieces may end anywhere, so the
// state carries over to the next piece until the answer has begun.
std::string_view AnswerFilter::skip_start(std::string_view text, Start& start) {
    while (!text.empty() && start != Start::Done) {
        const char c = text.front();
        const bool skipped = start == Start::MarkerLine ? c == '\n' || is_line_blank(c) : is_gap(c);
        if (!skipped) {
            start = Start::Done;
            break;
        }
        if (start == Start::MarkerLine && c == '\n') start = Start::Gap;
        text.remove_prefix(1);
    }
    return text;
}

void AnswerFilter::settle_reply_start() {
    if (!reply_on_marker_line_) return;
    std::size_t blanks = 0;
    while (blanks < reply_.size() && is_line_blank(reply_[blanks])) ++blanks;
    if (blanks == reply_.size()) return;  // the marker's line goes on
    if (reply_[blanks] == '\n') reply_.erase(0, blanks + 1);
    reply_on_marker_line_ = false;
}

bool AnswerFilter::text_piece(std::string_view piece, std::string& shown) {
    reply_.append(piece);
    if (!in_answer_) {
        pre_answer_.append(piece);
        auto at = pre_answer_.find(kOpen);
        if (at == std::string::npos) return false;
        std::string prefix = pre_answer_.substr(0, at);
        shown_start_ = Start::MarkerLine;
        std::string follow(skip_start(std::string_view(pre_answer_).substr(at + kOpen.size()), shown_start_));
        pre_answer_.clear();
        in_answer_ = true;
        saw_marker_ = true;
        if (auto r = reply_.find(kOpen); r != std::string::npos) {
            reply_.erase(0, r + kOpen.size());
            reply_on_marker_line_ = true;
            settle_reply_start();
        }
        if (util::is_blank(follow))
            shown.assign(skip_gap(kernel::strip_answer_preamble(prefix)));
        else
            shown.assign(follow);
        return !shown.empty();
    }
    settle_reply_start();
    answer_pending_.append(skip_start(piece, shown_start_));
    auto close = answer_pending_.find(kClose);
    auto open = answer_pending_.find(kOpen);
    auto cut = std::min(close, open);
    if (cut != std::string::npos) {
        shown.assign(answer_pending_, 0, cut);
        answer_pending_.clear();
        in_answer_ = false;
        shown_start_ = Start::Done;
        reply_on_marker_line_ = false;
        auto r = reply_.find(kClose);
        if (r == std::string::npos) r = reply_.find(kOpen);
        if (r != std::string::npos) reply_.resize(r);
        return !shown.empty();
    }
    // Only what may still become a marker (or a character the next piece
    // completes) waits for that piece; the rest goes out now.
    const std::size_t held = std::max(marker_start_at_end(answer_pending_), unfinished_char_at_end(answer_pending_));
    if (held == answer_pending_.size()) return false;
    // Copied out, so that the pending text keeps its room for the next piece.
    shown.assign(answer_pending_, 0, answer_pending_.size() - held);
    answer_pending_.erase(0, shown.size());
    return true;
}

std::optional<std::string> AnswerFilter::text_piece(std::string_view piece) {
    std::string shown;
    if (!text_piece(piece, shown)) return std::nullopt;
    return shown;
}

bool AnswerFilter::refusal_piece(std::string_view piece, std::string& shown) {
    if (piece.empty()) return false;
    reply_.append(piece);
    shown.assign(piece);
    return true;
}

void AnswerFilter::tool_call() {
    pre_answer_.clear();
    in_answer_ = false;
    shown_start_ = Start::Done;
    reply_on_marker_line_ = false;
}

std::vector<std::string> AnswerFilter::stream_end(bool cancelled) {
    // A marker's line that ends with the stream holds no answer.
    if (reply_on_marker_line_) reply_.clear();
    reply_on_marker_line_ = false;
    std::vector<std::string> out;
    if (cancelled) return out;
    if (!answer_pending_.empty()) {
        out.push_back(std::move(answer_pending_));
        answer_pending_.clear();
    }
    if (!pre_answer_.empty()) {
        std::string t(skip_gap(kernel::strip_answer_preamble(pre_answer_)));
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace corvane

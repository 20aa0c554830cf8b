#include "corvane/kernel/answer_filter.hpp"

#include <algorithm>
#include <array>

#include "corvane/util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kOpen = "<ANSWER>";
constexpr std::string_view kClose = "</ANSWER>";
constexpr std::size_t kHoldBack = 8;

// Skips line feeds, carriage returns and spaces at the start.
std::string_view skip_gap(std::string_view s) {
    while (!s.empty() && (s.front() == '\n' || s.front() == '\r' || s.front() == ' ')) s.remove_prefix(1);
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

// Largest character boundary not above `limit`.
std::size_t char_boundary_at_most(std::string_view s, std::size_t limit) {
    std::size_t i = std::min(limit, s.size());
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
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
}

std::optional<std::string> AnswerFilter::text_piece(std::string_view piece) {
    reply_.append(piece);
    if (!in_answer_) {
        pre_answer_.append(piece);
        auto at = pre_answer_.find(kOpen);
        if (at == std::string::npos) return std::nullopt;
        std::string prefix = pre_answer_.substr(0, at);
        std::string follow(skip_gap(std::string_view(pre_answer_).substr(at + kOpen.size())));
        pre_answer_.clear();
        in_answer_ = true;
        saw_marker_ = true;
        if (auto r = reply_.find(kOpen); r != std::string::npos) reply_.erase(0, r + kOpen.size());
        std::string token =
            util::is_blank(follow) ? std::string(skip_gap(kernel::strip_answer_preamble(prefix))) : follow;
        if (token.empty()) return std::nullopt;
        return token;
    }
    answer_pending_.append(piece);
    auto close = answer_pending_.find(kClose);
    auto open = answer_pending_.find(kOpen);
    auto cut = std::min(close, open);
    if (cut != std::string::npos) {
        std::string token = answer_pending_.substr(0, cut);
        answer_pending_.clear();
        in_answer_ = false;
        auto r = reply_.find(kClose);
        if (r == std::string::npos) r = reply_.find(kOpen);
        if (r != std::string::npos) reply_.resize(r);
        if (token.empty()) return std::nullopt;
        return token;
    }
    if (answer_pending_.size() <= kHoldBack) return std::nullopt;
    std::size_t split = char_boundary_at_most(answer_pending_, answer_pending_.size() - kHoldBack);
    if (split == 0) return std::nullopt;
    std::string token = answer_pending_.substr(0, split);
    answer_pending_.erase(0, split);
    return token;
}

void AnswerFilter::tool_call() {
    pre_answer_.clear();
    in_answer_ = false;
}

std::vector<std::string> AnswerFilter::stream_end(bool cancelled) {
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

#include "loadwren/turn_stream.hpp"

#include <algorithm>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "loadwren/text_checks.hpp"

namespace loadwren {

using corvane::Json;

namespace {

// How many bytes at the end of `bytes` begin a character that the next
// piece may complete: a lead byte followed by fewer continuation bytes than
// it announces.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

std::optional<Json> parse_json(std::string_view text) {
    auto value = corvane::read_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A member that is a non-negative integer of at most 64 bits replaces `stored`.
void take_count(const Json& payload, const char* name, std::uint64_t& stored) {
    if (!payload.is_object()) return;
    auto it = payload.find(name);
    if (it == payload.end()) return;
    if (it->is_number_unsigned()) {
        stored = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        stored = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
}

}  // namespace

bool TurnStream::feed(std::string_view bytes) {
    if (done_) return true;
    std::string joined;
    std::string_view data = bytes;
    if (!pending_bytes_.empty()) {
        joined = std::move(pending_bytes_) + std::string(bytes);
        pending_bytes_.clear();
        data = joined;
    }
    const std::size_t keep = incomplete_tail(data);
    lines_ += corvane::util::to_utf8_lossy(data.substr(0, data.size() - keep));
    pending_bytes_.assign(data.substr(data.size() - keep));

    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = lines_.find('\n', start);
        if (lf == std::string::npos) break;
        handle_line(trim_white_space(std::string_view(lines_).substr(start, lf - start)));
        start = lf + 1;
        if (done_) break;
    }
    lines_.erase(0, start);
    return done_;
}

void TurnStream::handle_line(std::string_view line) {
    if (line.empty()) return;
    if (line.starts_with("event: ")) {
        event_.assign(line.substr(7));
        return;
    }
    if (line.starts_with("data: ")) handle_data(line.substr(6));
}

void TurnStream::handle_data(std::string_view payload) {
    if (event_ == "token") {
        auto value = parse_json(payload);
        if (!value || !value->is_object()) return;
        auto content = value->find("content");
        if (content == value->end() || !content->is_string()) return;
        const auto& text = content->get_ref<const std::string&>();
        ++token_events_;
        response_ += text;
        echo_ += text;
        if (text.find('\n') != std::string::npos) echo_lines();
    } else if (event_ == "budget") {
        ++budgets_;
        auto value = parse_json(payload);
        if (!value) return;
        take_count(*value, "prompt", prompt_);
        take_count(*value, "completion", completion_);
        take_count(*value, "cached", cached_);
    } else if (event_ == "tool_call" || event_ == "tool_result") {
        if (event_ == "tool_call") ++tool_calls_;
        echo_trimmed();
        auto value = parse_json(payload);
        if (!value) return;
        std::string body = "?";
        if (value->is_object())
            if (auto b = value->find("body"); b != value->end() && b->is_string()) body = b->get<std::string>();
        trace_("  [" + event_ + "] " + body);
    } else if (event_ == "done") {
        echo_trimmed();
        trace_("  [done] \u2713 stream-end");
        done_ = true;
    }
}

void TurnStream::echo_lines() {
    std::size_t start = 0;
    while (start < echo_.size()) {
        const std::size_t lf = echo_.find('\n', start);
        std::string_view piece = std::string_view(echo_).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (lf != std::string::npos && piece.ends_with('\r')) piece.remove_suffix(1);
        trace_("  | " + std::string(piece));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    echo_.clear();
}

void TurnStream::echo_trimmed() {
    if (echo_.empty()) return;
    trace_("  | " + std::string(trim_white_space(echo_)));
    echo_.clear();
}

TurnAnswer TurnStream::finish_done() {
    TurnAnswer out;
    out.response = std::move(response_);
    out.prompt_tokens = prompt_;
    out.completion_tokens = std::max(completion_, token_events_);
    out.cached_tokens = cached_;
    out.tool_calls = tool_calls_;
    out.rounds = budgets_;
    return out;
}

TurnAnswer TurnStream::finish_estimate(const std::vector<Json>& messages) {
    echo_trimmed();
    trace_("  [stream ended] no done event \u2014 using heuristic");
    std::uint64_t prompt_chars = 0;
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        auto content = m.find("content");
        if (content != m.end() && content->is_string())
            prompt_chars += corvane::util::utf8_length(content->get_ref<const std::string&>());
    }
    TurnAnswer out;
    const std::uint64_t response_estimate = corvane::util::utf8_length(response_) / 3;
    out.response = std::move(response_);
    out.completion_tokens = std::max({response_estimate, token_events_, completion_});
    out.prompt_tokens = std::max(prompt_, prompt_chars / 3);
    if (out.prompt_tokens == 0) out.prompt_tokens = 1;
    out.cached_tokens = cached_;
    out.tool_calls = tool_calls_;
    out.rounds = budgets_;
    return out;
}

}  // namespace loadwren

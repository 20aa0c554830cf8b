#include "corvane/provider/openai_stream.hpp"

#include <algorithm>

#include "chunk_scan.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::openai {
namespace {

std::string_view trim_ws(std::string_view s) {
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// A non-negative JSON integer's low 32 bits; nothing for anything else.
std::optional<std::uint32_t> low_u32(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i));
    }
    return std::nullopt;
}

// A line of the event-stream format: a field ("data", "event", "id",
// "retry") or a comment.
bool is_event_stream_line(std::string_view line) {
    if (line.front() == ':') return true;
    for (std::string_view field : {"data", "event", "id", "retry"})
        if (line.starts_with(field) && (line.size() == field.size() || line[field.size()] == ':')) return true;
    return false;
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::optional<nlohmann::json> parse_data_line(std::string_view line) {
    line = trim_ws(line);
    if (line == "data: [DONE]") return std::nullopt;
    if (line.size() < 6 || line.substr(0, 6) != "data: ") return std::nullopt;
    auto parsed = read_json<nlohmann::json>(line.substr(6));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

void merge_tool_fragment(PartialToolCall& call, const nlohmann::json& fragment) {
    if (auto* id = member(fragment, "id"); id && id->is_string()) call.id = id->get<std::string>();
    if (auto* fn = member(fragment, "function")) {
        if (auto* name = member(*fn, "name"); name && name->is_string()) call.name = name->get<std::string>();
        if (auto* args = member(*fn, "arguments"); args && args->is_string()) call.arguments += args->get<std::string>();
    }
}

std::optional<ToolCallRequest> finish_tool_call(const PartialToolCall& call) {
    if (!call.id || !call.name) return std::nullopt;
    return ToolCallRequest{*call.id, *call.name, call.arguments};
}

void StreamReader::feed(std::string_view bytes) {
    if (stopped_) return;
    buffer_.append(bytes);
    std::size_t start = 0;
    std::string sanitized;
    for (;;) {
        // The bytes before scanned_ were looked at before: they hold no line feed.
        auto nl = buffer_.find('\n', std::max(start, scanned_));
        if (nl == std::string::npos) break;
        if (max_line_bytes_ != 0 && nl - start > max_line_bytes_) return line_too_long();
        // A line feed never occurs inside a multi-byte character, so each line decodes on its own.
        std::string_view line = std::string_view(buffer_).substr(start, nl - start);
        start = nl + 1;
        if (!util::is_valid_utf8(line)) {
            sanitized = util::sanitize_utf8(line);
            line = sanitized;
        }
        if (read_line(line) && stopped_) {
            buffer_.clear();
            return;
        }
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    // The line has no end yet, and already more bytes than any line may have.
    if (max_line_bytes_ != 0 && buffer_.size() > max_line_bytes_) line_too_long();
}

void StreamReader::line_too_long() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    stop_with_error("the model provider sent a stream line longer than " + std::to_string(max_line_bytes_) + " bytes");
}

void StreamReader::stop_with_error(std::string message) {
    stopped_ = true;
    failed_ = true;
    emit_(InferenceError::provider(std::move(message)));
}

bool StreamReader::read_line(std::string_view line) {
    const std::string_view data = trim_ws(line);
    // The common chunk is read in place; the JSON reader takes the rest.
    if (data.size() > 6 && data.substr(0, 6) == "data: ")
        if (auto simple = scan_simple_chunk(data.substr(6))) {
            data_seen_ = true;
            handle_simple(*simple);
            return true;
        }
    if (data == "data: [DONE]") {
        complete_ = true;
        return false;
    }
    auto chunk = parse_data_line(line);
    if (!chunk) {
        if (!data.empty() && !is_event_stream_line(data)) foreign_seen_ = true;
        return false;
    }
    data_seen_ = true;
    handle_chunk(*chunk);
    return true;
}

void StreamReader::handle_simple(SimpleChunk& chunk) {
    if (!chunk.has_delta) return;
    if (!chunk.content.empty()) emit_(StreamEvent(stream_event::Token{std::move(chunk.content)}));
    if (chunk.finish_reason) finish(*chunk.finish_reason);
}

void StreamReader::finish(const std::string& reason) {
    // Any reason ends the answer as far as its completeness goes ("length",
    // "content_filter"); only these two stop the reading.
    complete_ = true;
    if (reason == "stop") {
        stop_with_usage();
    } else if (reason == "tool_calls") {
        for (const auto& [index, call] : calls_)
            if (auto done = finish_tool_call(call)) emit_(StreamEvent(stream_event::ToolCall{std::move(*done)}));
        stop_with_usage();
    }
}

void StreamReader::fail(std::string_view transport_error) {
    if (stopped_) return;
    stop_with_error("stream error: " + std::string(transport_error));
}

void StreamReader::end() {
    if (stopped_) return;
    stopped_ = true;
    // A "[DONE]" the body ends with, without its line feed, still counts.
    if (complete_ || trim_ws(buffer_) == "data: [DONE]") return;
    stop_with_error(foreign_seen_ && !data_seen_ ? "the answer is not an event stream"
                                                 : "the stream ended before the answer's finish reason");
}

void StreamReader::handle_chunk(const nlohmann::json& chunk) {
    if (auto* usage = member(chunk, "usage")) {
        prompt_ = low_u32(member(*usage, "prompt_tokens")).value_or(0);
        completion_ = low_u32(member(*usage, "completion_tokens")).value_or(0);
        if (auto* details = member(*usage, "prompt_tokens_details")) {
            auto cached = low_u32(member(*details, "cached_tokens"));
            if (cached && *cached != 0) cached_ = *cached;
        }
    }
    auto* choices = member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return;
    const auto& first = (*choices)[0];
    auto* delta = member(first, "delta");
    if (!delta) return;
    if (auto* content = member(*delta, "content"); content && content->is_string()) {
        auto text = content->get<std::string>();
        if (!text.empty()) emit_(StreamEvent(stream_event::Token{std::move(text)}));
    }
    if (auto* frags = member(*delta, "tool_calls"); frags && frags->is_array()) {
        for (const auto& frag : *frags) {
            std::uint32_t index = low_u32(member(frag, "index")).value_or(0);
            merge_tool_fragment(calls_[index], frag);
        }
    }
    auto* reason = member(first, "finish_reason");
    if (!reason || !reason->is_string()) return;
    finish(reason->get_ref<const std::string&>());
}

void StreamReader::stop_with_usage() {
    stopped_ = true;
    TurnStats usage;
    usage.prompt_tokens = prompt_;
    usage.completion_tokens = completion_;
    usage.total_tokens = prompt_ + completion_;
    usage.cached_tokens = cached_;
    emit_(StreamEvent(stream_event::Done{usage}));
}

}  // namespace corvane::openai

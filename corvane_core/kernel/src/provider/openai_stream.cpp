#include "corvane/provider/openai_stream.hpp"

#include <algorithm>
#include <cstring>

#include "chunk_scan.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::openai {
namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
// White space held at the start of the content while a think block may
// still begin: beyond this the content is the answer.
constexpr std::size_t kThinkLeadBytes = 256;
// The most of a provider's error message that is kept.
constexpr std::size_t kErrorMessageChars = 500;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view skip_ws(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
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

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The field of an event-stream line and its value: the value follows the
// first colon, less one space; a line without a colon is a field with an
// empty value.
std::pair<std::string_view, std::string_view> field_of(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {line, {}};
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return {line.substr(0, colon), value};
}

std::string bounded(std::string_view text) {
    auto cut = util::utf8_prefix(text, kErrorMessageChars);
    std::string out(cut);
    if (cut.size() < text.size()) out += "…";
    return out;
}

// The provider's words for an error value: its "message" (with its code
// when it has one), a text as it is, anything else as its JSON text.
std::string error_words(const nlohmann::json& error) {
    if (error.is_string()) return bounded(error.get_ref<const std::string&>());
    if (error.is_object()) {
        if (const auto* inner = member(error, "error"); inner && !inner->is_null()) return error_words(*inner);
        if (const auto* message = text_member(error, "message")) {
            std::string words = bounded(*message);
            if (const auto* code = member(error, "code"); code && (code->is_string() || code->is_number_integer())) {
                const std::string c = code->is_string() ? code->get<std::string>() : code->dump();
                if (!c.empty() && c != "None") words += " (" + bounded(c) + ")";
            }
            return words;
        }
    }
    return bounded(error.dump());
}

// The provider's words for the data of an event named "error".
std::string error_event_words(std::string_view data) {
    auto parsed = read_json<nlohmann::json>(data);
    if (parsed && !parsed->is_null()) return error_words(*parsed);
    const auto text = trim_ws(data);
    return text.empty() ? std::string("no message") : bounded(text);
}

// How a finish reason ends the answer: whole, cut, filtered, or failed.
enum class Finish : std::uint8_t { Whole, Length, Filtered, Failed };
Finish finish_kind(std::string_view reason) {
    if (reason == "length" || reason == "max_tokens") return Finish::Length;
    if (reason == "content_filter") return Finish::Filtered;
    if (reason == "error" || reason == "insufficient_system_resource") return Finish::Failed;
    return Finish::Whole;  // "stop", "tool_calls", "function_call", "eos", "end_turn" and the like
}

}  // namespace

std::optional<nlohmann::json> parse_data_line(std::string_view line) {
    line = trim_ws(line);
    auto [name, value] = field_of(line);
    if (name != "data" || line.size() == name.size()) return std::nullopt;
    if (trim_ws(value) == "[DONE]") return std::nullopt;
    auto parsed = read_json<nlohmann::json>(value);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

void merge_tool_fragment(PartialToolCall& call, const nlohmann::json& fragment) {
    if (const auto* id = text_member(fragment, "id"); id && !id->empty()) call.id = *id;
    if (auto* fn = member(fragment, "function")) {
        if (const auto* name = text_member(*fn, "name"); name && !name->empty()) call.name = *name;
        if (const auto* args = text_member(*fn, "arguments")) call.arguments += *args;
    }
}

std::optional<ToolCallRequest> finish_tool_call(const PartialToolCall& call, std::uint32_t index) {
    if (!call.id && !call.name && call.arguments.empty()) return std::nullopt;
    return ToolCallRequest{call.id ? *call.id : "call_" + std::to_string(index), call.name.value_or(std::string()),
                           call.arguments};
}

AnswerUsage estimated_usage(std::uint64_t request_bytes, std::uint64_t answer_bytes) {
    auto tokens = [](std::uint64_t bytes) {
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>((bytes + 3) / 4, 1, 0x7fffffffu));
    };
    AnswerUsage usage;
    usage.prompt_tokens = tokens(request_bytes);
    usage.completion_tokens = tokens(answer_bytes);
    usage.total_tokens = usage.prompt_tokens + usage.completion_tokens;
    usage.estimated = true;
    return usage;
}

void StreamReader::feed(std::string_view bytes) {
    if (stopped_ || bytes.empty()) return;
    if (skip_lf_) {
        skip_lf_ = false;
        if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    }
    buffer_.append(bytes);
    std::size_t start = 0;
    std::string sanitized;
    for (;;) {
        // The bytes before scanned_ were looked at before: they hold no line end.
        const std::size_t from = std::max(start, scanned_);
        const char* base = buffer_.data();
        const auto* lf = static_cast<const char*>(std::memchr(base + from, '\n', buffer_.size() - from));
        const std::size_t lf_at = lf ? static_cast<std::size_t>(lf - base) : buffer_.size();
        const auto* cr = static_cast<const char*>(std::memchr(base + from, '\r', lf_at - from));
        std::size_t end = 0, next = 0;
        if (cr) {
            end = static_cast<std::size_t>(cr - base);
            next = end + 1;
            if (lf && next == lf_at) {
                next = lf_at + 1;  // CRLF
            } else if (next == buffer_.size()) {
                skip_lf_ = true;  // a CR that ends the feed: an LF that starts the next one is its own
            }
        } else if (lf) {
            end = lf_at;
            next = lf_at + 1;
        } else {
            break;
        }
        if (options_.max_line_bytes != 0 && end - start > options_.max_line_bytes) return line_too_long();
        // A line end never occurs inside a multi-byte character, so each line decodes on its own.
        std::string_view line = std::string_view(buffer_).substr(start, end - start);
        start = next;
        if (!util::is_valid_utf8(line)) {
            sanitized = util::sanitize_utf8(line);
            line = sanitized;
        }
        read_line(line);
        if (stopped_) {
            buffer_.clear();
            return;
        }
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    // The line has no end yet, and already more bytes than any line may have.
    if (options_.max_line_bytes != 0 && buffer_.size() > options_.max_line_bytes) line_too_long();
}

void StreamReader::line_too_long() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    data_.clear();
    data_.shrink_to_fit();
    stop_with_error("the model provider sent a stream line longer than " + std::to_string(options_.max_line_bytes) +
                    " bytes");
}

void StreamReader::stop_with_error(std::string message) {
    stopped_ = true;
    failed_ = true;
    emit_(InferenceError::provider(std::move(message)));
}

void StreamReader::provider_error(std::string message) {
    stop_with_error("the model provider reported an error: " + std::move(message));
}

void StreamReader::read_line(std::string_view line) {
    if (std::exchange(at_start_, false) && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte order mark
    // White space before a field is passed over, as the line's own end is.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (trim_ws(line).empty()) {
        // The end of an event: data lines still pending are read as one chunk.
        if (data_pending_) (void)dispatch(data_, true);
        data_pending_ = false;
        data_.clear();
        event_.clear();
        return;
    }
    if (line.front() == ':') return;  // a comment (a keep-alive, say)
    auto [name, value] = field_of(line);
    if (name == "data") {
        data_line(value);
    } else if (name == "event") {
        event_.assign(value);
    } else if (name == "error") {
        // An error written as a field of its own (llama.cpp's server).
        provider_error(error_event_words(value));
    } else if (name != "id" && name != "retry") {
        foreign_seen_ = true;
    }
}

void StreamReader::data_line(std::string_view value) {
    // A line that is a whole chunk by itself is read at once, blank line or
    // not (servers that end no event send one line each); the others of an
    // event are joined and read at its end.
    if (dispatch(value, false)) return;
    const std::size_t joined = data_.size() + (data_pending_ ? 1 : 0) + value.size();
    if (options_.max_line_bytes != 0 && joined > options_.max_line_bytes) return line_too_long();
    if (data_pending_) data_ += '\n';
    data_ += value;
    data_pending_ = true;
}

bool StreamReader::dispatch(std::string_view data, bool last_try) {
    if (event_ == "error") {
        if (!last_try && !read_json<nlohmann::json>(data)) return false;  // its message may go on
        provider_error(error_event_words(data));
        return true;
    }
    if (trim_ws(data) == "[DONE]") {
        complete_ = true;
        stop_at_end();
        return true;
    }
    // The common chunk is read in place; the JSON reader takes the rest.
    if (chunk_->content.capacity() < spare_.capacity()) chunk_->content.swap(spare_);
    if (scan_simple_chunk(data, *chunk_)) {
        data_seen_ = true;
        handle_simple(*chunk_);
        return true;
    }
    auto chunk = read_json<nlohmann::json>(data);
    if (!chunk) return false;
    data_seen_ = true;
    handle_chunk(*chunk);
    return true;
}

void StreamReader::handle_simple(SimpleChunk& chunk) {
    if (chunk.usage) take_usage(*chunk.usage);
    if (!chunk.has_delta) return;
    answer_bytes_ += chunk.reasoning_bytes;
    if (!chunk.content.empty()) content(std::move(chunk.content));
    if (!chunk.refusal.empty()) {
        answer_bytes_ += chunk.refusal.size();
        emit_(StreamEvent(stream_event::Token{.text = std::move(chunk.refusal), .refusal = true}));
    }
    if (chunk.finish_reason) finish(*chunk.finish_reason);
}

void StreamReader::handle_chunk(const nlohmann::json& chunk) {
    if (auto* error = member(chunk, "error"); error && !error->is_null()) return provider_error(error_words(*error));
    if (auto* usage = member(chunk, "usage"); usage && usage->is_object()) {
        take_usage(*usage);
    } else if (auto* groq = member(chunk, "x_groq")) {
        if (auto* own = member(*groq, "usage"); own && own->is_object()) take_usage(*own);
    }
    auto* choices = member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return;
    const auto& first = (*choices)[0];
    auto* delta = member(first, "delta");
    if (!delta) return;
    if (const auto* reasoning = text_member(*delta, "reasoning_content"))
        answer_bytes_ += reasoning->size();
    else if (const auto* other = text_member(*delta, "reasoning"))
        answer_bytes_ += other->size();
    if (const auto* text = text_member(*delta, "content"); text && !text->empty()) content(*text);
    if (const auto* refusal = text_member(*delta, "refusal"); refusal && !refusal->empty()) {
        answer_bytes_ += refusal->size();
        emit_(StreamEvent(stream_event::Token{.text = *refusal, .refusal = true}));
    }
    if (auto* frags = member(*delta, "tool_calls"); frags && frags->is_array() && !finish_) {
        for (const auto& frag : *frags) {
            std::uint32_t index = low_u32(member(frag, "index")).value_or(0);
            const std::size_t before = calls_[index].arguments.size();
            merge_tool_fragment(calls_[index], frag);
            answer_bytes_ += calls_[index].arguments.size() - before;
        }
    }
    if (const auto* reason = text_member(first, "finish_reason")) finish(*reason);
}

void StreamReader::take_usage(const nlohmann::json& usage) {
    UsageFigures figures;
    figures.prompt_tokens = low_u32(member(usage, "prompt_tokens"));
    figures.completion_tokens = low_u32(member(usage, "completion_tokens"));
    if (auto* details = member(usage, "prompt_tokens_details"))
        figures.details_cached_tokens = low_u32(member(*details, "cached_tokens"));
    figures.prompt_cache_hit_tokens = low_u32(member(usage, "prompt_cache_hit_tokens"));
    figures.cached_tokens = low_u32(member(usage, "cached_tokens"));
    take_usage(figures);
}

void StreamReader::take_usage(const UsageFigures& usage) {
    // A later report replaces an earlier one; a cached count of 0 keeps the one that came.
    usage_seen_ = true;
    prompt_ = usage.prompt_tokens.value_or(0);
    completion_ = usage.completion_tokens.value_or(0);
    std::optional<std::uint32_t> cached = usage.details_cached_tokens;
    if (!cached || *cached == 0) cached = usage.prompt_cache_hit_tokens;
    if (!cached || *cached == 0) cached = usage.cached_tokens;
    if (cached && *cached != 0) cached_ = *cached;
}

void StreamReader::content(std::string text) {
    if (!options_.think_tags || think_ == Think::Done) return emit_text(std::move(text));
    think_held_.append(text);
    for (;;) {
        switch (think_) {
            case Think::Start: {
                const std::string_view lead = skip_ws(think_held_);
                if (lead.empty() && think_held_.size() <= kThinkLeadBytes) return;
                if (lead.size() < kThinkOpen.size() && kThinkOpen.starts_with(lead)) return;  // may still open
                if (!lead.starts_with(kThinkOpen)) {
                    think_ = Think::Done;
                    return emit_text(std::exchange(think_held_, {}));
                }
                think_ = Think::Inside;
                think_held_.erase(0, think_held_.size() - lead.size() + kThinkOpen.size());
                continue;
            }
            case Think::Inside: {
                const auto close = think_held_.find(kThinkClose);
                if (close == std::string::npos) {
                    // Only a tail that may begin the closing tag is kept.
                    const std::size_t keep = std::min(think_held_.size(), kThinkClose.size() - 1);
                    answer_bytes_ += think_held_.size() - keep;
                    think_held_.erase(0, think_held_.size() - keep);
                    return;
                }
                answer_bytes_ += close;
                think_held_.erase(0, close + kThinkClose.size());
                think_ = Think::After;
                continue;
            }
            case Think::After: {
                const std::string_view rest = skip_ws(think_held_);
                if (rest.empty()) {
                    think_held_.clear();
                    return;
                }
                think_ = Think::Done;
                std::string shown(rest);
                think_held_.clear();
                return emit_text(std::move(shown));
            }
            case Think::Done: return emit_text(std::exchange(think_held_, {}));
        }
    }
}

StreamReader::StreamReader(Emit emit, ReaderOptions options)
    : emit_(std::move(emit)), options_(options), chunk_(std::make_unique<SimpleChunk>()) {}

StreamReader::~StreamReader() = default;

void StreamReader::reuse(std::string text) {
    if (text.capacity() > spare_.capacity()) spare_ = std::move(text);
}

void StreamReader::emit_text(std::string text) {
    if (text.empty()) return;
    answer_bytes_ += text.size();
    emit_(StreamEvent(stream_event::Token{.text = std::move(text)}));
}

void StreamReader::finish(std::string_view reason) {
    if (finish_) return;  // the first finish reason is the answer's
    switch (finish_kind(reason)) {
        case Finish::Failed: return provider_error("the answer ended with the finish reason \"" + bounded(reason) + "\"");
        case Finish::Length: finish_ = AnswerEnd::Length; break;
        case Finish::Filtered: finish_ = AnswerEnd::ContentFilter; break;
        case Finish::Whole: finish_ = AnswerEnd::Whole; break;
    }
    complete_ = true;
}

void StreamReader::stop_at_end() {
    stopped_ = true;
    // What a think block held that never began is the answer's; what it
    // held inside is reasoning.
    if (think_ == Think::Start && !think_held_.empty()) {
        think_ = Think::Done;
        emit_text(std::exchange(think_held_, {}));
    }
    const AnswerEnd end = finish_.value_or(AnswerEnd::Whole);
    // The calls the stream assembled run whatever its finish reason said,
    // unless the answer was cut or filtered, which may have cut them too.
    if (end == AnswerEnd::Whole)
        for (const auto& [index, call] : calls_)
            if (auto done = finish_tool_call(call, index)) emit_(StreamEvent(stream_event::ToolCall{std::move(*done)}));
    AnswerUsage usage;
    if (usage_seen_) {
        usage.prompt_tokens = prompt_;
        usage.completion_tokens = completion_;
        usage.total_tokens = prompt_ + completion_;
        usage.cached_tokens = cached_;
    } else {
        std::uint64_t names = 0;
        for (const auto& [index, call] : calls_) names += call.name ? call.name->size() : 0;
        usage = estimated_usage(options_.request_bytes, answer_bytes_ + names);
    }
    emit_(StreamEvent(stream_event::Done{usage, end}));
}

void StreamReader::fail(std::string_view transport_error) {
    if (stopped_) return;
    // An answer that had its finish reason is over, whatever became of its last bytes.
    if (finish_) return stop_at_end();
    stop_with_error("stream error: " + std::string(transport_error));
}

void StreamReader::end() {
    if (stopped_) return;
    // A "[DONE]" the body ends with, without its line end, still counts.
    if (complete_ || trim_ws(buffer_) == "data: [DONE]" || trim_ws(buffer_) == "data:[DONE]") return stop_at_end();
    stopped_ = true;
    stop_with_error(foreign_seen_ && !data_seen_ ? "the answer is not an event stream"
                                                 : "the stream ended before the answer's finish reason");
}

}  // namespace corvane::openai

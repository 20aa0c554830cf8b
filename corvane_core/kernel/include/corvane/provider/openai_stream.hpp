#pragma once
// Reading a streamed chat-completions answer: the server-sent events of the
// response body in, answer items out.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/provider/provider.hpp"
#include "corvane/server_config/provider_config.hpp"
#include <nlohmann/json_fwd.hpp>

#include "corvane/util/json_fwd.hpp"

namespace corvane {

// One tool call being assembled from stream fragments.
struct PartialToolCall {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string arguments;
};

namespace openai {

struct SimpleChunk;
struct UsageFigures;

// The JSON value of one "data:" line (one space after the colon or none);
// nothing for "[DONE]", other lines, bad JSON or JSON nested deeper than
// kMaxJsonDepth.
std::optional<nlohmann::json> parse_data_line(std::string_view line);

// Applies one "tool_calls" fragment to the call being assembled: an "id" or
// a function "name" sets it unless it is empty (a later fragment's empty
// text never wipes a value that came), "arguments" pieces are joined.
void merge_tool_fragment(PartialToolCall& call, const nlohmann::json& fragment);

// The call to run for an assembled one: nothing when nothing of it came; a
// call without an id gets "call_" and its index; one without a name keeps
// the empty name, which the turn tells the model about.
std::optional<ToolCallRequest> finish_tool_call(const PartialToolCall& call, std::uint32_t index);

// How the reader reads one answer.
struct ReaderOptions {
    // A line or an event longer than this (its line feed not counted; 0: no
    // limit) fails the answer with "the model provider sent a stream line
    // longer than N bytes" as soon as that many bytes of it came.
    std::uint64_t max_line_bytes = config::kDefaultStreamLineBytes;
    // A "<think>" block at the start of the content is reasoning, not the
    // answer, as "reasoning_content" is.
    bool think_tags = true;
    // The request's size, for the estimate of an answer whose stream reports
    // no usage.
    std::uint64_t request_bytes = 0;
};

// What an answer's usage is estimated as when its stream reports none: a
// token for every 4 bytes (rounded up) of the request, and of the text,
// reasoning and tool calls that came; at least one of each.
AnswerUsage estimated_usage(std::uint64_t request_bytes, std::uint64_t answer_bytes);

// Turns response body bytes into answer items. Feed it chunks in order.
// The body is an event stream: "data:" fields (one space after the colon or
// none; several in one event are joined with line feeds), "event:", "id:"
// and "retry:" fields, comments, lines ended by CR, LF or CRLF, an event
// ended by a blank line; a data line that is a whole chunk by itself is read
// at once, the other data lines of an event together at its end. The answer ends at "[DONE]" or the end of the body: after a
// finish reason the reader goes on for the usage that servers send last.
// At its end come the tool calls (unless the answer was cut or filtered),
// then Done with the usage. A chunk with an "error" member, an event named
// "error" (or an "error:" field), or a finish reason "error" fails the
// answer with the provider's message. Each byte is looked at once, however
// the body is cut into chunks.
class StreamReader {
public:
    using Emit = std::function<void(StreamItem)>;
    explicit StreamReader(Emit emit, ReaderOptions options = {});
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void feed(std::string_view bytes);
    // The body failed while being read (it went silent, say): after a finish
    // reason that ends the answer as the end of the body does, else it is
    // the answer's failure.
    void fail(std::string_view transport_error);
    // The body ended. An answer is whole once a finish reason or "[DONE]"
    // came; one that ended before either is an error.
    void end();
    bool stopped() const { return stopped_; }
    // It stopped on a failure (a line too long, a transport error, an
    // answer cut short, the provider's error), not at the answer's end.
    bool failed() const { return failed_; }
    // The text of a piece whose item its taker is done with: its room
    // serves the text of a piece to come.
    void reuse(std::string text);

private:
    enum class Think : std::uint8_t { Start, Inside, After, Done };

    void read_line(std::string_view line);
    void data_line(std::string_view value);
    // One event's data; false when it is no JSON chunk (kept for the lines
    // that may follow in the same event).
    bool dispatch(std::string_view data, bool last_try);
    void handle_chunk(const nlohmann::json& chunk);
    void handle_simple(SimpleChunk& chunk);
    void take_usage(const nlohmann::json& usage);
    void take_usage(const UsageFigures& usage);
    void content(std::string text);
    void emit_text(std::string text);
    void finish(std::string_view reason);
    void stop_at_end();
    void stop_with_error(std::string message);
    void provider_error(std::string message);
    void line_too_long();

    Emit emit_;
    ReaderOptions options_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
    bool skip_lf_ = false;     // the last feed ended with a CR: a first LF belongs to it
    bool at_start_ = true;     // no line was read yet (the first may begin with a byte order mark)
    // The event being read: its name, and its data lines that were no chunk by themselves.
    std::string event_;
    std::string data_;
    bool data_pending_ = false;
    std::unique_ptr<SimpleChunk> chunk_;  // the chunk read in place; its text's room is kept
    std::string spare_;  // room given back for a piece's text (reuse)
    std::uint32_t prompt_ = 0, completion_ = 0, cached_ = 0;
    bool usage_seen_ = false;
    std::uint64_t answer_bytes_ = 0;  // text, reasoning and tool calls that came
    std::map<std::uint32_t, PartialToolCall> calls_;
    std::optional<AnswerEnd> finish_;
    Think think_ = Think::Start;
    std::string think_held_;  // content held while a think block may begin or end
    bool stopped_ = false;
    bool failed_ = false;
    bool data_seen_ = false;     // a data line held a chunk
    bool foreign_seen_ = false;  // a line that is no part of an event stream came
    bool complete_ = false;      // a finish reason or "[DONE]" came
};

}  // namespace openai
}  // namespace corvane

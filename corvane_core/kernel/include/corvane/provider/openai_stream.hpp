#pragma once
// Reading a streamed chat-completions answer: server-sent-event lines in,
// answer items out.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/provider_config.hpp"
#include "corvane/provider/provider.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

// One tool call being assembled from stream fragments.
struct PartialToolCall {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string arguments;
};

namespace openai {

struct SimpleChunk;

// The JSON value of one "data: " line; nothing for "data: [DONE]", other
// lines, bad JSON or JSON nested deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_data_line(std::string_view line);

// Applies one "tool_calls" fragment to the call being assembled.
void merge_tool_fragment(PartialToolCall& call, const nlohmann::json& fragment);

// A complete call when both id and name arrived.
std::optional<ToolCallRequest> finish_tool_call(const PartialToolCall& call);

// Turns response body bytes into answer items. Feed it chunks in order; it
// stops by itself at the first finish reason and ignores everything after.
// Each byte is looked at once, however the body is cut into chunks. A line
// longer than `max_line_bytes` (its line feed not counted; 0: no limit)
// stops it with the error "the model provider sent a stream line longer than
// N bytes" as soon as that many bytes of it came, so a body that never ends
// its line costs that much memory and no more.
class StreamReader {
public:
    using Emit = std::function<void(StreamItem)>;
    explicit StreamReader(Emit emit, std::uint64_t max_line_bytes = config::kDefaultStreamLineBytes)
        : emit_(std::move(emit)), max_line_bytes_(max_line_bytes) {}

    void feed(std::string_view bytes);
    // The body failed while being read.
    void fail(std::string_view transport_error);
    // The body ended. An answer is complete once a finish reason or the
    // "[DONE]" line came; one that ended before either is an error.
    void end();
    bool stopped() const { return stopped_; }
    // It stopped on a failure of the body (a line too long, a transport
    // error, an answer cut short), not at the answer's end.
    bool failed() const { return failed_; }

private:
    // One line of the body; true when it held a chunk.
    bool read_line(std::string_view line);
    void handle_chunk(const nlohmann::json& chunk);
    void handle_simple(SimpleChunk& chunk);
    void finish(const std::string& reason);
    void stop_with_usage();
    void stop_with_error(std::string message);
    void line_too_long();

    Emit emit_;
    std::uint64_t max_line_bytes_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    std::uint32_t prompt_ = 0, completion_ = 0, cached_ = 0;
    std::map<std::uint32_t, PartialToolCall> calls_;
    bool stopped_ = false;
    bool failed_ = false;
    bool data_seen_ = false;     // a data line held a chunk
    bool foreign_seen_ = false;  // a line that is no part of an event stream came
    bool complete_ = false;      // a finish reason or "[DONE]" came
};

}  // namespace openai
}  // namespace corvane

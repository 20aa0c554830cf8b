#pragma once
// Reading a streamed chat-completions answer: server-sent-event lines in,
// answer items out.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json.hpp"
#include "corvane/provider/provider.hpp"

namespace corvane {

// One tool call being assembled from stream fragments.
struct PartialToolCall {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string arguments;
};

namespace openai {

struct SimpleChunk;

// The JSON value of one "data: " line; nothing for "data: [DONE]", other lines or bad JSON.
std::optional<nlohmann::json> parse_data_line(std::string_view line);

// Applies one "tool_calls" fragment to the call being assembled.
void merge_tool_fragment(PartialToolCall& call, const nlohmann::json& fragment);

// A complete call when both id and name arrived.
std::optional<ToolCallRequest> finish_tool_call(const PartialToolCall& call);

// Turns response body bytes into answer items. Feed it chunks in order; it
// stops by itself at the first finish reason and ignores everything after.
class StreamReader {
public:
    using Emit = std::function<void(StreamItem)>;
    explicit StreamReader(Emit emit) : emit_(std::move(emit)) {}

    void feed(std::string_view bytes);
    // The body failed while being read.
    void fail(std::string_view transport_error);
    // The body ended. An answer is complete once a finish reason or the
    // "[DONE]" line came; one that ended before either is an error.
    void end();
    bool stopped() const { return stopped_; }

private:
    // One line of the body; true when it held a chunk.
    bool read_line(std::string_view line);
    void handle_chunk(const nlohmann::json& chunk);
    void handle_simple(SimpleChunk& chunk);
    void finish(const std::string& reason);
    void stop_with_usage();

    Emit emit_;
    std::string buffer_;
    std::uint32_t prompt_ = 0, completion_ = 0, cached_ = 0;
    std::map<std::uint32_t, PartialToolCall> calls_;
    bool stopped_ = false;
    bool data_seen_ = false;     // a data line held a chunk
    bool foreign_seen_ = false;  // a line that is no part of an event stream came
    bool complete_ = false;      // a finish reason or "[DONE]" came
};

}  // namespace openai
}  // namespace corvane

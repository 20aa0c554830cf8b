#pragma once
// Reading the server-sent events of one chat turn: bytes in, decoded as one
// UTF-8 stream, split into lines, and the "event: " / "data: " lines handled
// by event name. What the reader shows on the way goes to a trace sink, one
// whole line at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/json_fwd.hpp"

namespace loadwren {

// What a turn that ended well yields.
struct TurnAnswer {
    std::string response;  // the `content` of every `token` event, in order
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    std::uint64_t tool_calls = 0;  // `tool_call` events
    std::uint64_t rounds = 0;      // `budget` events
    friend bool operator==(const TurnAnswer&, const TurnAnswer&) = default;
};

// Receives one trace line (without its line end).
using TraceSink = std::function<void(std::string_view line)>;

class TurnStream {
public:
    explicit TurnStream(TraceSink trace) : trace_(std::move(trace)) {}

    // Takes the next piece of the body. True once the `done` event was
    // handled: nothing more is to be read.
    bool feed(std::string_view bytes);
    bool done() const { return done_; }

    // The result after `done`.
    TurnAnswer finish_done();
    // The result of a stream that ended without `done`: counts estimated
    // from the texts where the stream gave none. `messages` is the
    // conversation that was sent.
    TurnAnswer finish_estimate(const std::vector<corvane::Json>& messages);

private:
    void handle_line(std::string_view line);
    void handle_data(std::string_view payload);
    void echo_lines();
    void echo_trimmed();

    TraceSink trace_;
    std::string pending_bytes_;  // the start of a character cut off at the end of a piece
    std::string lines_;          // decoded text not yet split into lines
    std::string echo_;           // answer text not yet traced
    std::string event_;          // the current event name
    std::string response_;
    std::uint64_t token_events_ = 0;
    std::uint64_t prompt_ = 0, completion_ = 0, cached_ = 0;
    std::uint64_t tool_calls_ = 0, budgets_ = 0;
    bool done_ = false;
};

}  // namespace loadwren

#pragma once
// One benchmark turn: the conversation so far posted to the server's
// streaming chat endpoint, its events read until `done` (or the end of the
// stream), with a short trace of what came.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "loadwren/turn_stream.hpp"

namespace loadwren {

struct TurnError {
    std::string text;
    bool timed_out = false;  // the turn's time limit ended it
};

// Writes each trace line, with its line end, to standard error in one piece.
void trace_to_stderr(std::string_view line);

// The request body: exactly `messages`, `model`, `session` and `stream`, in that order.
std::string turn_request_body(const std::vector<corvane::Json>& messages, const std::string& model,
                              const std::string& session_id);

boost::asio::awaitable<corvane::Result<TurnAnswer, TurnError>> run_turn(
    std::chrono::seconds timeout, std::string base_url, std::string model, std::string session_id,
    const std::vector<corvane::Json>& messages, TraceSink trace = trace_to_stderr);

}  // namespace loadwren

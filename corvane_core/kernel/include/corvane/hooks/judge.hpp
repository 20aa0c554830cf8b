#pragma once
// Asking a short-lived child process of a conversation for a JSON verdict,
// as the memory and FAQ cache hooks do, and reading the verdict.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/hook.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::hooks {

// The part of a model reply that should be one JSON object: code fences
// dropped, then the text from the first "{" through the last "}".
std::string extract_json(std::string_view reply);

// One JSON value and nothing but white space after it; a key written twice
// in one object makes the text unreadable. The error is the reader's message.
Result<Json, std::string> parse_strict_json(std::string_view text);

struct JudgeCall {
    std::string name;          // the child's name
    std::string instructions;  // its system instructions
    // With a value the child is started through `spawn_with_model` (an empty
    // text names no model); without, through plain `spawn`.
    std::optional<std::string> model;
    std::string request;  // the one user message it receives
    std::function<void(const Pid& child)> before_send;  // optional
};

struct JudgeExchange {
    enum class Stage { SpawnFailed, SendFailed, Answered };
    Stage stage = Stage::SpawnFailed;
    std::string text;  // the answer, or the error text
    Pid child;         // set once the child exists
};

// Starts the child under `ctx.pid`, sends the request, runs its turn and ends
// it. The child is killed on every path once it exists, also when the call
// is abandoned part-way (the kill is then posted to the caller's executor).
// `ctx.kernel` must be present.
boost::asio::awaitable<JudgeExchange> ask_child(const HookContext& ctx, JudgeCall call);

}  // namespace corvane::hooks

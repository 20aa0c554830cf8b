#pragma once
// Running one route handler on the route threads with a time limit.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "brenlow/routes/route_response.hpp"
#include "corvane/platform/clock.hpp"

namespace corvane::script_engine {
class ScriptPool;
}

namespace brenlow::routes {

// What a handler job gave: an answer, or the handler's error.
struct HandlerFailed {
    std::string error;
};
// The job ended abnormally: an exception escaped it, or it never ran to an answer.
struct HandlerPanicked {
    std::string error;
};
using HandlerOutcome = std::variant<RoutedResponse, HandlerFailed, HandlerPanicked>;

// Queues `job` on `pool` and waits for its outcome at most `limit`, the wait
// for a free thread included. Nothing when the limit passed: a job that has
// started runs on to its end and its outcome is dropped; one still queued
// is never started.
boost::asio::awaitable<std::optional<HandlerOutcome>> run_handler_job(corvane::script_engine::ScriptPool& pool,
                                                                      std::function<HandlerOutcome()> job,
                                                                      corvane::platform::MonoDuration limit);

}  // namespace brenlow::routes

/*
 * Each richer way of running a tool falls back to a plainer one: the context is dropped first,
 * then the progress sink, until execute() gets the arguments alone.
 */
#include "corvane/kernel/tool_handler.hpp"

#include "corvane/util/json.hpp"

namespace corvane {

boost::asio::awaitable<ToolResult> ToolHandler::execute_streaming(Json args, ProgressSink progress) {
    co_return co_await execute(std::move(args));
}

boost::asio::awaitable<ToolResult> ToolHandler::execute_in_context(ToolContext ctx, Json args, ProgressSink progress) {
    co_return co_await execute_streaming(std::move(args), std::move(progress));
}

}  // namespace corvane

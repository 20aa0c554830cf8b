#pragma once
// The three tools every server has without a tool file: fs_read reads a
// text file, http_fetch fetches a URL, job_done lets the model say that its
// job is finished (the kernel ends the process on its success). The path and
// the URL are the caller's, so fs_read reads only what the server's rules
// let tools read and http_fetch goes through the address guard
// (corvane/kernel/tool_reach.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools::builtin_tools {

ToolDefinition fs_read_definition();
ToolDefinition http_fetch_definition();
ToolDefinition job_done_definition();

boost::asio::awaitable<ToolResult> fs_read(Json args);
boost::asio::awaitable<ToolResult> http_fetch(Json args);
ToolResult job_done(const Json& args);

class FsReadTool final : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override { return fs_read(std::move(args)); }
};

class HttpFetchTool final : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override { return http_fetch(std::move(args)); }
};

class JobDoneTool final : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override { co_return job_done(args); }
};

}  // namespace corvane::tools::builtin_tools

namespace corvane::tools {

// The built-in tools in registration order, each with its shared handler.
std::vector<std::pair<std::string, std::shared_ptr<ToolHandler>>> builtin_tool_names();
// The definition of the built-in tool of exactly that name.
std::optional<ToolDefinition> builtin_tool_by_name(std::string_view name);

}  // namespace corvane::tools

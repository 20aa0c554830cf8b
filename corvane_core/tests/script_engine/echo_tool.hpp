#pragma once
// A tool that answers "echo:" and its arguments, with the arguments as data.
#include <boost/asio/awaitable.hpp>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/json.hpp"

namespace corvane::testkit {

class EchoTool : public ToolHandler {
public:
    boost::asio::awaitable<ToolResult> execute(Json args) override {
        ToolResult r = ToolResult::ok("echo:" + args.dump());
        r.data = Json{{"got", args}};
        co_return r;
    }
};

}  // namespace corvane::testkit

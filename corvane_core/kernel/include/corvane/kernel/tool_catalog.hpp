#pragma once
// The tools registered with the kernel, by name, behind one async
// reader/writer lock.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/async/rw_lock.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

class ToolCatalog {
public:
    // What a look-up of one tool for a caller finds.
    struct Lookup {
        std::optional<RegisteredTool> entry;
        // Whether the tool's access policy lets the caller use it.
        bool allowed = false;
    };

    // The whole registry. Start-up and configuration reload write it; a
    // caller that reads it across awaited calls makes a writer wait.
    boost::asio::awaitable<async::RwReadGuard<ToolRegistry>> read() { return registry_.read(); }
    boost::asio::awaitable<async::RwWriteGuard<ToolRegistry>> write() { return registry_.write(); }

    // Stores `tool` under `name`, dropping a tool registered under that name before.
    boost::asio::awaitable<void> register_tool(std::string name, RegisteredTool tool);
    // The tool `name` and whether `caller` (a short pid) may use it.
    boost::asio::awaitable<Lookup> lookup(const std::string& name, const std::string& caller);
    // The handler of the tool `name`; null when there is none.
    boost::asio::awaitable<std::shared_ptr<ToolHandler>> handler_of(const std::string& name);
    // The definitions of those of `names` that are registered, in that order.
    boost::asio::awaitable<std::vector<ToolDefinition>> definitions(const std::vector<std::string>& names);
    // The message of the first warning rule of the tool `name` that `result` matches.
    boost::asio::awaitable<std::optional<std::string>> warning_for(const std::string& name, const ToolResult& result);

private:
    async::AsyncRwLock<ToolRegistry> registry_;
};

}  // namespace corvane

/*
 * Keeps the registered tools by name behind awaitable read and write guards. Registration takes
 * the write guard; the queries take the read guard and return copies, which outlive it. An unknown
 * name gives an empty or default result, not an error.
 */
#include "corvane/kernel/tool_catalog.hpp"

namespace corvane {

// Registering a name again replaces the earlier tool.
boost::asio::awaitable<void> ToolCatalog::register_tool(std::string name, RegisteredTool tool) {
    auto registry = co_await registry_.write();
    (*registry)[std::move(name)] = std::move(tool);
}

boost::asio::awaitable<ToolCatalog::Lookup> ToolCatalog::lookup(const std::string& name, const std::string& caller) {
    Lookup found;
    auto registry = co_await registry_.read();
    if (auto it = registry->find(name); it != registry->end()) {
        found.entry = it->second;
        // Decided under the same guard as the copy of the entry, so both describe one state of the
        // registry.
        found.allowed = tool_access_allows(*registry, name, caller);
    }
    co_return found;
}

boost::asio::awaitable<std::shared_ptr<ToolHandler>> ToolCatalog::handler_of(const std::string& name) {
    auto registry = co_await registry_.read();
    if (auto it = registry->find(name); it != registry->end()) co_return it->second.handler;
    co_return nullptr;
}

// Follows the order of names and skips unknown ones, so the result can be shorter than the
// request.
boost::asio::awaitable<std::vector<ToolDefinition>> ToolCatalog::definitions(const std::vector<std::string>& names) {
    std::vector<ToolDefinition> out;
    auto registry = co_await registry_.read();
    for (const auto& name : names)
        if (auto it = registry->find(name); it != registry->end()) out.push_back(it->second.definition);
    co_return out;
}

boost::asio::awaitable<std::optional<std::string>> ToolCatalog::warning_for(const std::string& name,
                                                                          const ToolResult& result) {
    auto registry = co_await registry_.read();
    // Rules are tried in their stored order, and the first match supplies the message.
    if (auto it = registry->find(name); it != registry->end())
        for (const auto& rule : it->second.warning_rules)
            if (warning_rule_matches(rule, result)) co_return rule.message;
    co_return std::nullopt;
}

}  // namespace corvane

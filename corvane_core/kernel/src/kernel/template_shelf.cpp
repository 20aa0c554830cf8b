/*
 * Holds the agent templates behind an awaitable guard, and the record of a configuration load
 * behind a mutex of its own. replace() exchanges the whole list at once, and lookups return
 * copies, so a later exchange does not alter what a caller already has. List and record are set by
 * separate calls, so a reader can meet a new list beside an older record.
 */
#include "corvane/kernel/template_shelf.hpp"

#include <algorithm>

#include "corvane/config/load.hpp"
#include "corvane/kernel/log_target.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

boost::asio::awaitable<std::optional<AgentConfig>> TemplateShelf::get(const std::string& name) {
    auto guard = co_await templates_.read();
    // If two templates share a name, the first in the list wins.
    for (const auto& t : *guard)
        if (t.name == name) co_return t;
    co_return std::nullopt;
}

boost::asio::awaitable<std::vector<std::string>> TemplateShelf::names() {
    auto guard = co_await templates_.read();
    std::vector<std::string> names;
    for (const auto& t : *guard) names.push_back(t.name);
    co_return names;
}

boost::asio::awaitable<void> TemplateShelf::replace(std::vector<AgentConfig> templates) {
    // Held until the new list is in place, so the logging below also runs under the write guard.
    auto guard = co_await templates_.write();
    log::info(kKernelLogTarget, "Loaded " + std::to_string(templates.size()) + " agent templates");
    for (const auto& t : templates) {
        std::string tools = "[";
        for (std::size_t i = 0; i < t.tools.size(); ++i) {
            if (i) tools += ", ";
            tools += util::debug_quote(t.tools[i]);
        }
        tools += "]";
        log::debug(kKernelLogTarget, "  template: " + t.name + " (tools: " + tools + ")");
    }
    *guard = std::move(templates);
}

boost::asio::awaitable<void> TemplateShelf::load_defaults() { co_await replace(config::default_agent_templates()); }

config::ConfigLoadRecord TemplateShelf::load_record() const {
    std::lock_guard lock(record_mu_);
    return record_;
}

void TemplateShelf::set_load_record(config::ConfigLoadRecord record) {
    std::lock_guard lock(record_mu_);
    record_ = std::move(record);
}

std::optional<config::ConfigProblem> TemplateShelf::unread_agent(const std::string& name) const {
    std::lock_guard lock(record_mu_);
    for (const auto& p : record_.problems) {
        // Skips problems in other kinds of file and those marked kept_previous. The first
        // remaining problem that lists the name is returned as a copy.
        if (p.kind != config::ConfigFileKind::Agent || p.kept_previous) continue;
        if (std::find(p.agents.begin(), p.agents.end(), name) != p.agents.end()) return p;
    }
    return std::nullopt;
}

}  // namespace corvane

#pragma once
// The agent templates sessions are made from, and what the last
// configuration load found. Start-up and configuration reload write both;
// the session layer, the admin views and the tools read them.
#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane/async/rw_lock.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_problem.hpp"

namespace corvane {

class TemplateShelf {
public:
    // The template named `name`, if there is one.
    boost::asio::awaitable<std::optional<AgentConfig>> get(const std::string& name);
    // The templates' names in the order they were loaded.
    boost::asio::awaitable<std::vector<std::string>> names();
    // Replaces every template (logs what was loaded).
    boost::asio::awaitable<void> replace(std::vector<AgentConfig> templates);
    // The built-in templates, for a server without agent files.
    boost::asio::awaitable<void> load_defaults();

    // What the last configuration load found (written by the load only).
    config::ConfigLoadRecord load_record() const;
    void set_load_record(config::ConfigLoadRecord record);
    // The problem of an agent file that gave `name` no template and no
    // earlier version of it: a session of that name is refused, not given
    // stand-in instructions.
    std::optional<config::ConfigProblem> unread_agent(const std::string& name) const;

private:
    async::AsyncRwLock<std::vector<AgentConfig>> templates_;
    mutable std::mutex record_mu_;
    config::ConfigLoadRecord record_;
};

}  // namespace corvane

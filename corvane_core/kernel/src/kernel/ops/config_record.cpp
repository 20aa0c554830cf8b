// What the configuration load found, and what sessions make of it.
#include <algorithm>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"

namespace corvane {

config::ConfigLoadRecord Kernel::config_load_record() const {
    std::lock_guard lock(load_record_mu_);
    return load_record_;
}

void Kernel::set_config_load_record(config::ConfigLoadRecord record) {
    std::lock_guard lock(load_record_mu_);
    load_record_ = std::move(record);
}

std::optional<config::ConfigProblem> Kernel::unread_agent(const std::string& name) const {
    std::lock_guard lock(load_record_mu_);
    for (const auto& p : load_record_.problems) {
        if (p.kind != config::ConfigFileKind::Agent || p.kept_previous) continue;
        if (std::find(p.agents.begin(), p.agents.end(), name) != p.agents.end()) return p;
    }
    return std::nullopt;
}

void Kernel::extend_sessions_of(const std::string& template_name, const std::vector<std::string>& tools,
                                const std::vector<std::string>& hooks) {
    if (tools.empty() && hooks.empty()) return;
    auto add_missing = [](std::vector<std::string>& list, const std::vector<std::string>& names) {
        for (const auto& name : names)
            if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    };
    for (const auto& session : sessions_->list()) {
        if (session.template_name != template_name) continue;
        processes_.with(session.pid, [&](Process& p) {
            add_missing(p.tools, tools);
            add_missing(p.hook_names, hooks);
        });
    }
}

}  // namespace corvane

// What a configuration reload makes of the sessions already open.
#include <algorithm>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"

namespace corvane {

// Only adds: names a session already has keep their place, and names the template no longer lists
// stay. A name given twice is added once, as each is looked up in the growing list.
void Kernel::extend_sessions_of(const std::string& template_name, const std::vector<std::string>& tools,
                                const std::vector<std::string>& hooks) {
    if (tools.empty() && hooks.empty()) return;
    auto add_missing = [](std::vector<std::string>& list, const std::vector<std::string>& names) {
        for (const auto& name : names)
            if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    };
    for (const auto& session : sessions_->list()) {
        if (session.template_name != template_name) continue;
        // A session whose process is gone by now is passed over, as the callback does not run for
        // it.
        processes_.with(session.pid, [&](Process& p) {
            add_missing(p.tools, tools);
            add_missing(p.hook_names, hooks);
        });
    }
}

}  // namespace corvane

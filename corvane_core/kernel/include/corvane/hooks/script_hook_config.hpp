#pragma once
// The script hook: a script whose functions run at the hook points.
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct ScriptHookConfig {
    std::string name;                 // blank: named after the hook file
    std::string script;               // relative to the hook file's folder
    std::vector<std::string> events;  // "before_user_message", "after_turn", "after_loop"; empty: every defined one
    std::uint64_t max_operations = 10000000;  // 0: no limit of the hook's own
    friend bool operator==(const ScriptHookConfig&, const ScriptHookConfig&) = default;
};

template <>
struct Describe<ScriptHookConfig> {
    using T = ScriptHookConfig;
    static constexpr std::string_view name = "ScriptHookConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name),
        CORVANE_FIELD(script),
        CORVANE_FIELD(events),
        CORVANE_FIELD(max_operations),
    };
};

}  // namespace corvane::config

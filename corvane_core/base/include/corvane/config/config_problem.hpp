#pragma once
// A configuration file that did not read at the last load: which file, where
// in it, why, which agents it belongs to and whether what it gave before is
// still in force. The load keeps these for the operator's pages and for the
// session creation that refuses an agent that was never read.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

enum class ConfigFileKind { Agent, Tool, Hook };

struct ConfigProblem {
    ConfigFileKind kind = ConfigFileKind::Agent;
    std::string file;
    std::uint64_t line = 0;  // 0: the failure has no position
    std::string error;     // the reader's words, without the file
    // The agents the file belongs to: those it gave (or is taken to give:
    // its `name` keys, else its folder's name) for an agent file, those that
    // list it for a tool or hook file.
    std::vector<std::string> agents;
    // What the file gave at an earlier load stays in force until it reads.
    bool kept_previous = false;
};

// The line of the first " at line N" in a reader's failure text; 0 when it
// has none.
std::uint64_t line_in(std::string_view error_text);

}  // namespace corvane::config

namespace corvane::config {

template <>
struct Describe<ConfigFileKind> {
    static constexpr std::string_view name = "ConfigFileKind";
    static constexpr std::array variants{
        named(ConfigFileKind::Agent, "agent"),
        named(ConfigFileKind::Tool, "tool"),
        named(ConfigFileKind::Hook, "hook"),
    };
};

template <>
struct Describe<ConfigProblem> {
    using T = ConfigProblem;
    static constexpr std::string_view name = "ConfigProblem";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind), CORVANE_FIELD(file), CORVANE_FIELD(line), CORVANE_FIELD(error), CORVANE_FIELD(agents),
        CORVANE_FIELD(kept_previous),
    };
};

// What the last configuration load found, kept for the next load (a file
// that does not read then keeps what it gave before) and for the pages.
struct ConfigLoadRecord {
    std::map<std::string, std::vector<std::string>> agent_files;  // agent file -> the templates it last gave
    std::map<std::string, std::string> tool_files;                // tool file -> the tool it last gave
    std::map<std::string, std::string> hook_files;                // hook file -> the hook it last gave
    std::vector<ConfigProblem> problems;                          // the files that did not read, in load order
};

}  // namespace corvane::config

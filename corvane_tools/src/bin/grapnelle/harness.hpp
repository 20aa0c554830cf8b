#pragma once
// The hook harness: one hook file loaded by the server's hook loaders, one
// phase of a turn run against it, and a report of what the hook was given
// and what it answered.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/kernel/tool_factory.hpp"

namespace corvane::devcli::grapnelle {

// The loaded hook as the loaders give it: its name, the file as a generic
// value (keys sorted) and the hook.
using LoadedHook = NamedHook;

inline constexpr std::string_view kUsage =
    "Usage: grapnelle <hook.yaml> <info|user|turn|loop> [text...] [--db <path>] [--live] [--agent <name>] "
    "[--template <name>] [--user <id>] [--session <id>]\n";

// The agent name used when no agent file gives one.
inline constexpr std::string_view kDefaultAgent = "debug-agent";

// What one run works with, read from the command line and the agent file.
struct PhaseInput {
    std::string command;
    std::vector<std::string> texts;
    std::string agent;
    std::string template_name;
    std::optional<std::string> user;
    std::optional<std::string> session;
    std::shared_ptr<KernelHandle> kernel;  // only with a usable --live
};

// More than `limit` characters: the first `limit` and "...".
std::string shorten(std::string_view text, std::size_t limit);

void print_header(const LoadedHook& hook, const std::vector<std::string>& texts);

HookContext make_hook_context(const LoadedHook& hook, const PhaseInput& input);

// Runs the command word against the hook; the exit status (2 for an
// unknown command word, after the header).
boost::asio::awaitable<int> run_phase(LoadedHook hook, PhaseInput input);

// The memory hook's facts and episodes, straight from its database file.
void dump_memory_db(const std::string& db_path);
// The newest rows of a message store in the agent's FAQ scope.
void dump_messages_db(const std::string& db_path, const std::string& agent);

// The two folders above a hook file, taken apart at "/" as written: the
// agent's name from "agent.yaml" in the second, else the default name.
std::string agent_name_for(const std::string& hook_path);

// The whole run; the exit status.
int main(const std::vector<std::string>& args);

}  // namespace corvane::devcli::grapnelle

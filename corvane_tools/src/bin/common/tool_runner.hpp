#pragma once
// What the two tool-configuration runners share: their command line, the
// throw-away context a tool is called with, and the walk over the server's
// tool factories.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/kernel/tool_factory.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/json.hpp"

namespace corvane::devcli {

struct RunnerArgs {
    std::string tool_path;            // as written on the command line
    std::string json_text = "{}";     // the call arguments as JSON text
    bool db_readonly = false;
    // "--allow-host HOST[:PORT]", each as tools.allow_hosts keeps it: hosts an
    // address the call chooses may reach whatever they resolve to.
    std::vector<std::string> allow_hosts;
};

struct CommandLine {
    std::string_view usage;   // written to standard error for help and some errors
    bool db_readonly_option;  // whether "--db-readonly" is an option (else a positional argument)
};

// The arguments, or the exit status when the command line ended the run
// (its messages are written already).
using ParsedArgs = std::variant<RunnerArgs, int>;

// `args` are the arguments after the program name; standard input is read
// only for "--args-file -".
ParsedArgs parse_runner_args(const std::vector<std::string>& args, const CommandLine& rules);

// The usage lines of the options both runners take besides the forms
// above: --allow-host and what else sets what a call may reach.
std::string_view reach_usage();

// Owns a temporary directory and removes it, with everything below it,
// when it goes; a failure to remove is ignored.
class TempDirGuard {
public:
    explicit TempDirGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~TempDirGuard();
    TempDirGuard(const TempDirGuard&) = delete;
    TempDirGuard& operator=(const TempDirGuard&) = delete;
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

struct TempToolContext {
    std::unique_ptr<TempDirGuard> dir;  // outlives the context's state store
    ToolContext context;
};

// A fresh temporary directory holding the run's own "state.db", and a tool
// context whose session, user and template are `identity`. Either the
// context or the fatal status (its message written).
std::variant<TempToolContext, int> make_temp_context(std::string_view identity);

// Offers the file to every factory in order: the first tool built wins;
// without one, the first factory error or the unrecognised-kind text.
std::variant<LoadedTool, std::string> build_tool(const std::vector<std::shared_ptr<const ToolFactory>>& factories,
                                                 const std::string& path);

// The tool factories of the server, in the order its start-up offers tool files to them.
std::vector<std::shared_ptr<const ToolFactory>> server_tool_factories();

// Progress reports that go nowhere.
ProgressSink silent_progress();

// The call arguments, or the message of the invalid-arguments error.
std::variant<Json, std::string> parse_call_args(const std::string& json_text);

// "ERROR: tool config not found: " when nothing is at the path.
bool tool_path_exists(const std::string& path);

// What the tool may reach for its call, as a server started here would
// allow it: the rules of the server.yaml in CORVANE_CONFIG_DIR when that is
// set (else the defaults of a server whose configuration is in `config/`),
// with the hosts of --allow-host admitted too. The exit status when that
// server.yaml exists but does not read (its message written).
std::variant<ToolReach, int> reach_for_run(const RunnerArgs& run);

// A tool call ready to run: the tool built from its file, the call's
// arguments and the throw-away context it runs in.
struct PreparedToolRun {
    LoadedTool tool;
    Json arguments;
    TempToolContext temp;
};

// The call of `run`, or the exit status of the first failure, its message
// written: a missing tool file or invalid arguments ("ERROR: …", 1), a file
// no factory builds ("ERROR: " + the factory's text, 1), a server.yaml that
// does not read, or the temporary context's fatal status. `identity` names
// the temporary context. The tool reach of reach_for_run is in force from
// then on.
std::variant<PreparedToolRun, int> prepare_tool_run(const RunnerArgs& run, std::string_view identity);

}  // namespace corvane::devcli

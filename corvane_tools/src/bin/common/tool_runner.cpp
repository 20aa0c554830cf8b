/*
 * Turns a runner's command line into a tool call that is ready to run. parse_runner_args yields a
 * RunnerArgs, and prepare_tool_run takes it through checking the file and the JSON, building the
 * tool, setting what it may reach and making a throw-away context. Failures in these two are
 * written to the error output where they are found and come back as an exit status in the other
 * half of a variant, so a caller only has to pass that status on. The reach set by
 * prepare_tool_run must be in place before the tool is called.
 */
#include "common/tool_runner.hpp"

#include "common/console.hpp"
#include "common/json_text.hpp"
#include "common/runtime.hpp"
#include "common/server_sections.hpp"
#include "common/stdin_text.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/program_loaders.hpp"

namespace corvane::devcli {
namespace {

constexpr std::string_view kArgsFileJoined = "--args-file=";
constexpr std::string_view kAllowHostJoined = "--allow-host=";

// A --allow-host value as the list keeps it, or nothing (the error written).
std::optional<std::string> host_entry(std::string_view value) {
    // The text of the parsed entry is returned, not the argument as typed, so the list holds the
    // parser's own form.
    if (auto entry = http::parse_host_entry(value)) return entry->text();
    err("ERROR: --allow-host takes HOST or HOST:PORT, not '" + std::string(value) + "'\n");
    return std::nullopt;
}

}  // namespace

std::string_view reach_usage() {
    return "\nOptions:\n"
           "  --allow-host HOST[:PORT]   an address the arguments choose may reach HOST (on\n"
           "                             PORT alone, when given) whatever it resolves to;\n"
           "                             repeatable. With CORVANE_CONFIG_DIR set, the tools\n"
           "                             section of its server.yaml applies as in the server.\n";
}

// One pass over the arguments only collects them; the choice between the JSON sources and the
// check for a tool path wait until after the loop, so options and positional arguments may come in
// any order. When no source is given, json_text keeps its default "{}".
ParsedArgs parse_runner_args(const std::vector<std::string>& args, const CommandLine& rules) {
    RunnerArgs parsed;
    std::optional<std::string> tool_path;
    std::optional<std::string> positional_json;
    std::optional<std::string> args_file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments are judged from left to right: help ends the run with 0 only if no earlier
        // argument has already ended it with 1. A "-h" that follows "--args-file" is taken as that
        // option's value.
        if (arg == "-h" || arg == "--help") {
            err(rules.usage);
            return 0;
        }
        if (arg == "--args-file") {
            if (i + 1 == args.size()) {
                err("ERROR: --args-file requires a path (or '-' for stdin)\n");
                return 1;
            }
            // The increment consumes the value, so the loop does not see it as an argument of its
            // own. A later --args-file replaces an earlier one, while --allow-host adds up.
            args_file = args[++i];
            continue;
        }
        if (util::starts_with(arg, kArgsFileJoined)) {
            // The prefix is stripped as often as it repeats: "--args-file=--args-file=a.json"
            // leaves "a.json". A bare "--args-file=" leaves an empty path, which still counts as
            // given and so conflicts with a positional JSON argument.
            std::string_view rest(arg);
            while (util::starts_with(rest, kArgsFileJoined)) rest.remove_prefix(kArgsFileJoined.size());
            args_file = std::string(rest);
            continue;
        }
        if (arg == "--allow-host") {
            if (i + 1 == args.size()) {
                err("ERROR: --allow-host requires HOST or HOST:PORT\n");
                return 1;
            }
            auto entry = host_entry(args[++i]);
            if (!entry) return 1;
            parsed.allow_hosts.push_back(std::move(*entry));
            continue;
        }
        if (util::starts_with(arg, kAllowHostJoined)) {
            auto entry = host_entry(std::string_view(arg).substr(kAllowHostJoined.size()));
            if (!entry) return 1;
            parsed.allow_hosts.push_back(std::move(*entry));
            continue;
        }
        if (rules.db_readonly_option && arg == "--db-readonly") {
            parsed.db_readonly = true;
            continue;
        }
        // Whatever matched no option above lands here, even if it starts with a dash: the first
        // such argument is the tool path, the second the JSON text, and a third is an error.
        if (!tool_path) {
            tool_path = arg;
        } else if (!positional_json) {
            positional_json = arg;
        } else {
            err("Unknown argument: " + arg + "\n");
            err(rules.usage);
            return 1;
        }
    }

    if (args_file && positional_json) {
        err("ERROR: use either --args-file or a positional JSON argument, not both\n");
        return 1;
    }
    if (args_file) {
        // Reading comes before the check for a missing tool path, so "--args-file -" without a
        // path consumes standard input first and fails afterwards.
        if (*args_file == "-") {
            auto text = read_stdin_text();
            if (!text) {
                err("ERROR: reading JSON args from stdin: " + text.error() + "\n");
                return 1;
            }
            // Byte-order marks are removed from text that comes from standard input or a file, but
            // not from a positional JSON argument, which is used as typed.
            parsed.json_text = strip_leading_boms(std::move(*text));
        } else {
            auto text = config::read_text_file(*args_file);
            if (!text) {
                err("ERROR: reading args file '" + *args_file + "': " + text.error().message + "\n");
                return 1;
            }
            parsed.json_text = strip_leading_boms(std::move(*text));
        }
    } else if (positional_json) {
        parsed.json_text = *positional_json;
    }
    if (!tool_path) {
        err("ERROR: missing tool YAML path\n");
        err(rules.usage);
        return 1;
    }
    parsed.tool_path = *tool_path;
    return parsed;
}

TempDirGuard::~TempDirGuard() { platform::remove_dir_all(dir_); }

// Works in two steps that can fail, the directory and then the store inside it; `identity` also
// starts the directory's name, followed by "-".
std::variant<TempToolContext, int> make_temp_context(std::string_view identity) {
    platform::FsError fs_error;
    auto dir = platform::create_temp_dir(std::string(identity) + "-", &fs_error);
    if (!dir) return fatal("failed to create a temp dir", fs_error.message);
    TempToolContext temp;
    // The guard takes the directory over before the store is opened, so the early return below
    // removes it again. Holding the guard by unique_ptr lets the context be moved although the
    // guard itself cannot be copied.
    temp.dir = std::make_unique<TempDirGuard>(std::move(*dir));
    auto store = StateStore::open((temp.dir->path() / "state.db").string());
    if (!store) return fatal("failed to open a temp state store", store.error());
    temp.context.caller_pid = Pid::new_random();
    temp.context.session_id = std::string(identity);
    temp.context.user_id = std::string(identity);
    temp.context.template_name = std::string(identity);
    temp.context.temp_dir = temp.dir->path();
    // The store belongs to the context, which is declared after the guard in TempToolContext.
    // Members are destroyed in reverse order, so the context lets go of the store before the
    // directory is removed; swapping the two members would break that.
    temp.context.state_store = std::move(*store);
    return temp;
}

std::variant<LoadedTool, std::string> build_tool(const std::vector<std::shared_ptr<const ToolFactory>>& factories,
                                                 const std::string& path) {
    std::optional<std::string> first_error;
    for (const auto& factory : factories) {
        // A factory has three answers: an error, success without a tool (not its kind of file), or
        // a tool. Only a tool ends the walk.
        auto outcome = factory->create(path);
        if (!outcome) {
            // An error does not stop the search, since a later factory may still build the file.
            // With the answers error A, nothing, error B the result is A; with error A and then a
            // tool, the tool is returned and A is dropped.
            if (!first_error) first_error = std::move(outcome.error());
            continue;
        }
        if (outcome->has_value()) return std::move(**outcome);
    }
    if (first_error) return std::move(*first_error);
    return "unrecognized tool kind in " + path;
}

std::vector<std::shared_ptr<const ToolFactory>> server_tool_factories() {
    // The list is copied out of the loaders, and its shared pointers keep the factories alive
    // after the loaders object is gone.
    return tools::program_loaders({})->tool_factories;
}

ProgressSink silent_progress() {
    return [](std::string) {};
}

std::variant<Json, std::string> parse_call_args(const std::string& json_text) {
    auto parsed = parse_json_text(json_text);
    if (!parsed) return std::move(parsed.error());
    return std::move(*parsed);
}

bool tool_path_exists(const std::string& path) {
    std::error_code ec;
    // The overload with an error code makes a failed lookup a plain false instead of an exception.
    // Symbolic links are followed, so a link whose target is gone counts as missing.
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

std::variant<ToolReach, int> reach_for_run(const RunnerArgs& run) {
    config::ServerConfig server;
    // A relative path, used when the variable is unset or empty. In that case no server.yaml is
    // read and `server` keeps its default values.
    std::filesystem::path config_dir = "config";
    if (auto dir = platform::get_env("CORVANE_CONFIG_DIR"); dir && !dir->empty()) {
        config_dir = *dir;
        auto read = config_yaml::read_server_config(config::ConfigDir{config_dir}.server_yaml());
        if (!read) {
            err("ERROR: " + read.error().text() + "\n");
            return 1;
        }
        // Warnings are shown but do not stop the run; only a failed read does.
        for (const auto& warning : read->warnings) err("WARNING: " + warning.text() + "\n");
        server = std::move(read->config);
    }
    ToolReach reach = tool_reach_for(server, config_dir);
    // The hosts are appended to what tool_reach_for put in the list, so the command line can widen
    // the server's rules but not replace them.
    for (const auto& host : run.allow_hosts) reach.addresses.admit_hosts.push_back(host);
    reach.addresses.admit_setting = "tools.allow_hosts or --allow-host";
    return reach;
}

// The steps run in this order so that a missing file, bad JSON, an unbuildable tool or an
// unreadable server.yaml ends the run before a temporary directory is created.
std::variant<PreparedToolRun, int> prepare_tool_run(const RunnerArgs& run, std::string_view identity) {
    if (!tool_path_exists(run.tool_path)) {
        err("ERROR: tool config not found: " + run.tool_path + "\n");
        return 1;
    }
    auto call_args = parse_call_args(run.json_text);
    if (auto* message = std::get_if<std::string>(&call_args)) {
        err("ERROR: invalid JSON args: " + *message + "\n");
        return 1;
    }
    auto built = build_tool(server_tool_factories(), run.tool_path);
    if (auto* message = std::get_if<std::string>(&built)) {
        err("ERROR: " + *message + "\n");
        return 1;
    }
    auto reach = reach_for_run(run);
    if (const int* status = std::get_if<int>(&reach)) return *status;
    // The reach is put in force only after the tool is built and the configuration has read
    // without error, and before the caller gets anything it could run.
    set_tool_reach(std::move(std::get<ToolReach>(reach)));
    auto temp = make_temp_context(identity);
    if (const int* status = std::get_if<int>(&temp)) return *status;
    return PreparedToolRun{std::move(std::get<LoadedTool>(built)), std::move(std::get<Json>(call_args)),
                           std::move(std::get<TempToolContext>(temp))};
}

}  // namespace corvane::devcli

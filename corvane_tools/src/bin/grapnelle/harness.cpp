/*
 * Loads one hook file and sets up a run of one phase against it. main reads the command line,
 * takes default names from a nearby agent.yaml, loads the hook through the server's hook loaders
 * and, with --live, builds a kernel with a provider, then hands everything to run_phase on the
 * runtime. A hook that cannot be loaded ends the run with a message and status 1, while a missing
 * agent file or API key only leads to a fallback. print_header and make_hook_context are called
 * from run_phase, not from here.
 */
#include "grapnelle/harness.hpp"

#include <filesystem>

#include "common/console.hpp"
#include "common/report_text.hpp"
#include "common/runtime.hpp"
#include "common/yaml_write.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/provider/from_config.hpp"
#include "corvane/server_config/provider_config.hpp"
#include "corvane_tools/factory/program_loaders.hpp"

namespace corvane::devcli::grapnelle {
namespace {

constexpr std::string_view kHookKinds[] = {"memory", "inject", "escalate", "faq_cache", "script_hook"};
// Each of these takes the next argument as its value. read_command_line uses the list to keep such
// values out of the texts, so an option read there with value_of must be listed here too.
constexpr std::string_view kValueOptions[] = {"--db", "--agent", "--template", "--user", "--session"};

// The model the live judge calls, and where its API is (a setting).
constexpr std::string_view kLiveModel = "deepseek-chat";
constexpr std::string_view kLiveUrlEnv = "CORVANE_GRAPNELLE_API_URL";

struct CommandLine {
    std::string hook_path;
    std::string command;
    std::vector<std::string> texts;
    std::optional<std::string> db;
    bool live = false;
    std::optional<std::string> agent;
    std::optional<std::string> template_name;
    std::optional<std::string> user;
    std::optional<std::string> session;
};

// The argument after the first occurrence of `option`, when there is one.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view option) {
    // Only the first occurrence counts: "--db a --db b" gives "a", and an option at the very end
    // gives nothing.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != option) continue;
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_value_option(std::string_view arg) {
    for (auto option : kValueOptions)
        if (arg == option) return true;
    return false;
}

// Needs at least two arguments, which main checks first. Options are looked up by separate scans,
// then a last pass gathers the texts: "h.yaml user hello --db x.db --live" gives the command
// "user", the one text "hello", the database "x.db" and live set.
CommandLine read_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    line.hook_path = args[0];
    line.command = args[1];
    line.db = value_of(args, "--db");
    line.agent = value_of(args, "--agent");
    line.template_name = value_of(args, "--template");
    line.user = value_of(args, "--user");
    line.session = value_of(args, "--session");
    for (const auto& arg : args)
        if (arg == "--live") line.live = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (is_value_option(args[i])) {
            // Steps over the option's value as well; the loop's own increment then passes to the
            // argument after it. An option this program does not know ends up among the texts.
            ++i;
        } else if (args[i] != "--live") {
            line.texts.push_back(args[i]);
        }
    }
    return line;
}

// The parent of a path taken apart at "/": the empty path stands for the
// current folder; the empty path and the root have no parent.
std::optional<std::string> parent_of(std::string path) {
    // Drops trailing slashes and "/." parts until neither is left. It has to loop because removing
    // one can expose the other: "a/b/./" becomes "a/b/." and then "a/b".
    auto trim_end = [](std::string& p) {
        for (;;) {
            while (p.size() > 1 && p.back() == '/') p.pop_back();
            if (p.size() > 2 && p.ends_with("/.")) {
                p.resize(p.size() - 2);
                continue;
            }
            return;
        }
    };
    trim_end(path);
    if (path.empty() || path == "/") return std::nullopt;
    const auto slash = path.rfind('/');
    // A single name such as "h.yaml" lies in the current folder, which is the empty path; that is
    // a parent, unlike the nullopt above.
    if (slash == std::string::npos) return std::string();
    // Repeated slashes before the last part go too, so "a//b" gives "a". If nothing remains, as
    // with "/b", the parent is the root.
    std::string head = path.substr(0, slash);
    while (!head.empty() && head.back() == '/') head.pop_back();
    if (head.empty()) return std::string("/");
    return head;
}

// The text of `key` at the top of a generic value.
const std::string* top_text(const Json& document, const char* key) {
    // The result points into `document` and is valid only while that value lives unchanged. Null
    // covers a value that is no mapping, a missing key and a member that is not a text.
    if (!document.is_object()) return nullptr;
    auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// The hook file's text with `db_path` set to `db`; the text unchanged when
// it does not read as a mapping (or null) or cannot be written back.
std::string with_db_path(const std::string& text, const std::string& db) {
    // Returning the text unchanged on failure leaves the reporting to load_hook, which parses the
    // result again with the file's path. On success the text is written anew, with its keys
    // sorted.
    auto document = config_yaml::parse_document(text);
    if (!document) return text;
    Json value = std::move(*document);
    // An empty file reads as null and is treated as an empty mapping, so the result holds db_path
    // alone.
    if (value.is_null()) value = Json::object();
    if (!value.is_object()) return text;
    value["db_path"] = db;
    auto written = to_yaml_text(value);
    if (!written) return text;
    return std::move(*written);
}

// A loader is found only if its kind is in kHookKinds as well as among the loaders, so a new kind
// of hook needs an entry in that list before this program accepts it.
const HookLoader* loader_for(const ToolLoaders& loaders, std::string_view kind) {
    bool known = false;
    for (auto word : kHookKinds)
        if (word == kind) known = true;
    if (!known) return nullptr;
    for (const auto& loader : loaders.hook_loaders)
        if (loader->kind() == kind) return loader.get();
    return nullptr;
}

// The hook of the run, or the exit status (its message written).
std::variant<LoadedHook, int> load_hook(const CommandLine& line) {
    // The file is read once and then handled as text: --db is applied to the text, the kind is
    // looked up in it, and the same text goes to the loader, so the override reaches the hook
    // without changing the file on disk.
    std::error_code ec;
    const auto status = std::filesystem::status(line.hook_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        err("ERROR: hook config not found: " + line.hook_path + "\n");
        return 1;
    }
    auto read = config::read_text_file(line.hook_path);
    if (!read) {
        err("ERROR: cannot read " + line.hook_path + ": " + read.error().message + "\n");
        return 1;
    }
    std::string text = std::move(*read);
    if (line.db) text = with_db_path(text, *line.db);
    auto document = config_yaml::parse_document(text, line.hook_path);
    if (!document) {
        err("ERROR: " + document.error().text() + "\n");
        return 1;
    }
    const std::string* kind = top_text(*document, "kind");
    auto loaders = tools::program_loaders({});
    // `kind` points into `document`, and `loader` into `loaders`; both owners must stay alive
    // until the loader has been used.
    const HookLoader* loader = kind ? loader_for(*loaders, *kind) : nullptr;
    if (!loader) {
        err("ERROR: unrecognized hook kind in " + line.hook_path + "\n");
        return 1;
    }
    auto loaded = loader->load_text(text, line.hook_path);
    if (!loaded) {
        err("ERROR: " + loaded.error() + "\n");
        return 1;
    }
    // The loader can also succeed without giving a hook. That is reported like an unknown kind,
    // and the dereference at the end relies on this check.
    if (!loaded->has_value()) {
        err("ERROR: unrecognized hook kind in " + line.hook_path + "\n");
        return 1;
    }
    return std::move(**loaded);
}

// The key of the live judge: DEEPSEEK_API_KEY when it is set, else CORVANE_API_KEY.
std::optional<std::string> live_key() {
    if (auto key = platform::get_env("DEEPSEEK_API_KEY")) return key;
    return platform::get_env("CORVANE_API_KEY");
}

struct LiveProviderSettings {
    std::string api_key;
    std::string base_url;
    std::string model;
};

LiveProviderSettings live_provider_settings(std::string key) {
    std::string url = platform::get_env(kLiveUrlEnv).value_or(std::string(config::kDefaultProviderBaseUrl));
    return {std::move(key), std::move(url), std::string(kLiveModel)};
}

// Returns null when there is no usable key, after a warning; the run then goes on without a kernel
// instead of failing.
std::shared_ptr<KernelHandle> live_kernel() {
    auto key = live_key();
    if (!key || key->empty()) {
        err("WARNING: --live requested but no API key found (DEEPSEEK_API_KEY / CORVANE_API_KEY). Judge will fall "
            "back to token-overlap.\n");
        return nullptr;
    }
    auto settings = live_provider_settings(std::move(*key));
    // Built as the server builds a provider section's, with its limits on a stream.
    config::ProviderConfig section;
    section.base_url = std::move(settings.base_url);
    section.model = std::move(settings.model);
    section.api_key = std::move(settings.api_key);
    auto provider = build_client(section);
    auto kernel = std::make_shared<Kernel>();
    kernel->with_provider(std::move(provider));
    // The kernel gets a handle to itself in a separate step, because the shared pointer exists
    // only once the kernel has been constructed.
    kernel->set_self_handle(kernel);
    return kernel;
}

}  // namespace

std::string shorten(std::string_view text, std::size_t limit) { return devcli::shorten(text, limit); }

// Every failure gives the default name without a message: too few folders, an unreadable or
// invalid agent file, or no text under "name". For "agents/x/hooks/h.yaml" the parents are
// "agents/x/hooks" and "agents/x", so "agents/x/agent.yaml" is read.
std::string agent_name_for(const std::string& hook_path) {
    auto first = parent_of(hook_path);
    if (!first) return std::string(kDefaultAgent);
    auto second = parent_of(*first);
    if (!second) return std::string(kDefaultAgent);
    // "hooks/h.yaml" has the empty path as its second parent, so the file is plain "agent.yaml";
    // joining with a slash would look in the root instead. The root itself already ends in a slash
    // and gets no second one.
    const std::string file = second->empty() ? "agent.yaml" : (*second == "/" ? "/agent.yaml" : *second + "/agent.yaml");
    auto text = config::read_text_file(file);
    if (!text) return std::string(kDefaultAgent);
    auto document = config_yaml::parse_document(*text, file);
    if (!document) return std::string(kDefaultAgent);
    const std::string* name = top_text(*document, "name");
    return name ? *name : std::string(kDefaultAgent);
}

void print_header(const LoadedHook& hook, const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? " | " : "") + texts[i];
    // Kept in a local value because `kind` points into it until the box is printed.
    const Json hook_config = config::value_or_null(hook.config);
    const std::string* kind = top_text(hook_config, "kind");
    out("╔══════════════════════════════════════════════╗\n");
    out("║  HOOK: " + pad_right(hook.name, 40) + "║\n");
    out("║  KIND: " + pad_right(kind ? *kind : std::string("?"), 40) + "║\n");
    out("║  ARGS: " + pad_right(shorten(joined, 40), 40) + "║\n");
    out("╚══════════════════════════════════════════════╝\n");
}

// Each context gets a new random pid; the names, ids and kernel come from the command line side,
// the configuration from the hook. The kernel stays null unless --live found a key.
HookContext make_hook_context(const LoadedHook& hook, const PhaseInput& input) {
    HookContext context;
    context.pid = Pid::new_random();
    context.agent = input.agent;
    context.template_name = input.template_name;
    context.session_id = input.session;
    context.user_id = input.user;
    context.config = hook.config;
    context.kernel = input.kernel;
    return context;
}

int main(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        err(kUsage);
        return 2;
    }
    CommandLine line = read_command_line(args);
    // Taken from the hook's path before the hook is loaded. It is only a fallback for the two
    // names below, so nothing is reported if it cannot be found.
    const std::string agent_file_name = agent_name_for(line.hook_path);
    auto loaded = load_hook(line);
    if (const int* status = std::get_if<int>(&loaded)) return *status;

    PhaseInput input;
    input.command = line.command;
    input.texts = line.texts;
    // --agent and --template fall back to the agent file's name independently: giving only --agent
    // leaves the template name as the file has it.
    input.agent = line.agent.value_or(agent_file_name);
    input.template_name = line.template_name.value_or(agent_file_name);
    input.user = line.user;
    input.session = line.session;
    if (line.live) input.kernel = live_kernel();

    auto hook = std::move(std::get<LoadedHook>(loaded));
    // The hook and the input are moved into run_phase's by-value parameters, so the coroutine owns
    // them for as long as it runs.
    return run_on_runtime([&]() -> boost::asio::awaitable<int> {
        co_return co_await run_phase(std::move(hook), std::move(input));
    });
}

}  // namespace corvane::devcli::grapnelle

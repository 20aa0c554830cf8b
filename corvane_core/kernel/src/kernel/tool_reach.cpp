#include "corvane/kernel/tool_reach.hpp"

#include <mutex>

#include "corvane/duckdb/outside_files.hpp"
#include "corvane/platform/env.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::SecretPath;

constexpr const char* kStores = "it is one of the server's stores or logs";

std::mutex& reach_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const ToolReach>& current() {
    static std::shared_ptr<const ToolReach> reach;
    // Every DuckDB instance of the process opens no file tools never read,
    // whoever writes its SQL (a script, a plug-in, a store); the DuckDB
    // tool narrows its own further.
    static std::once_flag databases;
    std::call_once(databases, [] { duckdb::set_outside_rules([] { return tool_reach()->files.secrets_only(); }); });
    return reach;
}

// A store's database with everything it creates beside it.
void add_store(std::vector<SecretPath>& secrets, const std::string& path) {
    if (path.empty()) return;
    secrets.push_back({platform::rule_path(path), SecretPath::Covers::store, kStores});
}

// A folder of the server's own files; one that holds the working directory
// itself would hide everything, so of that only the logs are kept back.
void add_folder(std::vector<SecretPath>& secrets, const fs::path& cwd, const std::string& dir, std::string reason,
                bool logs_only_when_around) {
    if (dir.empty()) return;
    const fs::path folder = platform::rule_path(dir);
    if (!platform::path_within(cwd, folder)) {
        secrets.push_back({folder, SecretPath::Covers::folder, std::move(reason)});
    } else if (logs_only_when_around) {
        secrets.push_back({folder, SecretPath::Covers::logs_in_folder, std::move(reason)});
    }
}

}  // namespace

ToolReach tool_reach_for(const config::ServerConfig& config, const fs::path& config_dir) {
    ToolReach reach;
    platform::PathRules& files = reach.files;
    const fs::path cwd = platform::rule_path(".");
    const auto& tools = config::kServerTools.of(config);
    if (tools.allowed_directories) {
        files = files.with_allowed(*tools.allowed_directories);
    } else {
        files.allowed = {cwd};
    }
    files.config_dir = platform::rule_path(config_dir);
    auto& secrets = files.secrets;
    secrets.push_back({platform::rule_path(config_dir / "server.yaml"), SecretPath::Covers::file,
                       "it is the server's configuration file"});
    // Read from the working directory whatever the configuration's root is.
    for (const char* name : {"channels.yaml", "plugins.yaml", "monitors.yaml", "demo.yaml"})
        secrets.push_back({platform::rule_path(fs::path("config") / name), SecretPath::Covers::file,
                           "it is one of the server's configuration files"});
    // Resolved: a `data` that is a link to another folder makes that folder the data folder.
    secrets.push_back({platform::rule_path("data"), SecretPath::Covers::folder, "it is in the server's data folder"});
    // A clone's remote address may hold credentials.
    secrets.push_back({platform::rule_path(".git"), SecretPath::Covers::folder, "it is in a git repository's own folder"});
    const auto& logging = config::kServerLogging.of(config);
    for (const auto* path : {&logging.duckdb_path, &logging.messages_db_path, &logging.state_db_path,
                             &logging.access_db_path, &logging.cron_db_path, &logging.user_db_path,
                             &logging.monitor_db_path, &logging.workflow_db_path, &logging.bench_db_path,
                             &logging.email_db_path, &logging.spending_db_path})
        add_store(secrets, *path);
    add_folder(secrets, cwd, logging.jsonl_dir, kStores, true);
    add_folder(secrets, cwd, logging.temp_dir, "it is in the sessions' scratch folder", false);
    if (auto key = platform::get_env("CORVANE_TLS_KEY"); key && !key->empty())
        secrets.push_back({platform::rule_path(*key), SecretPath::Covers::file, "it is the server's TLS key"});

    // An entry that is no host (the configuration reader warns of it) admits nothing.
    for (const auto& host : tools.allow_hosts)
        if (auto entry = http::parse_host_entry(host)) reach.addresses.admit_hosts.push_back(entry->text());
    reach.addresses.admit_setting = "tools.allow_hosts";
    reach.max_body_bytes = tools.max_body_bytes;
    return reach;
}

std::shared_ptr<const ToolReach> tool_reach() {
    std::lock_guard lock(reach_mutex());
    auto& reach = current();
    if (!reach) {
        const config::ServerConfig defaults;  // default-initialised: g++ -O3 misreads a value-initialised temporary
        reach = std::make_shared<const ToolReach>(tool_reach_for(defaults, "config"));
    }
    return reach;
}

void set_tool_reach(ToolReach reach) {
    auto next = std::make_shared<const ToolReach>(std::move(reach));
    std::lock_guard lock(reach_mutex());
    current() = std::move(next);
}

ScopedToolReach::ScopedToolReach(ToolReach reach) {
    auto next = std::make_shared<const ToolReach>(std::move(reach));
    std::lock_guard lock(reach_mutex());
    previous_ = current();
    current() = std::move(next);
}

ScopedToolReach::~ScopedToolReach() {
    std::lock_guard lock(reach_mutex());
    current() = std::move(previous_);
}

}  // namespace corvane

#pragma once
// The configuration tree: the one place that knows the names of the entries
// below its root, so that start-up, the repository poll and live reload look
// in the same places. The root is fixed for the life of the process; whether
// an entry exists is each reader's business.
#include <filesystem>
#include <string_view>

namespace corvane::config {

// The root when no configuration source names one, relative to the working directory.
inline constexpr std::string_view kDefaultConfigRoot = "config";

// Below the root, without an accessor of its own: the cron-job collection joins it.
inline constexpr std::string_view kCronFileName = "cron.yaml";

// Files read at fixed paths relative to the working directory, never below
// the root; they lie inside the tree only when the root is the default one.
inline constexpr std::string_view kPluginsFile = "config/plugins.yaml";
inline constexpr std::string_view kChannelsFile = "config/channels.yaml";
inline constexpr std::string_view kMonitorsFile = "config/monitors.yaml";
inline constexpr std::string_view kDemoFile = "config/demo.yaml";

struct ConfigDir {
    std::filesystem::path root = std::filesystem::path(kDefaultConfigRoot);

    // The root joined with one fixed name; nothing touches the file system.
    std::filesystem::path agents_dir() const { return root / "agents"; }
    std::filesystem::path routes_dir() const { return root / "routes"; }
    std::filesystem::path server_yaml() const { return root / "server.yaml"; }
    std::filesystem::path budgets_yaml() const { return root / "budgets.yaml"; }
    std::filesystem::path workflows_dir() const { return root / "workflows"; }
    std::filesystem::path web_dir() const { return root / "web"; }

    friend bool operator==(const ConfigDir&, const ConfigDir&) = default;
};

}  // namespace corvane::config

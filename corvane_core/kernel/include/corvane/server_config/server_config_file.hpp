#pragma once
// Reading server.yaml into a ServerConfig.
//
// Start-up reads the file once, before the log output exists:
//
//     const config::ConfigDir dir{source.root};
//     auto read = config_yaml::read_server_config(dir.server_yaml());
//     if (!read) {                       // exists but unreadable or invalid
//         std::cerr << "FATAL: " << read.error().text() << '\n';
//         return 1;
//     }
//     ... set up the log from config::kServerLogging.of(read->config).filter (logging_config.hpp) ...
//     for (const auto& w : read->warnings) log::warn("brenlow", w.text());
//
// and takes each provider's key with ProviderConfig::resolve_api_key /
// corvane::build_client (provider/from_config.hpp).
#include <filesystem>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

struct LoadedServerConfig {
    ServerConfig config;
    bool from_file = false;  // false: there is no server.yaml, and these are the defaults
    // Values that were corrected while reading, located like failures
    // (file, key path, position); to be logged once the log output exists.
    std::vector<ConfigError> warnings;
};

}  // namespace corvane::config

namespace corvane::config_yaml {

// The text of a server.yaml. `file` names the file in failures and warnings.
// The first problem fails the whole read; nothing is partly read.
Result<config::LoadedServerConfig, config::ConfigError> read_server_config_text(std::string_view text,
                                                                                std::string_view file = {});

// The file at `path` (the configuration root joined with "server.yaml"). A
// file that does not exist gives the defaults, with `from_file` false. A file
// that exists but cannot be read, is not UTF-8 or does not read as a server
// configuration is the failure, naming the file and, for a reading problem,
// the key path and position: the server must not start on defaults then.
Result<config::LoadedServerConfig, config::ConfigError> read_server_config(const std::filesystem::path& path);

}  // namespace corvane::config_yaml

#pragma once
// What tools may reach for their callers when a call's arguments name a file
// or an address: a model's arguments are outside input (a chat user can
// steer the model), so no file or address it names goes beyond what the
// operator granted. The server sets the rules once at start-up from
// server.yaml (`tools` section); programs that never set them (the
// developer command lines) and tests that do not use the defaults of a
// server started in the working directory with the configuration in
// `config/`.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "corvane/http/address_guard.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/server_config/tools_config.hpp"

namespace corvane {

struct ToolReach {
    platform::PathRules files;       // every file a call names (platform::open_permitted_file)
    http::AddressPolicy addresses;   // URLs a call chooses
    // The most bytes of a response body that a fetch of a URL a call chose
    // reads; the rest is not read, and the result says it was cut. 0: no limit.
    std::uint64_t max_body_bytes = config::ToolsConfig::kDefaultMaxBodyBytes;
};

// The rules of a server with this configuration whose configuration tree is
// at `config_dir`, started in the current working directory: the allowed
// directories of `tools`, and never server.yaml, the configuration files
// read from the working directory (config/channels.yaml, plugins.yaml,
// monitors.yaml, demo.yaml), the `data` folder (resolved), `.git`, the
// stores of the `logging` section with everything they create beside their
// files, its logs, the sessions' scratch folder and the TLS key
// (CORVANE_TLS_KEY); the hosts of `tools.allow_hosts` and its body
// limit (the server's own listening addresses are the caller's to add). The stores and
// secret files the server opens or makes later protect themselves
// (platform::protect_path).
ToolReach tool_reach_for(const config::ServerConfig& config, const std::filesystem::path& config_dir);

// The rules in force.
std::shared_ptr<const ToolReach> tool_reach();
void set_tool_reach(ToolReach reach);

// Tests: other rules for the life of the object, the earlier ones after.
class ScopedToolReach {
public:
    explicit ScopedToolReach(ToolReach reach);
    ~ScopedToolReach();
    ScopedToolReach(const ScopedToolReach&) = delete;
    ScopedToolReach& operator=(const ScopedToolReach&) = delete;

private:
    std::shared_ptr<const ToolReach> previous_;
};

}  // namespace corvane

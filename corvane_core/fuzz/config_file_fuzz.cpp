// libFuzzer target: arbitrary text read by the typed YAML/JSON reader as a
// server.yaml (with the `logging` and `tools` sections the kernel registers)
// and as an agent file (one agent or a list, with the `cron` section the
// kernel registers). The sections the server's areas register are unknown
// keys here. Every read ends in a value, written back as JSON, or a failure
// with its text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/write.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane/server_config/tools_config.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto server = config_yaml::read_server_config_text(text, "server.yaml")) {
        (void)config::json_text(server->config);
        for (const auto& warning : server->warnings) (void)warning.text();
    } else {
        (void)server.error().text();
    }

    if (auto agent = config_yaml::read_agent_config(text, "agent.yaml")) {
        (void)config::json_text(*agent);
    } else {
        (void)agent.error().text();
    }
    if (auto agents = config_yaml::read_agents_file(text, "agents.yaml")) {
        (void)config::json_text(*agents);
    } else {
        (void)agents.error().text();
    }
    return 0;
}

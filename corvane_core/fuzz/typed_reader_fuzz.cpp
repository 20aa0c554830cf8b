// libFuzzer target: arbitrary text as server.yaml and as an agent file, read
// by the typed reader, and as a document for the loaders. Every read ends in
// a value (with its warnings) or a failure text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/server_config_file.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    if (auto server = config_yaml::read_server_config_text(text, "server.yaml")) {
        for (const auto& w : server->warnings) total += w.text().size();
        total += server->config.models.size();
    } else {
        total += server.error().text().size();
    }
    if (auto agent = config_yaml::read_agent_config(text, "agent.yaml")) {
        total += agent->name.size();
    } else {
        total += agent.error().text().size();
    }
    if (auto doc = config_yaml::parse_document(text)) {
        total += doc->dump().size();
    } else {
        total += doc.error().text().size();
    }
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}

/*
 * Reads the demo configuration from YAML and gives its tabs. load_demo_tabs treats an unreadable
 * file and one that does not parse alike: both yield an empty list, and the error is dropped.
 */
#include "corvane/config/demo_config.hpp"

#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"

namespace corvane::config_yaml {

Result<config::DemoConfig, config::ConfigError> read_demo_config(std::string_view text, std::string_view file) {
    return config::read_yaml_text<config::DemoConfig>(text, file);
}

}  // namespace corvane::config_yaml

namespace corvane::config {

std::vector<DemoTab> load_demo_tabs(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return {};
    auto demo = config_yaml::read_demo_config(*text);
    if (!demo) return {};
    return std::move(demo->tabs);
}

}  // namespace corvane::config

/*
 * Reads the demo page's tabs from YAML. An unreadable file and text that fails to parse both give
 * an empty tab list, so a caller cannot tell an error from a file without tabs.
 */
#include "brenlow/pages/demo_config.hpp"

#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"

namespace brenlow::pages {

corvane::Result<DemoConfig, corvane::config::ConfigError> read_demo_config(std::string_view text,
                                                                         std::string_view file) {
    return corvane::config::read_yaml_text<DemoConfig>(text, file);
}

std::vector<DemoTab> load_demo_tabs(const std::filesystem::path& path) {
    auto text = corvane::config::read_text_file(path);
    if (!text) return {};
    auto demo = read_demo_config(*text);
    if (!demo) return {};
    return std::move(demo->tabs);
}

}  // namespace brenlow::pages

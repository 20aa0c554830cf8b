/*
 * Loads monitor specs from a YAML file. A missing file means no monitors, while one that is there
 * but cannot be read or parsed gives an error text.
 */
#include "corvane/config/monitors_file.hpp"

#include <system_error>

#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"

namespace corvane::config_yaml {

Result<config::MonitorsFile, config::ConfigError> read_monitors_file(std::string_view text, std::string_view file) {
    return config::read_yaml_text<config::MonitorsFile>(text, file);
}

}  // namespace corvane::config_yaml

namespace corvane::config {

Result<std::vector<MonitorSpec>, std::string> load_monitors_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A failed status query also yields the empty list, so this must come before the read, whose
    // failures are reported.
    if (ec || status.type() == std::filesystem::file_type::not_found) return std::vector<MonitorSpec>{};
    auto text = read_text_file(path);
    if (!text) return Err{std::move(text.error().message)};
    auto file = config_yaml::read_monitors_file(*text);
    if (!file) return Err{file.error().text()};
    return std::move(file->monitors);
}

}  // namespace corvane::config

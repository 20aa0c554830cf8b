/*
 * Turns a YAML file of monitors into a list of MonitorSpec: the path is checked first, then its
 * text is read and parsed, and a failure in either of those two steps comes back as a plain
 * string.
 */
#include "brenlow/monitor/monitors_file.hpp"

#include <system_error>

#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"

namespace brenlow::monitor {

corvane::Result<MonitorsFile, corvane::config::ConfigError> read_monitors_file(std::string_view text,
                                                                             std::string_view file) {
    return corvane::config::read_yaml_text<MonitorsFile>(text, file);
}

corvane::Result<std::vector<MonitorSpec>, std::string> load_monitors_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A path that is absent, or whose status cannot be read, gives an empty list.
    if (ec || status.type() == std::filesystem::file_type::not_found) return std::vector<MonitorSpec>{};
    auto text = corvane::config::read_text_file(path);
    if (!text) return corvane::Err{std::move(text.error().message)};
    auto file = read_monitors_file(*text);
    if (!file) return corvane::Err{file.error().text()};
    return std::move(file->monitors);
}

}  // namespace brenlow::monitor

#include "corvane/server_config/cron_file.hpp"

#include "corvane/config/load.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/log/log.hpp"

namespace corvane::config_yaml {

Result<config::CronFile, config::ConfigError> read_cron_file(std::string_view text, std::string_view file) {
    return config::read_yaml_text<config::CronFile>(text, file);
}

}  // namespace corvane::config_yaml

namespace corvane::config {

std::optional<std::vector<CronJobSpec>> load_cron_file(const std::string& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    auto file = config_yaml::read_cron_file(*text);
    if (!file) {
        log::warn(kConfigLogTarget, "Cannot parse " + path + ": " + file.error().text());
        return std::nullopt;
    }
    return std::move(file->jobs);
}

}  // namespace corvane::config

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/config/text_file.hpp"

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

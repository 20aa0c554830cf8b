#pragma once
// The cron file (cron.yaml): its text read as a typed document, and the file
// loaded from disk with the warnings the configuration loader logs (target
// `corvane_core::config`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config_yaml {

Result<config::CronFile, config::ConfigError> read_cron_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::config_yaml

namespace corvane::config {

// The jobs of cron.yaml at `path`. Nothing, silently, when the file cannot be
// read as UTF-8 text; nothing, with the warning "Cannot parse <path>: <reason>",
// when it does not read as a cron file.
std::optional<std::vector<CronJobSpec>> load_cron_file(const std::string& path);

}  // namespace corvane::config

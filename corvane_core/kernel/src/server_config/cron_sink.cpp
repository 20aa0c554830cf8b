#include "corvane/server_config/cron_sink.hpp"

#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

Result<CronSink, ConfigError> CronSink::from_json_text(std::string_view text) { return read_json_text<CronSink>(text); }

Result<CronSink, ConfigError> CronSink::from_json_value(const Json& value) { return read_json_value<CronSink>(value); }

Result<CronSink, ConfigError> CronSink::from_dynamic(const script::Value& value) {
    return config::from_dynamic<CronSink>(value);
}

Json CronSink::serialize() const { return json_value(*this); }

}  // namespace corvane::config

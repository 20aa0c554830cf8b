#include "corvane/server_config/cron_job.hpp"

#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

Result<std::optional<CronRetry>, ConfigError> CronRetry::from_dynamic_map(const script::Value& value) {
    return from_dynamic<std::optional<CronRetry>>(value);
}

Result<CronJobSpec, ConfigError> CronJobSpec::from_json_text(std::string_view text) {
    return read_json_text<CronJobSpec>(text);
}

Result<CronJobSpec, ConfigError> CronJobSpec::from_json_value(const Json& value) {
    return read_json_value<CronJobSpec>(value);
}

Result<CronJobSpec, ConfigError> CronJobSpec::from_json_object(const Json& value) {
    if (!value.is_object()) {
        auto doc = document_from_json(value);
        if (!doc) return Err{std::move(doc.error())};
        ReadContext cx(*doc, Flavor::Json);
        return Err{cx.invalid_type(doc->root(), "struct CronJobSpec")};
    }
    return read_json_value<CronJobSpec>(value);
}

Result<CronJobSpec, ConfigError> CronJobSpec::from_dynamic_map(const script::Value& value) {
    return from_dynamic<CronJobSpec>(value);
}

namespace {

Result<CronJobSpec, std::string> for_schedule(Result<CronJobSpec, ConfigError> job) {
    if (!job) return Err{"schedule_cron: bad spec: " + job.error().text()};
    job->source = CronJobSource::Dynamic;
    return std::move(*job);
}

}  // namespace

Result<CronJobSpec, std::string> schedule_cron_spec(const script::Value& argument) {
    return for_schedule(CronJobSpec::from_dynamic_map(argument));
}

Result<CronJobSpec, std::string> schedule_cron_spec(const Json& argument) {
    return for_schedule(CronJobSpec::from_json_value(argument));
}

std::string CronJobSpec::write_stored_json() const { return json_text(*this, WriteOptions{.keep_secrets = true}); }

std::string CronJobSpec::write_json() const { return json_text(*this); }

Json CronJobSpec::serialize() const { return json_value(*this); }

}  // namespace corvane::config

// The cron and budget readers of the fixture files.
#include "corvane/config/budget_config.hpp"
#include "corvane/config/cron_job.hpp"
#include "corvane/config/cron_sink.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

void add_cron_readers(ReaderMap& readers) {
    readers.insert({
        {"cron_file", yaml<CronFile>},
        {"cron_job", yaml<CronJobSpec>},
        {"cron_sink", yaml<CronSink>},
        {"budgets_file", yaml<BudgetsFile>},
        {"budget_group", yaml<BudgetGroupConfig>},
        {"budget_messages", yaml<BudgetMessagesConfig>},
        {"cron_job_json_text", json_text<CronJobSpec>},
        {"cron_job_json_value", json_value<CronJobSpec>},
        {"cron_job_json_object",
         [](const Json& c) { return written(CronJobSpec::from_json_object(c.at("json"))); }},
        {"cron_sink_json_text", json_text<CronSink>},
        {"cron_sink_json_value", json_value<CronSink>},
        {"cron_job_script", script<CronJobSpec>},
        {"cron_sink_script", script<CronSink>},
        {"cron_retry_script",
         [](const Json& c) { return written(CronRetry::from_dynamic_map(testkit::script_value(c.at("script")))); }},
        {"cron_job_text", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_json(); })},
        {"cron_job_stored", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_stored_json(); })},
        {"cron_job_value", writes<CronJobSpec>([](const CronJobSpec& j) { return to_json_text(j.serialize()); })},
    });
}

}  // namespace corvane::config::fixture

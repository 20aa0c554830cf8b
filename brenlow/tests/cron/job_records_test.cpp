// The cron job and sink readers and writers, run over the cases of the
// fixture files (fixtures/): each case names a reader, gives its input (YAML
// lines, JSON text, a JSON value or a script value) and expects either
// members of the value read (written as JSON with every key) or the exact
// failure text. The sinks are the kinds the server registers.
#include <gtest/gtest.h>

#include "config/fixture_readers/readers.hpp"
#include "corvane/api/json_body.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane_tools/mailer/smtp_config.hpp"
#include "support/fixture_file.hpp"
#include "support/record_cases.hpp"

namespace job_records {
namespace {

using namespace corvane;
using namespace corvane::config;
using namespace corvane::config::fixture;

// The rules of tool files, for a case that reads a job with them.
constexpr ReadRules kToolRules{
    .range_as_type = true, .enum_expectation = "a YAML tag starting with '!'", .unplaced_start = true};

const ReaderMap& readers() {
    static const ReaderMap all{
        {"cron_file", yaml<CronFile>},
        {"cron_job", yaml<CronJobSpec>},
        {"cron_sink", yaml<CronSink>},
        {"cron_job_json_text", fixture::json_text<CronJobSpec>},
        {"cron_job_json_value", fixture::json_value<CronJobSpec>},
        {"cron_job_json_object", [](const Json& c) { return written(CronJobSpec::from_json_object(c.at("json"))); }},
        {"cron_sink_json_text", fixture::json_text<CronSink>},
        {"cron_sink_json_value", fixture::json_value<CronSink>},
        {"cron_job_script", fixture::script<CronJobSpec>},
        {"cron_sink_script", fixture::script<CronSink>},
        {"cron_retry_script",
         [](const Json& c) { return written(CronRetry::from_dynamic_map(testkit::script_value(c.at("script")))); }},
        {"cron_job_tool_rules",
         [](const Json& c) {
             return written(read_yaml_text<CronJobSpec>(testkit::text_of(c.at("yaml")), {}, kToolRules));
         }},
        {"cron_job_text", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_json(); })},
        {"cron_job_stored", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_stored_json(); })},
        {"cron_job_value", writes<CronJobSpec>([](const CronJobSpec& j) { return to_json_text(j.serialize()); })},
        {"smtp", yaml<tools::mailer::SmtpConfig>},
    };
    return all;
}

std::vector<testkit::RecordCase> all_cases() {
    std::vector<testkit::RecordCase> out;
    for (const char* file :
         {"cron_yaml.json", "cron_json.json", "cron_script.json", "cron_sink.json", "smtp.json", "writers.json"}) {
        for (const auto& c : testkit::load_json_file(std::string(BRENLOW_TEST_DIR) + "/cron/fixtures/" + file))
            out.push_back({file, c});
    }
    return out;
}

class ReaderFixture : public ::testing::TestWithParam<testkit::RecordCase> {};

TEST_P(ReaderFixture, ReadsAsExpected) { testkit::check_record_case(readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Config, ReaderFixture, ::testing::ValuesIn(all_cases()), testkit::record_case_name);

TEST(CronSink, VariantNames) {
    const char* tags[] = {"log", "webhook", "telegram", "messages_db", "agent", "email", "workflow", "plugin"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(*CronSink::deserialize_variant(tags[i]), i);
    for (const char* bad : {"Log", "WEBHOOK", "mail", "", "log "})
        EXPECT_EQ(CronSink::deserialize_variant(bad).error(),
                  std::string("unknown variant `") + bad +
                      "`, expected one of `log`, `webhook`, `telegram`, `messages_db`, `agent`, `email`, `workflow`, "
                      "`plugin`");
}

TEST(Bodies, CronJobSpecWithNestedPath) {
    auto ok = api::parse_json_body<CronJobSpec>(R"({"name":"n","prompt":"p","notify":[{"type":"log"}]})");
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(ok->notify.size(), 1u);
    auto bad = api::parse_json_body<CronJobSpec>(R"({"name":"n","prompt":"p","retry":{"max":-1}})");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().status, 422u);
    EXPECT_NE(bad.error().message.find("retry.max"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace job_records

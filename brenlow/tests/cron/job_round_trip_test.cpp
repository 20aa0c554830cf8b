// Cron jobs written and read back, in every written form.
#include <gtest/gtest.h>

#include "brenlow/outbound/sink_records.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace job_round_trip {
namespace {

using namespace corvane;
using namespace corvane::config;

// The first job has only a name and a prompt, the second sets the scalar fields, and the third
// lists the sink kinds. Several numbers sit at the limits of their types; 18446744073709551615,
// for one, would be rounded if it passed through a double on the way.
const char* const kJobs[] = {
    "name: a\nprompt: p\n",
    "name: nightly\ntemplate: reporter\nschedule: 0 0 3 * * *\ntimezone: UTC\ninterval_secs: 18446744073709551615\n"
    "oneshot_at: 2030-01-01T00:00:00+02:00\nprompt: \"Line one\\nline two \\u00e9\"\npersistent: true\n"
    "timeout_secs: 0\noverlap: queue\nretry: {max: 4294967295, backoff_secs: 7}\nenabled: false\nsource: dynamic\n",
    "name: sinks\nprompt: p\nnotify:\n"
    "  - {type: log}\n"
    "  - {type: webhook, url: 'https://h/x', token_env: HOOK}\n"
    "  - {type: telegram, chat_id: -9223372036854775808}\n"
    "  - {type: messages_db}\n"
    "  - {type: agent, template: t, session: s, run: false, prompt_wrap: '{result} at {ts}'}\n"
    "  - {type: email, to: a@b.c, subject: S, smtp: {host: h, port: 2525, username: u, password: pw, "
    "password_env: PW, from: f, tls: none}}\n"
    "  - {type: workflow, name: w, input: {list: [1, 2.5, null, true], text: x}}\n"
    "  - {type: plugin, kind: k}\n",
};

class CronRoundTrip : public ::testing::TestWithParam<const char*> {};

// The stored form keeps the SMTP password, so the job must come back equal without any adjustment.
TEST_P(CronRoundTrip, StoredTextReadsBackEqual) {
    auto job = read_yaml_text<CronJobSpec>(GetParam());
    ASSERT_TRUE(job.ok()) << job.error().text();
    auto back = CronJobSpec::from_json_text(job->write_stored_json());
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, *job);
}

// The value form and the plain JSON text both leave out the password, so they are first compared
// with each other and then with the original.
TEST_P(CronRoundTrip, ValueFormReadsBackEqualButForSecrets) {
    auto job = read_yaml_text<CronJobSpec>(GetParam());
    ASSERT_TRUE(job.ok()) << job.error().text();
    auto back = CronJobSpec::from_json_value(job->serialize());
    ASSERT_TRUE(back.ok()) << back.error().text();
    auto from_text = CronJobSpec::from_json_text(job->write_json());
    ASSERT_TRUE(from_text.ok()) << from_text.error().text();
    EXPECT_EQ(*back, *from_text);
    // Cleared only after both forms were written from the full job; doing it earlier would make
    // the comparison pass even if the password were written out. password_env is left alone and
    // must survive.
    for (auto& sink : job->notify)
        if (auto* email = sink.get_if<brenlow::outbound::EmailSink>()) email->smtp.password.clear();
    EXPECT_EQ(*back, *job);
}

INSTANTIATE_TEST_SUITE_P(Config, CronRoundTrip, ::testing::ValuesIn(kJobs));

}  // namespace
}  // namespace job_round_trip

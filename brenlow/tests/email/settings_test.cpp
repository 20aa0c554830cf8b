// The e-mail section of an agent template: whom it admits, how often it polls,
// and that no shown form of the template gives its SMTP password away.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "brenlow/email/settings.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace {

using brenlow::email::EmailConfig;

constexpr const char* kSmtpSecret = "hunter2-7731";

const std::string kMailerAgent = std::string("name: mailer\ninstructions: x\n") +
                           "email:\n  imap_host: i\n  smtp: {host: h, username: u, from: f, password: " + kSmtpSecret +
                           "}\n  notify: [{type: email, to: t, smtp: {host: h, username: u, from: f, password: " +
                           kSmtpSecret + "}}]\n" + "cron:\n  - name: j\n    prompt: p\n    notify:\n" +
                           "      - {type: email, to: t, smtp: {host: h, username: u, from: f, password: " + kSmtpSecret +
                           "}}\n";

TEST(Secrets, ShownFormsLeaveThePasswordOut) {
    auto agent = corvane::config_yaml::read_agent_config(kMailerAgent);
    ASSERT_TRUE(agent.ok()) << agent.error().text();
    ASSERT_EQ(brenlow::email::kAgentEmail.of(*agent)->smtp->password, kSmtpSecret);
    const std::string shown[] = {
        agent->write_json(),
        corvane::to_json_text(agent->serialize()),
        corvane::config::kAgentCron.of(*agent).at(0).write_json(),
        corvane::to_json_text(corvane::config::kAgentCron.of(*agent).at(0).serialize()),
        corvane::to_json_text(corvane::config::kAgentCron.of(*agent).at(0).notify.at(0).serialize()),
    };
    for (const auto& text : shown) EXPECT_EQ(text.find(kSmtpSecret), std::string::npos) << text;
    EXPECT_NE(corvane::config::kAgentCron.of(*agent).at(0).write_stored_json().find(kSmtpSecret), std::string::npos);
}

TEST(EmailConfig, SenderFilter) {
    EmailConfig e;
    EXPECT_TRUE(e.admits_sender("anyone@anywhere"));
    e.allowed_senders = {"@Example.ORG", " Boss@Other.org "};
    struct Case {
        const char* from;
        bool admitted;
    } cases[] = {{"alice@example.org", true},   {"  ALICE@EXAMPLE.ORG  ", true}, {"x@example.org.evil", false},
                 {"boss@other.org", true},       {"BOSS@OTHER.ORG", true},        {"boss2@other.org", false},
                 {"someone@sub.example.org", false}, {"x@badexample.org", false}};
    for (const auto& c : cases) EXPECT_EQ(e.admits_sender(c.from), c.admitted) << c.from;
}

TEST(EmailConfig, SenderFilterLowerCasesAllOfUnicode) {
    EmailConfig e;
    e.allowed_senders = {" @ПРИМЕР.РФ ", "straße@x.de", "i\u0307@x.tr", "   "};
    struct Case {
        const char* from;
        bool admitted;
    } cases[] = {{"Иван@Пример.рф", true},   {"ИВАН@ПРИМЕР.РФ", true},  {"иван@почта.пример.рф", false},
                 {"STRAßE@X.DE", true},       {"strasse@x.de", false},   {"İ@X.TR", true},
                 {"i@x.tr", false},           {"", true},                {"  ", true},
                 {"someone@else.org", false}};
    for (const auto& c : cases) EXPECT_EQ(e.admits_sender(c.from), c.admitted) << c.from;
}

TEST(EmailConfig, PollIntervalIsAtLeastFiveSeconds) {
    for (auto [secs, interval] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {1, 5}, {5, 5}, {60, 60}}) {
        EmailConfig e;
        e.poll_secs = secs;
        EXPECT_EQ(e.poll_interval_secs(), interval);
    }
}

}  // namespace

// The SMTP settings' answers beyond their keys: the transport chosen by
// `tls` and `port`, and the password sent with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "corvane_tools/mailer/smtp_config.hpp"

using corvane::tools::mailer::SmtpConfig;

namespace {

// The value of `tls` is matched with its case: "SSL" and "None" are not "ssl" and "none" and end
// up at STARTTLS with port 587, so a misspelt mode does not turn encryption off.
TEST(SmtpConfig, TransportByTlsAndPort) {
    struct Case {
        const char* tls;
        // Without a port the transport supplies its own: 587, 25 or 465. A given port replaces the
        // number only; "starttls" on 465 stays STARTTLS.
        std::optional<std::uint16_t> port;
        SmtpConfig::Security security;
        std::uint16_t effective;
    } cases[] = {
        {"starttls", std::nullopt, SmtpConfig::Security::StartTls, 587},
        {"none", std::nullopt, SmtpConfig::Security::Plain, 25},
        {"ssl", std::nullopt, SmtpConfig::Security::ImplicitTls, 465},
        {"SSL", std::nullopt, SmtpConfig::Security::StartTls, 587},
        {"None", std::nullopt, SmtpConfig::Security::StartTls, 587},
        {"none", 2525, SmtpConfig::Security::Plain, 2525},
        {"ssl", 2465, SmtpConfig::Security::ImplicitTls, 2465},
        {"starttls", 465, SmtpConfig::Security::StartTls, 465},
    };
    for (const auto& c : cases) {
        SmtpConfig s;
        s.tls = c.tls;
        s.port = c.port;
        EXPECT_EQ(s.security(), c.security) << c.tls;
        EXPECT_EQ(s.effective_port(), c.effective) << c.tls;
    }
}

// A named variable takes precedence over the inline password. Set but empty still counts as set
// and yields an empty password, while an unset one is an error and does not fall back to "inline".
TEST(SmtpConfig, ResolvePassword) {
    ::setenv("CORVANE_TEST_SMTP_PW", "from-env", 1);
    ::setenv("CORVANE_TEST_SMTP_EMPTY", "", 1);
    ::unsetenv("CORVANE_TEST_SMTP_UNSET");
    struct Case {
        const char* password;
        std::optional<std::string> env;
        const char* result;  // the password, or the failure text
        bool ok;
    } cases[] = {
        {"inline", std::nullopt, "inline", true},
        {"", std::nullopt, "", true},
        {"inline", "CORVANE_TEST_SMTP_PW", "from-env", true},
        {"inline", "CORVANE_TEST_SMTP_EMPTY", "", true},
        {"inline", "CORVANE_TEST_SMTP_UNSET", "SMTP password env var 'CORVANE_TEST_SMTP_UNSET' is not set", false},
    };
    for (const auto& c : cases) {
        SmtpConfig s;
        s.password = c.password;
        s.password_env = c.env;
        auto r = s.resolve_password();
        // Stops before the next line, which reads the value or the error according to the expected
        // outcome and so needs the actual one to agree.
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error(), c.result);
    }
}

}  // namespace

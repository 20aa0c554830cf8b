// The mailer against a real mail server (postfix with dovecot logins) on
// 127.0.0.1: TLS modes and ports, logins, refusals and the message as the
// recipient's mailbox holds it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

#include "corvane/platform/env.hpp"
#include "corvane_tools/mailer/mailer.hpp"
#include "mailer/mail_server.hpp"
#include "support/loopback_socket.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::testkit::MailServer;

namespace {

constexpr const char* kRecipient = "rcpt@example.test";

// `tls` is passed through as given, so that tests can also try spellings such as "SSL".
mailer::SmtpConfig smtp_at(std::uint16_t port, std::string tls, std::string host = "127.0.0.1") {
    mailer::SmtpConfig smtp;
    smtp.host = std::move(host);
    smtp.port = port;
    smtp.username = MailServer::kUser;
    smtp.password = MailServer::kPassword;
    smtp.from = "bot@example.test";
    smtp.tls = std::move(tls);
    return smtp;
}

Result<void, std::string> send(const mailer::SmtpConfig& smtp, const std::string& to, const std::string& subject,
                               const std::string& body, mailer::MailerSettings settings = {}) {
    return corvane::testkit::run(mailer::send_message(smtp, to, subject, body, settings));
}

// Success becomes a text of its own, so a test that expects an error shows "<sent>" in its failure
// message and never reads error() from a result that has none.
std::string error_of(const Result<void, std::string>& r) { return r ? std::string("<sent>") : r.error(); }

// The log lines of the sessions that ended, in order.
std::vector<std::string> disconnect_lines(const std::string& log) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = log.find("disconnect from", pos)) != std::string::npos) {
        // On a last line without a line feed `end` is npos: substr then takes the rest of the log,
        // and the next search from npos finds nothing and ends the loop.
        const std::size_t end = log.find('\n', pos);
        out.push_back(log.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

}  // namespace

// Sends one mail per row first and then checks them all. Mails are looked up by subject, so the
// order of delivery does not matter.
TEST(MailerServer, TlsModesAndExplicitPortsDeliver) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    struct Case {
        std::string tls;
        std::uint16_t port;
        std::string host;
        bool encrypted;
    } cases[] = {
        {"none", server.plain_port, "127.0.0.1", false},
        {"none", server.starttls_port, "127.0.0.1", false},  // offered STARTTLS is never used
        {"ssl", server.ssl_port, "127.0.0.1", true},
        {"ssl", server.ssl_port, "localhost", true},  // name checked against the certificate
        {"starttls", server.starttls_port, "127.0.0.1", true},
        {"SSL", server.starttls_port, "localhost", true},  // not "ssl": STARTTLS
        {"None", server.starttls_port, "127.0.0.1", true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        // The number keeps subjects apart when the mode repeats: the first two rows become "mode
        // none #1" and "mode none #2".
        const std::string subject = "mode " + c.tls + " #" + std::to_string(++n);
        auto sent = send(smtp_at(c.port, c.tls, c.host), kRecipient, subject, "Hello over " + c.tls + "\n");
        // A failed mode does not stop the loop, so one run reports on all modes; the count of
        // mails below then stops the test.
        EXPECT_TRUE(sent) << subject << ": " << error_of(sent);
    }
    auto mails = server.wait_for_mail(n);
    ASSERT_EQ(mails.size(), n);
    // Counting starts again so that the second loop builds the same subjects as the first.
    n = 0;
    for (const auto& c : cases) {
        const std::string subject = "mode " + c.tls + " #" + std::to_string(++n);
        const auto* mail = find_subject(mails, subject);
        ASSERT_NE(mail, nullptr) << subject;
        EXPECT_EQ(mail->received.find("using TLS") != std::string::npos, c.encrypted) << subject << ": "
                                                                                    << mail->received;
        // ESMTPSA stands for a session with TLS and login, ESMTPA for one with login alone.
        // Neither text contains the other, so a match is clear, and both show that the client
        // logged in.
        EXPECT_NE(mail->received.find(c.encrypted ? "with ESMTPSA" : "with ESMTPA"), std::string::npos)
            << mail->received;
        EXPECT_TRUE(corvane::testkit::same_body(mail->body, "Hello over " + c.tls + "\n")) << mail->body;
        EXPECT_EQ(mail->from, "bot@example.test");
        EXPECT_EQ(mail->to, kRecipient);
    }
    // The greeting name, and PLAIN whenever it is offered.
    EXPECT_NE(mails[0].received.find("from [127.0.0.1]"), std::string::npos) << mails[0].received;
    const std::string log = server.log();
    // The log covers all the sessions above, so a single login by LOGIN would fail this.
    EXPECT_EQ(log.find("sasl_method=LOGIN"), std::string::npos);
    EXPECT_NE(log.find("sasl_method=PLAIN"), std::string::npos);
}

TEST(MailerServer, RefusalsSendNothing) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    // A required upgrade that the server does not offer: no plain-text fallback.
    auto no_starttls = send(smtp_at(server.plain_port, "starttls"), kRecipient, "s", "b");
    // The whole text is compared: the sending has to stop at the missing upgrade and must not go
    // on to log in unencrypted.
    EXPECT_EQ(error_of(no_starttls), "SMTP send failed: internal client error: STARTTLS is not supported on this server");
    auto no_auth = send(smtp_at(server.no_auth_port, "none"), kRecipient, "s", "b");
    EXPECT_EQ(error_of(no_auth),
              "SMTP send failed: internal client error: No compatible authentication mechanism was found");

    auto wrong = smtp_at(server.plain_port, "none");
    wrong.password = "not-the-password";
    auto refused = send(wrong, kRecipient, "s", "b");
    // Only the code and the start of the server's answer are fixed; the remaining words are the
    // server's own.
    EXPECT_EQ(error_of(refused).rfind("SMTP send failed: permanent error (535): 5.7.8", 0), 0u) << error_of(refused);
    // The error reaches the caller, so it must not repeat the password.
    EXPECT_EQ(error_of(refused).find("not-the-password"), std::string::npos);

    // Neither password nor variable: the login is tried with an empty password.
    auto empty = smtp_at(server.plain_port, "none");
    empty.password.clear();
    EXPECT_EQ(error_of(send(empty, kRecipient, "s", "b")).rfind("SMTP send failed: permanent error (535)", 0), 0u);

    // TLS from the first byte against a plain listener.
    auto tls_mismatch = send(smtp_at(server.plain_port, "ssl"), kRecipient, "s", "b",
                             mailer::MailerSettings{std::chrono::seconds(20)});
    // What follows the prefix comes from the TLS side and is left open.
    EXPECT_EQ(error_of(tls_mismatch).rfind("SMTP send failed: tls error: ", 0), 0u) << error_of(tls_mismatch);

    ASSERT_TRUE(server.wait_for_log("disconnect from"));
    // A mail that must not arrive gives nothing to wait for, so a wrongly accepted one gets half a
    // second to show up before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(server.delivered(), 0u);
    // Postfix ends a session's disconnect line with counts of the commands it saw, such as "ehlo=1
    // quit=1". No "mail=" or "data=" means that the client never began a message, which is
    // stricter than finding no delivered mail.
    for (const auto& line : disconnect_lines(server.log())) {
        EXPECT_EQ(line.find("mail="), std::string::npos) << line;
        EXPECT_EQ(line.find("data="), std::string::npos) << line;
    }
}

TEST(MailerServer, LoginWhenPlainIsNotOfferedAndPasswordFromTheEnvironment) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    platform::ScopedEnv env;
    env.set("CORVANE_TEST_SMTP_PASSWORD", MailServer::kPassword);
    auto smtp = smtp_at(server.login_only_port, "none");
    // The two sources hold different passwords, so a successful login proves which one was used.
    smtp.password = "wrong, but the variable wins";
    smtp.password_env = "CORVANE_TEST_SMTP_PASSWORD";
    auto sent = send(smtp, kRecipient, "via LOGIN", "body\n");
    EXPECT_TRUE(sent) << error_of(sent);
    ASSERT_EQ(server.wait_for_mail(1).size(), 1u);
    // This listener does not offer PLAIN, so the client has to fall back to LOGIN.
    EXPECT_NE(server.log().find("sasl_method=LOGIN"), std::string::npos);

    // An unset variable fails before any connection, whatever `password` holds.
    smtp.password_env = "CORVANE_TEST_SMTP_PASSWORD_UNSET";
    // Cleared explicitly, in case the environment the tests run in already holds the name.
    env.unset("CORVANE_TEST_SMTP_PASSWORD_UNSET");
    // The text lacks the "SMTP send failed" prefix, which belongs to errors of the exchange
    // itself.
    EXPECT_EQ(error_of(send(smtp, kRecipient, "s", "b")),
              "SMTP password env var 'CORVANE_TEST_SMTP_PASSWORD_UNSET' is not set");
}

// Each row travels through a real server, so the encoding chosen, the doubled dots and the encoded
// subject must all be undone on the receiving side. The long line is plain ASCII but 121 bytes
// with its break, over the limit of 76, and so goes out as quoted-printable.
TEST(MailerServer, BodiesAndSubjectsAsTheMailboxReadsThem) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    struct Case {
        std::string subject;
        std::string body;
        std::string encoding;
    } cases[] = {
        {"plain ascii", "Hello,\nthis is line two.\n.\n..and a dot line\n", "7bit"},
        {"accented", "Meet me at the caf\xc3\xa9 at noon.\n", "quoted-printable"},
        {"Отчёт за неделю", "Привет, мир! Это письмо на русском языке.\n", "base64"},
        {"long line", std::string(120, 'x') + "\n", "quoted-printable"},
        {"", "the subject is empty", "7bit"},
        {"empty body", "", "7bit"},
    };
    for (const auto& c : cases) {
        // The recipient has a display name here, and the To header must bring it back unchanged.
        auto sent = send(smtp_at(server.starttls_port, "starttls"), "Recipient Name <rcpt@example.test>", c.subject,
                         c.body);
        EXPECT_TRUE(sent) << c.subject << ": " << error_of(sent);
    }
    // A subject holding a line break stays one header.
    auto injected = send(smtp_at(server.starttls_port, "starttls"), kRecipient, "Hi\r\nBcc: evil@example.test",
                         "injected subject\n");
    EXPECT_TRUE(injected) << error_of(injected);

    // Six rows and the mail with the line break in its subject make seven.
    const auto mails = server.wait_for_mail(std::size(cases) + 1);
    ASSERT_EQ(mails.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
        // The row's own text is the key, so the Cyrillic subject has to come back decoded to be
        // found.
        const auto* mail = find_subject(mails, c.subject);
        ASSERT_NE(mail, nullptr) << c.subject;
        EXPECT_EQ(mail->transfer_encoding, c.encoding) << c.subject;
        EXPECT_TRUE(corvane::testkit::same_body(mail->body, c.body)) << c.subject << ": " << mail->body;
        EXPECT_EQ(mail->content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(mail->to, "Recipient Name <rcpt@example.test>");
        EXPECT_EQ(mail->subject_headers.size(), 1u);
        // Agrees with the six headers that the message builder writes, which do not include this
        // one.
        for (const auto& name : mail->header_names) EXPECT_NE(name, "MIME-Version");
    }
    const corvane::testkit::DeliveredMail* injected_mail = nullptr;
    // Found by its body, since its subject is the very thing under test. The pointer stays valid
    // because `mails` is not changed afterwards.
    for (const auto& m : mails)
        if (corvane::testkit::same_body(m.body, "injected subject\n")) injected_mail = &m;
    ASSERT_NE(injected_mail, nullptr);
    // The text after the line break must survive as part of the subject, neither dropped nor
    // turned into a header.
    EXPECT_NE(injected_mail->subject.find("evil@example.test"), std::string::npos) << injected_mail->subject;
    EXPECT_EQ(injected_mail->subject_headers.size(), 1u);
    // The raw header starts with an encoded word, which is how the line break travels without
    // ending the header.
    EXPECT_EQ(injected_mail->subject_headers[0].rfind("=?", 0), 0u) << injected_mail->subject_headers[0];
    for (const auto& name : injected_mail->header_names) EXPECT_NE(name, "Bcc");
}

TEST(MailerServer, CallsRunSideBySide) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    boost::asio::io_context io;
    // The optional tells a call that never finished (empty) from one that finished with an error.
    // The size is fixed before the calls start, so each one writes to its own slot without the
    // vector moving.
    std::vector<std::optional<Result<void, std::string>>> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Spawning only queues the coroutine; nothing runs before io.run(). So `i` is captured by
        // value, as the loop has ended by then, while the objects captured by reference outlive
        // the run.
        boost::asio::co_spawn(
            io,
            [&, i]() -> boost::asio::awaitable<void> {
                // Even calls use STARTTLS and odd ones TLS from the first byte, so both kinds
                // overlap.
                results[i] = co_await mailer::send_message(
                    smtp_at(i % 2 ? server.ssl_port : server.starttls_port, i % 2 ? "ssl" : "starttls"), kRecipient,
                    "parallel " + std::to_string(i), "body");
            },
            boost::asio::detached);
    }
    // One thread drives all four calls and returns when the last is done, so the results need no
    // lock.
    io.run();
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(*r) << error_of(*r) << "\nmail log:\n" << server.log();
    }
    EXPECT_EQ(server.wait_for_mail(results.size()).size(), results.size());
}

TEST(Mailer, SilentServerTimesOut) {
    // Nothing here accepts or writes. The system still completes the connection from the listen
    // queue, so the client gets as far as waiting for a greeting that never comes.
    auto silent = corvane::testkit::listen_on_loopback("silent smtp", 4);
    auto smtp = smtp_at(silent.port, "none");
    // A short limit keeps the test quick and makes it end by the client's own timeout.
    auto result = send(smtp, kRecipient, "s", "b", mailer::MailerSettings{std::chrono::milliseconds(300)});
    EXPECT_EQ(error_of(result), "SMTP send failed: network error: timed out waiting for the server");
    ::close(silent.fd);
}

TEST(Mailer, AddressAndSettingErrorsComeFirst) {
    // The rows below aim at a port where nothing listens. Getting an address error, and not a
    // connection error, shows that the addresses are checked before any connection is tried.
    auto smtp = smtp_at(1, "none");
    EXPECT_EQ(error_of(send(smtp, "a@example.test, b@example.test", "s", "b")),
              "invalid to address 'a@example.test, b@example.test': Invalid email user");
    EXPECT_EQ(error_of(send(smtp, "", "s", "b")), "invalid to address '': Missing domain or user");
    // The error quotes the address as it was given, line break included.
    EXPECT_EQ(error_of(send(smtp, "rcpt@example.test\r\nBcc: x@example.test", "s", "b")),
              "invalid to address 'rcpt@example.test\r\nBcc: x@example.test': Invalid input");
    // The recipient is valid from here on, so the sender is what fails.
    smtp.from = "Bot <bot@example.test";
    EXPECT_EQ(error_of(send(smtp, kRecipient, "s", "b")),
              "invalid from address 'Bot <bot@example.test': Unbalanced angle bracket");
    // With TLS the host also serves as the name to verify, and one with spaces is refused under an
    // error of its own.
    auto named = smtp_at(465, "ssl", "bad host name");
    EXPECT_EQ(error_of(send(named, kRecipient, "s", "b")), "invalid TLS server name 'bad host name'");
    // Nothing listens on port 1: the connection fails.
    EXPECT_EQ(error_of(send(smtp_at(1, "none"), kRecipient, "s", "b")).rfind("SMTP send failed: Connection error: ", 0),
              0u);
}

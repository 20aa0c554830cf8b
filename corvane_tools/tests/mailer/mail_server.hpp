#pragma once
// A real mail server on 127.0.0.1 for the mailer's tests: postfix takes the
// mail and delivers it into a maildir, dovecot checks the logins (PLAIN and
// LOGIN, one user). Each server has its own folder, configuration and
// ports, so tests may run side by side; it is stopped when the object goes.
//
// Listeners:
//   plain      - no TLS at all, AUTH PLAIN and LOGIN
//   starttls   - STARTTLS offered, AUTH PLAIN and LOGIN
//   ssl        - TLS from the first byte, AUTH PLAIN and LOGIN
//   login_only - no TLS, AUTH LOGIN only
//   no_auth    - no TLS, no AUTH
// Only a logged-in client may send. The certificate (for 127.0.0.1 and
// localhost) is made once per test process and is trusted through
// CORVANE_TLS_CA_FILE.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/daemon.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

// One delivered message as an independent reader (Python's e-mail package)
// decodes it.
struct DeliveredMail {
    std::string raw;
    std::string subject;  // decoded
    std::string from;
    std::string to;
    std::string content_type;
    std::string transfer_encoding;
    std::string body;  // decoded, line breaks as LF
    std::vector<std::string> header_names;
    std::vector<std::string> subject_headers;  // every Subject header, as written
    std::string received;                      // the server's Received header, unfolded
};

// The delivered message with this subject, or null. The server may deliver
// messages in another order than they were sent.
inline const DeliveredMail* find_subject(const std::vector<DeliveredMail>& mails, const std::string& subject) {
    for (const auto& m : mails)
        if (m.subject == subject) return &m;
    return nullptr;
}

// A body as the mailbox holds it: the text sent, its line breaks as LF, and
// a last line that did not end in one ended by the transfer.
inline bool same_body(const std::string& delivered, const std::string& sent) {
    return delivered == sent || (sent.empty() || sent.back() != '\n' ? delivered == sent + "\n" : false);
}

class MailServer {
public:
    static constexpr const char* kUser = "bot";
    static constexpr const char* kPassword = "s3cret-Pw";
    static constexpr const char* kDomain = "example.test";

    MailServer();
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    // Empty when the server runs, else why it does not.
    const std::string& error() const { return error_; }
    // Postfix and dovecot start only for root: elsewhere these tests cannot run.
    bool needs_root() const { return needs_root_; }

    std::uint16_t plain_port = 0;
    std::uint16_t starttls_port = 0;
    std::uint16_t ssl_port = 0;
    std::uint16_t login_only_port = 0;
    std::uint16_t no_auth_port = 0;

    // Waits (up to a minute) until `count` messages have been delivered and
    // returns them, oldest first.
    std::vector<DeliveredMail> wait_for_mail(std::size_t count) const;
    // Messages delivered so far.
    std::size_t delivered() const;
    // The server's log so far.
    std::string log() const;
    // Waits until the log holds `text` (up to a minute); true when it does.
    bool wait_for_log(const std::string& text) const;

private:
    void start();
    void start_watchdog();
    void stop();

    TempDir dir_;
    std::filesystem::path root_;  // the folder of the current start
    pid_t postfix_ = -1;
    pid_t dovecot_ = -1;
    std::vector<HeldPort> held_ports_;
    Watchdog watchdog_;
    std::string error_;
    bool needs_root_ = false;
};

}  // namespace corvane::testkit

// Skips the test where the server cannot run at all, fails it where it should but did not start.
#define CORVANE_REQUIRE_MAIL_SERVER(server)                                                       \
    do {                                                                                          \
        if ((server).needs_root()) GTEST_SKIP() << "the mail server needs root";                  \
        ASSERT_TRUE((server).error().empty()) << "the mail server did not start: " << (server).error(); \
    } while (false)

#pragma once
// A real IMAP server (dovecot) on 127.0.0.1 for the e-mail channel's tests,
// started in the foreground with a configuration of its own: TLS from the
// first byte on `tls_port` (the test certificate, for localhost and
// 127.0.0.1, also reachable as 127.0.0.2 where the name does not match),
// plain IMAP on `plain_port`, one passwd-file user whose password holds a
// double quote and a backslash, Maildir storage in the fixture's folder.
// Stopped when the object goes.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brenlow/email/imap_client.hpp"
#include "brenlow/email/settings.hpp"
#include "support/daemon.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::testkit {

class ImapServer {
public:
    static constexpr const char* kUser = "agent";
    static constexpr const char* kPassword = "pa\"ss\\wo rd";
    static constexpr const char* kPasswordEnv = "CORVANE_TEST_IMAP_PASSWORD";

    ImapServer();
    ~ImapServer();
    ImapServer(const ImapServer&) = delete;
    ImapServer& operator=(const ImapServer&) = delete;

    const std::string& error() const { return error_; }
    bool needs_root() const { return needs_root_; }

    std::uint16_t tls_port = 0;
    std::uint16_t plain_port = 0;

    // An email section for this server (the password variable is kPasswordEnv).
    brenlow::email::EmailConfig config() const;

    // Adds a message (LF line breaks become CRLF) to INBOX, unseen; its UID.
    std::uint64_t append(const std::string& message) const;
    // The UIDs of the unseen messages of INBOX.
    std::vector<std::uint64_t> unseen() const;
    // Every message's UID in INBOX.
    std::vector<std::uint64_t> all() const;
    // The server's log so far.
    std::string log() const;

private:
    void start();
    void stop();
    // Runs `steps` in a session logged in with INBOX selected, on an I/O
    // context of its own, and logs out.
    template <class T>
    T in_session(std::function<boost::asio::awaitable<T>(email::ImapSession&)> steps) const;

    corvane::testkit::TempDir dir_;
    std::filesystem::path root_;
    std::string greeting_;
    pid_t dovecot_ = -1;
    corvane::testkit::Watchdog watchdog_;
    std::string error_;
    bool needs_root_ = false;
};

}  // namespace brenlow::testkit

#define BRENLOW_REQUIRE_IMAP_SERVER(server)                                                            \
    do {                                                                                               \
        if ((server).needs_root()) GTEST_SKIP() << "dovecot needs root";                               \
        ASSERT_TRUE((server).error().empty()) << "dovecot did not start: " << (server).error();        \
    } while (false)

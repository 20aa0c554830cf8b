/*
 * Runs a private dovecot for the mail tests and queries it as a client would. The constructor
 * tries a start up to four times and keeps the last failure as text instead of throwing. A start
 * writes users and configuration, spawns the server and checks by its greeting that both ports are
 * its own. Queries open a short TLS session per call, while delivery goes round IMAP: it places a
 * file in the Maildir, then asks the server for its UIDs. Folder, ports and pid belong to the
 * current attempt, so a failed one is stopped before the next begins.
 */
#include "email/imap_server.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "corvane/platform/env.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

namespace brenlow::testkit {

namespace fs = std::filesystem;
using namespace corvane::testkit;

ImapServer::ImapServer() {
    if (::geteuid() != 0) {
        needs_root_ = true;
        error_ = "dovecot needs root";
        return;
    }
    // config() hands out this variable's name, not the password, so it has to be set before a
    // client built from that config looks it up.
    corvane::platform::set_env(kPasswordEnv, kPassword);
    // A port picked as free may be taken by another test's server before
    // dovecot binds it: then start again in a fresh folder with other ports.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        root_ = dir_.path() / ("run" + std::to_string(attempt));
        error_.clear();
        try {
            start();
        } catch (const std::exception& e) {
            // Caught here because a constructor that throws runs no destructor, which would leave
            // a started dovecot behind.
            error_ = e.what();
        }
        if (error_.empty()) return;
        stop();
    }
}

// Members are destroyed after this body, so dovecot is stopped while dir_ still exists.
ImapServer::~ImapServer() { stop(); }

void ImapServer::start() {
    const TestCertificate& tls = test_certificate();
    if (!tls.error.empty()) throw std::runtime_error(tls.error);
    const struct passwd* owner = ::getpwnam("nobody");
    if (!owner) throw std::runtime_error("no user nobody");
    if (!::getpwnam("dovenull") || !::getpwnam("dovecot"))
        throw std::runtime_error("no dovecot users: is dovecot-core installed?");
    const fs::path root = root_;
    fs::create_directories(root / "run");
    fs::create_directories(root / "state");
    fs::create_directories(root / "mail");
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    if (::chown((root / "mail").c_str(), owner->pw_uid, owner->pw_gid) != 0)
        throw std::runtime_error("cannot hand the mail folder to nobody (the tests run as root)");
    const std::string P = root.string();
    tls_port = unused_port();
    plain_port = unused_port();
    // Process 4321 on its second attempt greets with "corvane-imap-4321-run2", which tells this
    // server from another process's on the same port.
    greeting_ = fmt::format("corvane-imap-{}-{}", ::getpid(), root.filename().string());

    write_file(root / "users", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
    // The second listen address lets a test meet a certificate that does not fit the host.
    // Plaintext login is allowed so that the port without TLS works as a login port too, and the
    // zero failure delay keeps a refused password from slowing the tests. A "<" before a path
    // makes dovecot read the value from that file.
    write_file(root / "dovecot.conf",
               "base_dir = " + P + "/run\n"
               "state_dir = " + P + "/state\n"
               "log_path = " + P + "/dovecot.log\n"
               "protocols = imap\n"
               "listen = 127.0.0.1, 127.0.0.2\n"
               "login_greeting = " + greeting_ + "\n"
               "ssl = yes\n"
               "ssl_cert = <" + tls.cert + "\n"
               "ssl_key = <" + tls.key + "\n"
               "disable_plaintext_auth = no\n"
               "auth_mechanisms = plain login\n"
               "auth_failure_delay = 0\n"
               "first_valid_uid = 1\nfirst_valid_gid = 1\n"
               "mail_location = maildir:" + P + "/mail\n"
               "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + P + "/users\n}\n"
               "userdb {\n  driver = static\n  args = uid=" + std::to_string(owner->pw_uid) + " gid=" +
                   std::to_string(owner->pw_gid) + " home=" + P + "/mail\n}\n"
               "service imap-login {\n"
               "  inet_listener imap {\n    port = " + std::to_string(plain_port) + "\n  }\n"
               "  inet_listener imaps {\n    port = " + std::to_string(tls_port) + "\n    ssl = yes\n  }\n"
               "}\n");
    // -F keeps dovecot from detaching, so the pid returned here stays the one to watch and to
    // stop.
    dovecot_ = spawn_daemon({"/usr/sbin/dovecot", "-F", "-c", P + "/dovecot.conf"}, root / "dovecot.out");
    if (dovecot_ < 0) throw std::runtime_error("cannot start dovecot");
    for (std::uint16_t port : {plain_port, tls_port}) {
        // The wait also ends when the process is gone, so a rejected configuration is reported
        // with its output at once.
        if (!wait_until([&] { return accepts(port) || !running(dovecot_); }) || dovecot_ < 0)
            throw std::runtime_error("dovecot did not start: " + corvane::testkit::read_file(root / "dovecot.out") +
                                     log());
    }
    // An accepted connection does not show who accepted it; the greeting does.
    if (greeting(plain_port).find(greeting_) == std::string::npos)
        throw std::runtime_error("port " + std::to_string(plain_port) + " is another server's");
    // Logging in over TLS checks the other port as well.
    corvane::testkit::run([](const ImapServer& server) -> boost::asio::awaitable<void> {
        // Named: a braced argument of the awaited call would be destroyed twice.
        email::ImapAccount account{"127.0.0.1", server.tls_port, kUser, kPassword};
        std::string mailbox = "INBOX";
        auto check = co_await email::ImapSession::open(std::move(account), std::move(mailbox), {});
        if (!check) throw std::runtime_error("dovecot TLS login: " + check.error() + "\n" + server.log());
        if ((*check)->greeting().find(server.greeting_) == std::string::npos)
            throw std::runtime_error("port " + std::to_string(server.tls_port) + " is another server's");
        co_await (*check)->logout();
    }(*this));
    // The minus before the pid makes kill address the process group, so dovecot's child processes
    // in it get the signal too.
    watchdog_ = start_watchdog("kill -TERM \"-$1\"", {std::to_string(dovecot_)}, root / "watchdog.out");
}

void ImapServer::stop() {
    if (root_.empty()) return;
    // The watchdog goes first: once dovecot has ended, its pid may be given to an unrelated
    // process.
    stop_watchdog(watchdog_);
    end_group(dovecot_);
    dovecot_ = -1;
}

std::string ImapServer::log() const { return corvane::testkit::read_file(root_ / "dovecot.log"); }

brenlow::email::EmailConfig ImapServer::config() const {
    brenlow::email::EmailConfig c;
    c.imap_host = "127.0.0.1";
    c.imap_port = tls_port;
    c.imap_username = kUser;
    c.imap_password_env = kPasswordEnv;
    return c;
}

template <class T>
T ImapServer::in_session(std::function<boost::asio::awaitable<T>(email::ImapSession&)> steps) const {
    // Port and steps are parameters, not captures, because a coroutine frame keeps its parameters
    // while captures stay in the lambda object. If steps throws, the logout below is skipped.
    return corvane::testkit::run([](std::uint16_t port, auto steps) -> boost::asio::awaitable<T> {
        email::ImapAccount account{"127.0.0.1", port, kUser, kPassword};
        std::string mailbox = "INBOX";
        auto s = co_await email::ImapSession::open(std::move(account), std::move(mailbox), {});
        if (!s) throw std::runtime_error("imap: " + s.error());
        T out = co_await steps(**s);
        co_await (*s)->logout();
        co_return out;
    }(tls_port, std::move(steps)));
}

std::uint64_t ImapServer::append(const std::string& message) const {
    std::string crlf;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // "a\nb\r\n" becomes "a\r\nb\r\n": a line feed that already has its carriage return is
        // left alone.
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
        crlf += message[i];
    }
    // Delivered as a mail delivery agent does: a file of its own in the
    // Maildir's "new", which the server numbers when it next looks.
    const struct passwd* owner = ::getpwnam("nobody");
    const fs::path inbox = root_ / "mail";
    for (const char* sub : {"tmp", "new", "cur"}) {
        fs::create_directories(inbox / sub);
        if (owner) (void)::chown((inbox / sub).c_str(), owner->pw_uid, owner->pw_gid);
    }
    static std::atomic<unsigned> delivered{0};
    // The clock counts whole seconds, so the counter keeps two deliveries of one second apart, and
    // the pid does so for two processes.
    const std::string name = fmt::format("{}.M{}P{}.corvane", ::time(nullptr), ++delivered, ::getpid());
    write_file(inbox / "tmp" / name, crlf);
    // A rename within one file system is atomic, so the server cannot pick up a half-written mail.
    fs::rename(inbox / "tmp" / name, inbox / "new" / name);
    const auto uids = all();
    if (uids.empty()) throw std::runtime_error("imap append: the delivered mail is not in INBOX");
    // UIDs grow with each new message, so the highest is the one just delivered, as long as
    // appends do not overlap.
    return *std::max_element(uids.begin(), uids.end());
}

std::vector<std::uint64_t> ImapServer::unseen() const {
    using Uids = std::vector<std::uint64_t>;
    return in_session<Uids>([](email::ImapSession& s) -> boost::asio::awaitable<Uids> {
        auto uids = co_await s.search_unseen();
        if (!uids) throw std::runtime_error("imap search: " + uids.error());
        co_return *uids;
    });
}

std::vector<std::uint64_t> ImapServer::all() const {
    using Uids = std::vector<std::uint64_t>;
    return in_session<Uids>([](email::ImapSession& s) -> boost::asio::awaitable<Uids> {
        auto reply = co_await s.command("UID SEARCH ALL");
        if (!reply) throw std::runtime_error("imap search: " + reply.error());
        Uids uids;
        for (const auto& line : reply->untagged) {
            if (!line.line.starts_with("* SEARCH")) continue;
            // "* SEARCH" has 8 characters, so "* SEARCH 3 12" leaves " 3 12"; an empty inbox
            // leaves nothing to read.
            std::string rest = line.line.substr(8);
            std::size_t pos = 0;
            while (pos < rest.size()) {
                while (pos < rest.size() && rest[pos] == ' ') ++pos;
                // Trailing blanks end here, since stoull throws when it finds no digit.
                if (pos >= rest.size()) break;
                std::size_t used = 0;
                // In " 3 12" the first read starts at 1 and uses 1 character, the second starts at
                // 3 and uses 2, which reaches the end.
                uids.push_back(std::stoull(rest.substr(pos), &used));
                pos += used;
            }
        }
        co_return uids;
    });
}

}  // namespace brenlow::testkit

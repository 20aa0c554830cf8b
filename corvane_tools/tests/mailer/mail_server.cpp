#include "mailer/mail_server.hpp"

#include "support/daemon.hpp"
#include "support/readable_by.hpp"
#include "support/test_certificate.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "corvane/platform/env.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/util/json.hpp"

extern char** environ;

namespace corvane::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A message that cannot be decoded does not throw here: raw is filled first, and the reason goes
// into body, where a failing comparison in a test will show it.
DeliveredMail decode(const fs::path& file) {
    DeliveredMail mail;
    mail.raw = read_file(file);
    auto run = platform::run_process("python3", {std::string(CORVANE_TOOLS_TEST_DIR) + "/mailer/read_mail.py",
                                                 file.string()});
    if (!run || run->exit_code != 0) {
        mail.body = "<unreadable: " + (run ? run->stderr_text : run.error()) + ">";
        return mail;
    }
    const Json j = Json::parse(run->stdout_text);
    mail.subject = j["subject"].get<std::string>();
    mail.from = j["from"].get<std::string>();
    mail.to = j["to"].get<std::string>();
    mail.content_type = j["content_type"].get<std::string>();
    mail.transfer_encoding = j["transfer_encoding"].get<std::string>();
    mail.body = j["body"].get<std::string>();
    mail.header_names = j["header_names"].get<std::vector<std::string>>();
    mail.subject_headers = j["subject_headers"].get<std::vector<std::string>>();
    mail.received = j["received"].get<std::string>();
    return mail;
}

// Looks in "new" and "cur" but not in "tmp", where a maildir keeps messages that are still being
// written. Before the first delivery the folders do not exist; the error code then makes the
// iterator empty, and so the list.
std::vector<fs::path> mail_files(const fs::path& maildir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry : fs::directory_iterator(maildir / sub, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Maildir names start with the delivery time; the modification time orders them first.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // The error codes keep the comparison from throwing if a file goes away during the sort.
        std::error_code e1, e2;
        const auto ta = fs::last_write_time(a, e1), tb = fs::last_write_time(b, e2);
        return ta != tb ? ta < tb : a.filename() < b.filename();
    });
    return files;
}

// Whether the SMTP server on 127.0.0.1:port lists STARTTLS in its answer to EHLO.
bool offers_starttls(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    // A refused connection counts as "not offered", so a caller that polls simply tries again.
    if (ec) return false;
    // Reads one reply, its lines up to the last ("250 ..." after "250-..."),
    // for at most a few seconds.
    auto reply = [&]() {
        // One deadline covers the whole reply, not each byte, so a server that trickles its answer
        // cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::string text, line;
        char c = 0;
        // Waiting for the socket to become readable comes first, because read_some would block
        // without a limit. Reading single bytes stops exactly at the end of a reply, and the size
        // cap ends one that never finishes.
        while (text.size() < 16384 && readable_by(socket.native_handle(), deadline) &&
               socket.read_some(boost::asio::buffer(&c, 1), ec) == 1 && !ec) {
            text += c;
            if (c != '\n') {
                line += c;
                continue;
            }
            // The fourth character tells the last line: "250-SIZE" is followed by more, "250 HELP"
            // is not.
            if (line.size() >= 4 && line[3] == ' ') break;
            line.clear();
        }
        return text;
    };
    // The greeting has to be read first, or it would be taken for the answer to EHLO.
    reply();
    const std::string ehlo = "EHLO check.test\r\n";
    boost::asio::write(socket, boost::asio::buffer(ehlo), ec);
    if (ec) return false;
    const bool offered = reply().find("STARTTLS") != std::string::npos;
    const std::string quit = "QUIT\r\n";
    // The answer is already known, so a failed QUIT changes nothing.
    boost::asio::write(socket, boost::asio::buffer(quit), ec);
    return offered;
}

}  // namespace

MailServer::MailServer() {
    // root_ is still empty on this path, which makes stop() return at once in the destructor.
    if (::geteuid() != 0) {
        needs_root_ = true;
        error_ = "the mail server needs root";
        return;
    }
    // A start that fails (a daemon that ends, a listener that does not
    // answer in time on a busy machine) is tried again in a fresh folder
    // with other ports.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        root_ = dir_.path() / ("run" + std::to_string(attempt));
        error_.clear();
        try {
            start();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
        if (error_.empty()) return;
        // Ends whatever the failed attempt did start. error_ is kept, so after the third failure
        // it holds the reason of the last attempt.
        stop();
    }
}

// The logs are read before stop() and while dir_ still exists, since members are destroyed after
// this body.
MailServer::~MailServer() {
    // What the daemons said, for a test that failed with this server.
    if (!root_.empty() && ::testing::Test::HasFailure())
        std::fprintf(stderr, "--- the mail server's log (%s) ---\n%s--- dovecot ---\n%s%s--- postfix ---\n%s",
                     root_.c_str(), log().c_str(), read_file(root_ / "dovecot.out").c_str(),
                     read_file(root_ / "dovecot.log").c_str(), read_file(root_ / "postfix.out").c_str());
    stop();
}

// Reports a failure by throwing and leaves the clearing up to the caller: daemons may already run
// by then, and the constructor calls stop() for them. The order matters, as each step uses what
// the earlier ones made: folders, dovecot's socket, ports, postfix's configuration, postfix
// itself.
void MailServer::start() {
    const TestCertificate& tls = test_certificate();
    if (!tls.error.empty()) throw std::runtime_error(tls.error);
    const struct passwd* postfix_user = ::getpwnam("postfix");
    if (!postfix_user) throw std::runtime_error("no postfix user: is postfix installed?");
    const fs::path root = root_;
    // The daemons do part of their work as the postfix user, who must be able to pass through both
    // folders to reach the files below them.
    fs::create_directories(root);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    for (const char* sub : {"etc", "queue", "data", "mail", "dovecot", "dovecot/run", "dovecot/state"})
        fs::create_directories(root / sub);
    // Delivery runs under postfix's user id and creates the inbox folder in here. The mode is set
    // in a separate step because the umask would narrow it at creation.
    fs::permissions(root / "mail", fs::perms(0777));
    if (::chown((root / "data").c_str(), postfix_user->pw_uid, postfix_user->pw_gid) != 0)
        throw std::runtime_error("cannot hand the data folder to postfix (the tests run as root)");
    const std::string P = root.string();

    write_file(root / "users", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
    // Dovecot serves logins only: with no protocols there is no IMAP or POP3, and TLS is left to
    // postfix. Plaintext logins are allowed because some listeners have no TLS, and a failure
    // delay of 0 keeps tests of refused logins quick. The mode of the auth socket lets postfix's
    // smtpd, which does not run as root, connect to it.
    write_file(root / "dovecot/dovecot.conf",
               "base_dir = " + P + "/dovecot/run\n"
               "state_dir = " + P + "/dovecot/state\n"
               "log_path = " + P + "/dovecot.log\n"
               "protocols =\n"
               "auth_mechanisms = plain login\n"
               "disable_plaintext_auth = no\n"
               "auth_failure_delay = 0\n"
               "ssl = no\n"
               "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + P + "/users\n}\n"
               "userdb {\n  driver = static\n  args = uid=postfix gid=postfix home=" + P + "\n}\n"
               "service auth {\n  unix_listener auth-client {\n    path = " + P + "/auth\n    mode = 0666\n  }\n}\n");
    // With -F dovecot stays in the foreground, so the pid kept here is that of the daemon itself.
    dovecot_ = spawn_daemon({"/usr/sbin/dovecot", "-F", "-c", P + "/dovecot/dovecot.conf"}, root / "dovecot.out");
    if (dovecot_ < 0) throw std::runtime_error("cannot start dovecot: is dovecot-core installed?");
    // The socket file is the sign that logins can be checked. The wait also ends when dovecot
    // dies, so that a bad start is reported at once and not after the full wait.
    if (!wait_until([&] { return fs::exists(root / "auth") || !running(dovecot_); }) || dovecot_ < 0)
        throw std::runtime_error("dovecot did not start: " + read_file(root / "dovecot.out") +
                                 read_file(root / "dovecot.log"));

    // The name in every greeting of this start: a listener that greets
    // otherwise is not this server's.
    const std::string host_name = "mail-" + std::to_string(::getpid()) + "-" + root.filename().string() + ".test";
    // Postfix shares its ports (SO_REUSEPORT): they are held for it while it runs.
    held_ports_ = std::vector<HeldPort>(5);
    plain_port = held_ports_[0].port();
    starttls_port = held_ports_[1].port();
    ssl_port = held_ports_[2].port();
    login_only_port = held_ports_[3].port();
    no_auth_port = held_ports_[4].port();
    const std::string uid = std::to_string(postfix_user->pw_uid);
    const std::string gid = std::to_string(postfix_user->pw_gid);
    // The domain is a virtual one, and the static map sends each of its recipients to the same
    // mailbox; the slash at the end of "inbox/" selects the maildir format that mail_files()
    // reads. Relay restrictions that end in reject turn away clients that have not logged in, even
    // for this domain. maillog_file_prefixes has to name the folder, since postfix refuses a log
    // file outside the listed prefixes.
    write_file(root / "etc/main.cf",
               "compatibility_level = 3.6\n"
               "queue_directory = " + P + "/queue\n"
               "data_directory = " + P + "/data\n"
               "command_directory = /usr/sbin\n"
               "daemon_directory = /usr/lib/postfix/sbin\n"
               "meta_directory = /etc/postfix\n"
               "shlib_directory = /usr/lib/postfix\n"
               "mail_owner = postfix\n"
               "setgid_group = postdrop\n"
               "myhostname = " + host_name + "\nmydomain = test\nmyorigin = mail.test\nmydestination =\n"
               "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
               "alias_maps =\nalias_database =\n"
               "virtual_mailbox_domains = " + std::string(kDomain) + "\n"
               "virtual_mailbox_base = " + P + "/mail\n"
               "virtual_mailbox_maps = static:inbox/\n"
               "virtual_uid_maps = static:" + uid + "\nvirtual_gid_maps = static:" + gid + "\n"
               "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = dovecot\nsmtpd_sasl_path = " + P + "/auth\n"
               "smtpd_tls_cert_file = " + tls.cert + "\nsmtpd_tls_key_file = " + tls.key + "\n"
               "smtpd_tls_received_header = yes\n"
               "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n"
               "smtputf8_enable = yes\n"
               "maillog_file_prefixes = " + P + "\nmaillog_file = " + P + "/maillog\n");
    // Postfix's smtpd sets up TLS once, when it starts, and serves up to
    // `max_use` connections: one whose set-up failed (no entropy from tlsmgr,
    // say: "disabling TLS support" in the mail log) would offer no STARTTLS
    // to the next clients too. A TLS listener's process serves one connection.
    auto listener = [](std::uint16_t port, const std::string& options) {
        return "127.0.0.1:" + std::to_string(port) + " inet n - n - - smtpd " + options + "\n";
    };
    const std::string one_use = " -o max_use=1";
    // The options make the difference between the listeners: level none hides STARTTLS, may offers
    // it, and wrapper mode expects the handshake before any SMTP. The mechanism filter leaves
    // LOGIN alone on its port. On the port without AUTH nobody can log in, so the relay
    // restrictions refuse every recipient there. The postlog service is what writes maillog_file.
    write_file(root / "etc/master.cf",
               listener(plain_port, "-o smtpd_tls_security_level=none") +
                   listener(starttls_port, "-o smtpd_tls_security_level=may" + one_use) +
                   listener(ssl_port, "-o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt" + one_use) +
                   listener(login_only_port, "-o smtpd_tls_security_level=none -o smtpd_sasl_mechanism_filter=login") +
                   listener(no_auth_port, "-o smtpd_tls_security_level=none -o smtpd_sasl_auth_enable=no") +
                   "pickup unix n - n 60 1 pickup\n"
                   "cleanup unix n - n - 0 cleanup\n"
                   "qmgr unix n - n 300 1 qmgr\n"
                   "tlsmgr unix - - n 1000? 1 tlsmgr\n"
                   "rewrite unix - - n - - trivial-rewrite\n"
                   "bounce unix - - n - 0 bounce\n"
                   "defer unix - - n - 0 bounce\n"
                   "trace unix - - n - 0 bounce\n"
                   "verify unix - - n - 1 verify\n"
                   "flush unix n - n 1000? 0 flush\n"
                   "proxymap unix - - n - - proxymap\n"
                   "smtp unix - - n - - smtp\n"
                   "relay unix - - n - - smtp\n"
                   "error unix - - n - - error\n"
                   "retry unix - - n - - error\n"
                   "discard unix - - n - - discard\n"
                   "local unix - n n - - local\n"
                   "virtual unix - n n - - virtual\n"
                   "anvil unix - - n - 1 anvil\n"
                   "scache unix - - n - 1 scache\n"
                   "postlog unix-dgram n - n - 1 postlogd\n");
    // start-fg keeps postfix's master attached to the spawned process, so running() can tell when
    // it ends.
    postfix_ = spawn_daemon({"/usr/sbin/postfix", "-c", P + "/etc", "start-fg"}, root / "postfix.out");
    if (postfix_ < 0) throw std::runtime_error("cannot start postfix: is postfix installed?");
    // Opening the ports takes a moment after the spawn, so each one is polled; a postfix that has
    // died ends the wait early.
    for (std::uint16_t port : {plain_port, starttls_port, ssl_port, login_only_port, no_auth_port}) {
        if (!wait_until([&] { return accepts(port) || !running(postfix_); }) || postfix_ < 0)
            throw std::runtime_error("postfix did not start: " + read_file(root / "postfix.out") + log());
    }
    // TLS from the first byte greets only after a handshake; the others say who they are.
    for (std::uint16_t port : {plain_port, starttls_port, login_only_port, no_auth_port}) {
        // A foreign server on one of the ports would accept connections just as well. Throwing
        // here leads to another attempt with other ports.
        if (greeting(port).find(host_name) == std::string::npos)
            throw std::runtime_error("port " + std::to_string(port) + " is another server's");
    }
    // TLS is ready once a fresh smtpd offers STARTTLS: until tlsmgr answers,
    // one sets itself up without TLS (and says so in the mail log).
    if (!wait_until([&] { return offers_starttls(starttls_port) || !running(postfix_); }) || postfix_ < 0)
        throw std::runtime_error("postfix offers no STARTTLS: " + read_file(root / "postfix.out") + log());
    // A listener postfix could not bind ends its master process.
    std::this_thread::sleep_for(200ms);
    if (!running(postfix_)) throw std::runtime_error("postfix stopped: " + read_file(root / "postfix.out") + log());
    // Comes last, when both pids are known. If a step before it throws, the constructor's call of
    // stop() ends the daemons.
    start_watchdog();
}

// Should this process end without stopping the server (a crashed test), a
// watchdog that waits on a pipe from it stops the daemons: the pipe closes
// with the process.
void MailServer::start_watchdog() {
    const std::string master_pid = (root_ / "queue/pid/master.pid").string();
    // The minus before $1 and $2 addresses whole process groups: for pid 500 the shell runs kill
    // -TERM "-500". The master gets its own signal through its pid file, read only when the
    // watchdog acts; without that file the last kill is skipped. The testkit:: prefix is needed
    // because the member of the same name hides the free function.
    watchdog_ = testkit::start_watchdog("kill -TERM \"-$1\"; kill -TERM \"-$2\"; m=$(cat \"$3\") && kill -TERM $m",
                                        {std::to_string(postfix_), std::to_string(dovecot_), master_pid},
                                        root_ / "watchdog.out");
}

// Used both between attempts and at the end, so it must cope with a start that got only part of
// the way.
void MailServer::stop() {
    if (root_.empty()) return;
    // The watchdog goes first: left running, it could later signal pids that by then belong to
    // other processes.
    stop_watchdog(watchdog_);
    pid_t master = -1;
    // Read before postfix is ended, while the file can still be expected there. If it is missing,
    // master stays -1.
    const std::string pid_text = read_file(root_ / "queue/pid/master.pid");
    if (!pid_text.empty()) master = static_cast<pid_t>(std::atol(pid_text.c_str()));
    end_group(postfix_, master);
    postfix_ = -1;
    end_group(dovecot_);
    dovecot_ = -1;
    // Only now that postfix has ended may others take the ports.
    held_ports_.clear();
}

// Scans the folders anew on each call, so the number is current; before the first delivery it is
// 0.
std::size_t MailServer::delivered() const { return mail_files(root_ / "mail/inbox").size(); }

std::vector<DeliveredMail> MailServer::wait_for_mail(std::size_t count) const {
    // The result of the wait is not passed on: after a timeout the list is shorter than count, and
    // it can also be longer. A test should check its size before it takes an element.
    wait_until([&] { return delivered() >= count; });
    std::vector<DeliveredMail> out;
    // Each message costs one run of Python, so decoding waits until enough files are there.
    for (const auto& file : mail_files(root_ / "mail/inbox")) out.push_back(decode(file));
    return out;
}

std::string MailServer::log() const { return read_file(root_ / "maillog"); }

bool MailServer::wait_for_log(const std::string& text) const {
    // Searches the whole log each time, so a text logged before the call matches at once. To wait
    // for a new event, a test needs a text that has not occurred yet.
    return wait_until([&] { return log().find(text) != std::string::npos; });
}

}  // namespace corvane::testkit

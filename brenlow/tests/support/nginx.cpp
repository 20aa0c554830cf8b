/*
 * Writes a complete nginx configuration around the server blocks of a test, starts nginx on it as
 * a process group and ends that group again. The constructor goes from configuration to process to
 * watchdog, then waits for the ports, and the destructor undoes this starting with the watchdog.
 * All paths it configures itself lie below root_, so runs with different roots do not share files.
 */
#include "support/nginx.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace brenlow::testkit {

namespace fs = std::filesystem;
using corvane::testkit::read_file;

namespace {

// Makes a path one nginx string, so spaces in it do not split the argument. A quote or backslash
// gets a backslash in front: a"b becomes "a\"b".
std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Tries the fixed places in order and takes the first that this user may execute.
std::optional<std::string> Nginx::program() {
    for (const char* place : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(place, X_OK) == 0) return std::string(place);
    return std::nullopt;
}

Nginx::Nginx(const fs::path& root, const std::string& servers, const std::vector<std::uint16_t>& ports) : root_(root) {
    const auto nginx = program();
    if (!nginx) throw std::runtime_error("no nginx on this machine");
    fs::create_directories(root_);
    // With the daemon mode off, nginx does not fork away from the process that was spawned, so
    // pid_ keeps naming the master.
    std::string conf = "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    conf += "pid " + quoted(root_ / "nginx.pid") + ";\n";
    conf += "lock_file " + quoted(root_ / "nginx.lock") + ";\n";
    conf += "error_log " + quoted(root_ / "error.log") + " info;\n";
    if (::geteuid() == 0) {
        // Started by root, nginx would run its workers as "nobody".
        const passwd* user = ::getpwuid(::geteuid());
        const group* grp = ::getgrgid(::getegid());
        if (user && grp) conf += std::string("user ") + user->pw_name + " " + grp->gr_name + ";\n";
    }
    conf += "events {\n    worker_connections 256;\n}\nhttp {\n    access_log off;\n";
    // Every temporary path it was built with, here rather than in a root-owned place.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        fs::create_directories(root_ / (std::string(kind) + "_temp"));
        conf += "    " + std::string(kind) + "_temp_path " + quoted(root_ / (std::string(kind) + "_temp")) + ";\n";
    }
    conf += servers + "\n}\n";
    corvane::testkit::write_file(root_ / "nginx.conf", conf);
    // The -e option names the error log for the time before the configuration is read, so early
    // messages land in the test's folder too.
    pid_ = corvane::testkit::spawn_daemon({*nginx, "-p", root_.string(), "-c", (root_ / "nginx.conf").string(), "-e",
                                           (root_ / "error.log").string()},
                                          root_ / "nginx.out");
    if (pid_ < 0) throw std::runtime_error("cannot start nginx");
    // The minus before the pid makes kill address the whole process group, workers included.
    watchdog_ = corvane::testkit::start_watchdog("kill -TERM \"-$1\"", {std::to_string(pid_)}, root_ / "watchdog.out");
    // The wait also ends once the process no longer runs. With an empty ports list it ends at the
    // first check.
    const bool up = corvane::testkit::wait_until([&] {
        if (!corvane::testkit::running(pid_)) return true;
        for (auto port : ports)
            if (!corvane::testkit::accepts(port)) return false;
        return true;
    });
    if (!up || pid_ < 0) {
        // A constructor that throws gets no destructor call, so the watchdog and the group are
        // ended here.
        const std::string log = error_log() + read_file(root_ / "nginx.out");
        corvane::testkit::stop_watchdog(watchdog_);
        if (pid_ > 0) corvane::testkit::end_group(pid_);
        throw std::runtime_error("nginx did not start:\n" + log);
    }
}

Nginx::~Nginx() {
    // The watchdog goes first, so that it cannot signal the group's number after the group has
    // ended.
    corvane::testkit::stop_watchdog(watchdog_);
    if (pid_ > 0) corvane::testkit::end_group(pid_, -1, SIGTERM);
}

std::string Nginx::error_log() const { return read_file(root_ / "error.log"); }

std::string replaced_in(std::string text, const std::string& from, const std::string& to) {
    const auto first = text.find(from);
    EXPECT_NE(first, std::string::npos) << "no \"" << from << "\" in:\n" << text;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (auto pos = first; pos != std::string::npos; pos = text.find(from, pos + to.size())) text.replace(pos, from.size(), to);
    return text;
}

}  // namespace brenlow::testkit

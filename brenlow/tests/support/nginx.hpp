#pragma once
// Debian's nginx in front of a server under test, as an operator runs it:
// started on 127.0.0.1 from server blocks the test gives, in a folder of its
// own (configuration, pid and lock files, error log, temporary paths), in
// the foreground, as the user running the tests; its process group is
// stopped when the test is done, or by a watchdog should the test die first.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/daemon.hpp"

namespace brenlow::testkit {

class Nginx {
public:
    // The program, when the machine has it (/usr/sbin/nginx or on PATH).
    static std::optional<std::string> program();

    // Starts nginx with `servers` (what goes inside its `http { }` block)
    // and waits until every one of `ports` accepts connections; throws
    // std::runtime_error with its error log when it does not start.
    Nginx(const std::filesystem::path& root, const std::string& servers, const std::vector<std::uint16_t>& ports);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string error_log() const;

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    corvane::testkit::Watchdog watchdog_;
};

// `text` with every `from` replaced by `to`; fails the test when `from` does
// not occur (a page's block that changed under the test).
std::string replaced_in(std::string text, const std::string& from, const std::string& to);

}  // namespace brenlow::testkit

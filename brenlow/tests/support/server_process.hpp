#pragma once
// Runs the real server program in a directory of its own, with an
// environment given in full, its output captured in files.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenlow::testkit {

class ServerProcess {
public:
    // `open_files`: the program's limit of open descriptors, when given;
    // `soft_open_files` a soft limit below it, when given.
    ServerProcess(const std::filesystem::path& cwd, std::vector<std::string> args,
                  std::map<std::string, std::string> env, std::optional<std::uint64_t> open_files = std::nullopt,
                  std::optional<std::uint64_t> soft_open_files = std::nullopt);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    // The exit status, or nothing when it did not end in time (it is then killed).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Polls the standard output until `text` shows up `times` times, up to `timeout`.
    bool wait_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                     std::size_t times = 1) const;

private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

// A port on 127.0.0.1 that nothing listens on right now.
unsigned short free_port();

// GET `target` from 127.0.0.1:`port`: status and body, or nothing when no answer came.
std::optional<std::pair<int, std::string>> http_get(unsigned short port, const std::string& target);

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;

    // The value of the first header of that (lower-case) name.
    std::optional<std::string> header(const std::string& name) const;
    std::size_t header_count(const std::string& name) const;
};

// Sends one request with any method text to 127.0.0.1:`port` and reads the
// answer (headers only for HEAD); nothing when no answer came.
std::optional<HttpAnswer> http_request(unsigned short port, const std::string& method, const std::string& target,
                                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                                       const std::string& body = {});

// How long a test waits for a server it started to answer: as long as a
// busy machine takes (start-up has taken more than a minute with every core
// and most of the memory in use), bounded so that a server that never comes
// up still fails inside ctest's limit.
inline constexpr std::chrono::minutes kServerStartWait{4};

// Polls until the server answers /health, up to `timeout`.
bool wait_healthy(unsigned short port, std::chrono::milliseconds timeout = kServerStartWait);

}  // namespace brenlow::testkit

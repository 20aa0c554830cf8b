#pragma once
// curl as a streaming client (HTTP/1.1 or HTTP/2, TLS): its output read line
// by line as it arrives, so a test sees the first piece of an answer while
// the rest is still to come.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brenlow::testkit {

class CurlStream {
public:
    // Starts `curl -sS --no-buffer` with `args`.
    explicit CurlStream(const std::vector<std::string>& args);
    ~CurlStream();
    CurlStream(const CurlStream&) = delete;
    CurlStream& operator=(const CurlStream&) = delete;

    // The next line of curl's output (without its line feed), or nothing when
    // the output ended or nothing came within `timeout`.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // curl's exit status once it has ended (waits for it).
    int exit_status();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace brenlow::testkit

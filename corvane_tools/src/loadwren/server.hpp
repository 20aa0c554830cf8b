#pragma once
// The server a run talks to: one reached at a given address, or a private
// one started from the program next to this one, waited for and stopped at
// the end. A started server is stopped on every way out of the run.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/platform/child_process.hpp"
#include "corvane/util/result.hpp"

namespace loadwren {

// The started server: its process and the tail of its standard error.
struct ServerChild {
    corvane::platform::ChildProcess process;
    std::shared_ptr<corvane::platform::OutputTail> stderr_tail;
};

// The started server as the signal handlers see it, set once it is started.
class ServerSlot {
public:
    void set(std::shared_ptr<ServerChild> child) {
        std::lock_guard lock(mu_);
        child_ = std::move(child);
    }
    std::shared_ptr<ServerChild> get() const {
        std::lock_guard lock(mu_);
        return child_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<ServerChild> child_;
};

struct ServerHandle {
    std::string base_url;  // endpoint paths are appended to it directly
    std::shared_ptr<ServerChild> child;  // only for a started server
};

// How much of the server's standard error is kept.
inline constexpr std::size_t kStderrTail = 64 * 1024;

// What to start: the file "brenlow" in this program's own directory, or the
// repository's script that builds and runs the server.
corvane::platform::ChildCommand server_command();

// Starts the server on 127.0.0.1:`port` and waits for its /health. A stop
// is the error, with `child` set when a server had been started (for the
// caller to end it). The started child is also put in `started` at once,
// for the signal handlers.
boost::asio::awaitable<corvane::Result<ServerHandle, std::pair<std::string, std::shared_ptr<ServerChild>>>>
start_server(std::uint16_t port, ServerSlot* started);

// Probes `url`'s /health once; an unreachable server is only warned about.
boost::asio::awaitable<ServerHandle> connect_server(std::string url);

// Prints the shutting-down line and ends a started server.
boost::asio::awaitable<void> shutdown_server(ServerHandle& handle);

// Ends a started server and waits for it (SIGTERM to its process group,
// SIGKILL when it has not ended after a grace period).
boost::asio::awaitable<void> stop_child(const std::shared_ptr<ServerChild>& child);

}  // namespace loadwren

/*
 * Finds, starts, probes and stops the server that the scenarios run against. start_server spawns a
 * child and polls /health until it answers, the child exits or the attempts run out;
 * connect_server probes a given address and makes a handle without a child. That null child is
 * what tells the two cases apart later: stop_child does nothing for it, so a server this program
 * did not start is left running.
 */
#include "loadwren/server.hpp"

#include <csignal>
#include <cstdio>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "corvane/http/client.hpp"
#include "corvane/platform/self.hpp"
#include "corvane/util/utf8.hpp"
#include "loadwren/report.hpp"

namespace loadwren {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using corvane::Err;
using corvane::platform::ChildCommand;

namespace {

// The script that builds the server (Release) when needed and then runs it
// in place of itself, in the inherited directory and environment.
constexpr const char* kServerScript = LOADWREN_SERVER_SCRIPT;

asio::awaitable<bool> answers_health(const std::string& base_url) {
    const corvane::http::Client client;
    corvane::http::Request request;
    request.url = base_url + "/health";
    auto response = co_await client.send(std::move(request));
    co_return response.ok();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// A code with the top bit set is shown in hex: -1 becomes 0xffffffff, while 1 stays 1.
std::string exit_text(const corvane::platform::ChildExit& e) {
    if (!e.exited()) return "signal: " + std::to_string(e.term_signal);
    const auto code = static_cast<std::uint32_t>(e.exit_code);
    if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
    return "exit code: " + std::to_string(e.exit_code);
}

}  // namespace

// Prefers a brenlow file next to this executable and falls back to the script. The error_code form
// of exists keeps a file system error from throwing; it then counts as not found.
ChildCommand server_command() {
    if (auto self = corvane::platform::current_executable(); self && self->has_parent_path()) {
        const fs::path candidate = self->parent_path() / "brenlow";
        std::error_code ec;
        if (fs::exists(candidate, ec)) return ChildCommand{candidate.string(), {}};
    }
    return ChildCommand{kServerScript, {}};
}

// On failure the pair holds the message and the child, which is null only if spawning failed. The
// caller must pass that child to stop_child, since after the last attempt it may still be running.
asio::awaitable<corvane::Result<ServerHandle, std::pair<std::string, std::shared_ptr<ServerChild>>>> start_server(
    std::uint16_t port, ServerSlot* started) {
    using Stop = std::pair<std::string, std::shared_ptr<ServerChild>>;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    print_out("Spawning server on " + address + "...\n");

    const ChildCommand command = server_command();
    corvane::platform::ChildOptions options;
    options.env = {{"CORVANE_BIND", address}, {"CORVANE_LOG", "warn"}, {"CORVANE_BENCH_MODE", "1"}};
    options.stdin_mode = corvane::platform::ChildStdio::inherit;
    options.stdout_mode = corvane::platform::ChildStdio::null;
    // Captured so that the message about an early exit can quote it.
    options.stderr_mode = corvane::platform::ChildStdio::pipe;
    options.kill_grace = std::chrono::seconds(10);
    options.parent_death_signal = SIGKILL;
    auto ex = co_await asio::this_coro::executor;
    auto spawned = corvane::platform::ChildProcess::spawn(ex, command, options);
    if (!spawned) {
        const std::string what = command.program == kServerScript ? "spawn " + fs::path(kServerScript).filename().string()
                                                                  : std::string("spawn server");
        co_return Err{Stop{what + ": " + spawned.error(), nullptr}};
    }
    auto child = std::make_shared<ServerChild>(
        ServerChild{std::move(*spawned), std::make_shared<corvane::platform::OutputTail>(kStderrTail)});
    // Set before the first wait that follows the spawn, so a signal during start-up finds the
    // child to stop.
    if (started) started->set(child);
    // Read all the while, so that a server writing much never waits on a full pipe.
    asio::co_spawn(ex, corvane::platform::drain_to_tail(std::move(child->process.stderr_pipe()), child->stderr_tail),
                   asio::detached);

    ServerHandle handle{"http://" + address, child};
    for (int attempt = 0; attempt < 30; ++attempt) {
        // Checked before the probe, because with the port taken another server could answer
        // /health after this child has ended.
        if (auto ended = child->process.exit_status()) {
            // What it wrote before it ended, once the pipe has been read out.
            for (int i = 0; i < 100 && !child->stderr_tail->finished(); ++i) co_await sleep_for(std::chrono::milliseconds(10));
            std::string err = child->stderr_tail->text();
            // The kept tail may begin inside a character.
            std::size_t cut = 0;
            while (cut < err.size() && cut < 3 && (static_cast<unsigned char>(err[cut]) & 0xC0) == 0x80) ++cut;
            // A UTF-8 character has at most three continuation bytes, hence the bound. A tail that
            // begins with 82 AC, the end of E2 82 AC, loses two bytes.
            err.erase(0, cut);
            if (!corvane::util::is_valid_utf8(err)) err.clear();
            co_return Err{Stop{"Server exited early with " + exit_text(*ended) + ". Port " + std::to_string(port) +
                                   " likely in use.\nStderr: " + err,
                               child}};
        }
        if (co_await answers_health(handle.base_url)) {
            print_out("Server ready.\n\n");
            co_return handle;
        }
        // No sleep after the last probe: 30 probes with 29 pauses.
        if (attempt == 29) break;
        co_await sleep_for(std::chrono::seconds(1));
    }
    co_return Err{Stop{"Server didn't start within 30s. Port " + std::to_string(port) + " may be in use.", child}};
}

// Trailing slashes go because /health is appended with its own slash.
asio::awaitable<ServerHandle> connect_server(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    print_out("Connecting to " + url + "...\n");
    if (co_await answers_health(url)) {
        print_out("Server reachable.\n\n");
    } else {
        const std::string warning = "\u26A0 Server at " + url + " is not responding; continuing anyway.\n";
        std::fwrite(warning.data(), 1, warning.size(), stderr);
    }
    co_return ServerHandle{url, nullptr};
}

// Holds only a reference, so the caller must keep the pointer alive until this completes. A child
// that has already ended is not told to terminate but is still waited for.
asio::awaitable<void> stop_child(const std::shared_ptr<ServerChild>& child) {
    if (!child) co_return;
    if (!child->process.exit_status()) child->process.terminate();
    co_await child->process.wait();
}

asio::awaitable<void> shutdown_server(ServerHandle& handle) {
    print_out("\nShutting down...\n");
    co_await stop_child(handle.child);
    // Only after the wait, as stop_child works through this very pointer.
    handle.child.reset();
}

}  // namespace loadwren

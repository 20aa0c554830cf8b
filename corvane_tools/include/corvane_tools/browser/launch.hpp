#pragma once
// Starting a headless browser and opening pages in it. Everything here runs
// on the browser thread (runtime.hpp).
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/browser/cdp.hpp"

namespace corvane::tools::browser {

// One running browser with everything it owns. Destroying it discards it:
// the connection is closed, the process told to end (and reaped in the
// background, after which its profile folder is removed), and the permit
// given back at once.
struct Browser {
    Browser(CdpConnection connection, platform::ChildProcess process, std::filesystem::path profile_dir,
            async::SemaphorePermit permit, std::uint16_t port);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    CdpConnection connection;
    std::optional<platform::ChildProcess> process;
    std::filesystem::path profile_dir;
    async::SemaphorePermit permit;
    std::uint16_t port = 0;
    pid_t pid = 0;
};

// Whether this process runs as root, for whom the browser's sandbox cannot
// start (containers, CI): only then is it started without one.
bool running_as_root();

// The browser's arguments after the program name; every connection of a
// browser context that has no gate of its own goes to the gate at
// `gate_address` (gate.hpp).
std::vector<std::string> browser_arguments(const std::filesystem::path& profile_dir, const std::string& gate_address);

// The port of a DevToolsActivePort text: its first line, trimmed, as a
// decimal number from 0 to 65535 with an optional "+"; nothing otherwise.
std::optional<std::uint16_t> parse_port_file(std::string_view text);

// Finds the executable (pdf_render::ensure_browser), starts it with a fresh
// profile, the closed gate (gate.hpp) for whatever has no gate of its own,
// and connects to it; `permit` goes back on failure.
boost::asio::awaitable<Result<std::unique_ptr<Browser>, std::string>> launch(async::SemaphorePermit permit);

// GET http://127.0.0.1:<port><path>, parsed as JSON.
boost::asio::awaitable<Result<Json, std::string>> get_json(std::uint16_t port, std::string path);

struct Target {
    std::string target_id;
    std::string browser_context_id;
    std::string websocket_url;
};

// The page address of `target_id` in a /json/list reply: the first entry
// whose "id" is that text must carry a "webSocketDebuggerUrl" text.
Result<std::string, std::string> target_address(const Json& list, const std::string& target_id);

// A new browser context with one blank page in it, every connection of the
// context going through the gate at `gate_address` (gate.hpp).
boost::asio::awaitable<Result<Target, std::string>> open_target(Browser& browser, const std::string& gate_address);

// Kills every browser process of ours at once: for a program that is about
// to die without running its exit hooks (a crash handler). Safe in a signal
// handler; nothing is cleaned up.
void kill_browsers_now() noexcept;

// Browsers alive now (in use, idle, or ended but not yet reaped and cleaned up).
std::size_t live_browsers();
// The process ids of the browsers alive now.
std::vector<pid_t> live_browser_pids();

}  // namespace corvane::tools::browser

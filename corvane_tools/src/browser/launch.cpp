/*
 * Starts headless browsers behind the closed gate, connects to their DevTools interface, and
 * cleans up their processes and profile folders. launch spawns the process, waits for the port
 * file in its profile, asks that port for the websocket address and hands the result to a Browser;
 * open_target then adds a page with a proxy of its own. Whether launch fails or a Browser is
 * destroyed, discard_process ends the process and reap finishes the cleanup in the background.
 * Live processes are listed twice, in a locked registry for the exit hook and the gate, and in
 * lock-free slots for kill_browsers_now.
 */
#include "corvane_tools/browser/launch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "corvane/http/client.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "corvane_tools/browser/runtime.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace corvane::tools::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Every browser process of ours, with its profile folder, until it has been
// reaped and the folder removed. What is left at exit is killed there.
struct LiveRegistry {
    // Guards entries, which coroutines, the exit hook and the gate's process lookup may use from
    // different threads.
    std::mutex mutex;
    std::map<pid_t, fs::path> entries;
};

LiveRegistry& registry() {
    static auto* r = new LiveRegistry;  // never destroyed: used by the exit hook
    return *r;
}

void remove_profile(const fs::path& profile);

// Whether the child has ended (reaped here or by its watch).
bool ended(pid_t pid) {
    // WNOHANG returns 0 while the child is still running. ECHILD means that someone else has
    // already collected it, which counts as ended too.
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// At exit: every browser still alive is asked to end, then killed.
void end_all_at_exit() {
    std::map<pid_t, fs::path> left;
    {
        std::lock_guard lock(registry().mutex);
        // Takes the entries out in one step, so the lock is not held during the waits below.
        left.swap(registry().entries);
    }
    // A negative id signals the process group of that number, so helper processes that stayed in
    // the browser's group are reached as well.
    for (const auto& [pid, profile] : left) ::kill(-pid, SIGTERM);
    // One limit of two seconds shared by all browsers, not two seconds for each.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const auto& [pid, profile] : left)
        while (!ended(pid) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The group is killed even if the browser itself has ended, since helpers may remain. The wait
    // is at most about a second per browser (100 tries of 10 ms), and the folder goes last, when
    // the process should no longer be writing to it.
    for (const auto& [pid, profile] : left) {
        ::kill(-pid, SIGKILL);
        for (int tries = 0; tries < 100 && !ended(pid); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        remove_profile(profile);
    }
}

// The same process ids without a lock, for kill_browsers_now.
std::array<std::atomic<pid_t>, 256> crash_slots{};

// Call this as soon as a browser is spawned: the exit hook, kill_browsers_now and the closed gate
// know the process through these records alone.
void remember(pid_t pid, const fs::path& profile) {
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(end_all_at_exit); });
    for (auto& slot : crash_slots) {
        // Set afresh for each slot, because a failed exchange overwrites it with the slot's
        // current value.
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) break;
    }
    std::lock_guard lock(registry().mutex);
    registry().entries[pid] = profile;
}

// Counterpart of remember. If the exit hook has already taken the entries, the erase finds
// nothing.
void forget(pid_t pid) {
    for (auto& slot : crash_slots) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0)) break;
    }
    std::lock_guard lock(registry().mutex);
    registry().entries.erase(pid);
}

// The profile, and the folder of the browser's singleton socket beside it
// (which a browser that was killed leaves behind).
void remove_profile(const fs::path& profile) {
    std::error_code ec;
    // The link lies inside the profile, so it has to be read before the profile is removed.
    const fs::path socket = fs::read_symlink(profile / "SingletonSocket", ec);
    // The name must start with the browser's own prefix before anything is deleted, so a link to
    // some other place removes nothing there. For
    // "/tmp/org.chromium.Chromium.Ab12/SingletonSocket" the folder
    // "/tmp/org.chromium.Chromium.Ab12" goes.
    if (!ec && socket.parent_path().filename().string().rfind("org.chromium.Chromium.", 0) == 0)
        fs::remove_all(socket.parent_path(), ec);
    fs::remove_all(profile, ec);
}

// Waits for the ended browser, then removes its profile.
asio::awaitable<void> reap(platform::ChildProcess process, fs::path profile) {
    // The process and the path are taken by value, since the coroutine outlives the caller that
    // started it.
    const pid_t pid = process.pid();
    try {
        co_await process.wait();
        // Deleting a profile can touch many files, so it is handed to run_blocking to keep the
        // executor free.
        auto removal = [profile] { remove_profile(profile); };
        co_await platform::run_blocking(std::move(removal));
    } catch (const std::exception&) {
        remove_profile(profile);
    }
    // Comes after the removal, so that if the program exits in between, the exit hook still finds
    // the entry and removes the folder.
    forget(pid);
}

// Tells the process to end and cleans up after it in the background.
void discard_process(std::optional<platform::ChildProcess>& process, const fs::path& profile) {
    // With no process there is just the folder to remove, and that happens at once.
    if (!process) {
        remove_profile(profile);
        return;
    }
    process->terminate();
    asio::co_spawn(runtime_executor(), reap(std::move(*process), profile), asio::detached);
    // An optional stays engaged after its value is moved out. The reset lets later checks, such as
    // the one in launch's Cleanup, see that nothing is left to discard.
    process.reset();
}

// In the system's temporary folder: TMPDIR, else /tmp.
Result<fs::path, std::string> make_profile_dir() {
    fs::path base = "/tmp";
    if (auto tmpdir = platform::get_env("TMPDIR"); tmpdir && !tmpdir->empty()) base = *tmpdir;
    // mkdtemp replaces the six X characters in place and creates the folder for this user alone,
    // so concurrent launches get separate profiles.
    std::string pattern = (base / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Err{std::string(std::strerror(errno))};
    return fs::path(pattern);
}

// No value means the file could not be opened or read; an empty file gives an empty string.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

asio::awaitable<Result<std::uint16_t, std::string>> wait_for_port(const fs::path& profile) {
    const auto limit = timings().port_wait;
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // Checked at the top of each round, so the wait ends even if the file does not appear or
        // does not parse.
        if (std::chrono::steady_clock::now() - start >= limit)
            co_return Err{std::string("browser did not expose a DevTools port (timed out)")};
        // A missing file and one without a usable port are treated alike: the loop waits 100 ms
        // and looks again.
        if (auto text = read_text(profile / "DevToolsActivePort"))
            if (auto port = parse_port_file(*text)) co_return *port;
        timer.expires_after(std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

// Goes by the effective user, the one whose rights the process has.
bool running_as_root() { return ::geteuid() == 0; }

// The process id is read from the member because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so process has to be declared before
// pid.
Browser::Browser(CdpConnection connection_, platform::ChildProcess process_, fs::path profile_dir_,
                 async::SemaphorePermit permit_, std::uint16_t port_)
    : connection(std::move(connection_)),
      process(std::move(process_)),
      profile_dir(std::move(profile_dir_)),
      permit(std::move(permit_)),
      port(port_),
      pid(process->pid()) {}

// Closes the connection before ending the process behind it. The permit is returned without
// waiting for the process to end, which reap does in the background.
Browser::~Browser() {
    connection.close();
    discard_process(process, profile_dir);
    permit.release();
}

std::vector<std::string> browser_arguments(const fs::path& profile_dir, const std::string& gate_address) {
    std::vector<std::string> args{"--headless", "--disable-gpu"};
    // The sandbox cannot start for root (containers, CI); everyone else keeps it.
    if (running_as_root()) args.emplace_back("--no-sandbox");
    // Port 0 lets the browser choose a free DevTools port, which it writes to DevToolsActivePort
    // in its profile; wait_for_port reads it there.
    for (const char* arg : {"--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
                            "--disable-extensions", "--mute-audio", "--window-size=1280,800",
                            // No connections of the browser's own: only the pages a call opens.
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--disable-quic", "--remote-debugging-port=0"})
        args.emplace_back(arg);
    for (auto& arg : gate_arguments(gate_address)) args.push_back(std::move(arg));
    // A profile of its own keeps this browser from joining an instance that is already running,
    // and tells launch where to look for the port file.
    args.push_back("--user-data-dir=" + profile_dir.string());
    args.emplace_back("about:blank");
    return args;
}

// Takes the port from the first line: "43127\n/devtools/browser/ab" gives 43127. An empty line, a
// stray character or a number above 65535 gives no value.
std::optional<std::uint16_t> parse_port_file(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_unicode(line);
    // One plus sign is accepted: "+80" gives 80, while "++80" fails at the second sign.
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        // The value is at most 65535 before this step, so it cannot overflow. For "65536" the last
        // digit turns 6553 into 65536, which the next check rejects.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Reads a document from the browser's DevTools port on this machine. The path needs its leading
// slash, as it is appended right after the port, and the error texts tell which stage failed.
asio::awaitable<Result<Json, std::string>> get_json(std::uint16_t port, std::string path) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    auto options = http::client_builder();
    options.timeout = std::chrono::seconds(10);
    options.connect_timeout = std::chrono::seconds(10);
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.url = url;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return Err{"GET " + url + ": " + response.error()};
    auto body = co_await response->read_body();
    if (!body) co_return Err{"read " + url + ": " + body.error()};
    auto value = read_json(*body);
    if (!value) co_return Err{"parse " + url + ": " + value.error().message};
    co_return std::move(*value);
}

asio::awaitable<Result<std::unique_ptr<Browser>, std::string>> launch(async::SemaphorePermit permit) {
    auto executable = co_await pdf_render::ensure_browser();
    if (!executable) co_return Err{executable.error()};
    // The browser's default proxy is the gate that reaches nothing; a page gets its way out
    // through the context that open_target creates.
    auto gate = closed_gate();
    if (!gate) co_return Err{gate.error()};
    auto profile = make_profile_dir();
    if (!profile) co_return Err{"create browser profile: " + profile.error()};

    platform::ChildOptions options;
    // With no pipes to read, the browser cannot stall on a full one, and its messages stay out of
    // this program's output.
    options.stdin_mode = platform::ChildStdio::null;
    options.stdout_mode = platform::ChildStdio::null;
    options.stderr_mode = platform::ChildStdio::null;
    const platform::ChildCommand command{executable->string(), browser_arguments(*profile, (*gate)->address())};
    auto spawned = platform::ChildProcess::spawn(runtime_executor(), command, options);
    if (!spawned) {
        // There is no process to wait for yet, so the folder is removed directly.
        remove_profile(*profile);
        co_return Err{"launch browser '" + executable->string() + "': " + spawned.error()};
    }
    std::optional<platform::ChildProcess> process(std::move(*spawned));
    remember(process->pid(), *profile);
    // Covers the early returns below. It holds references to process and profile, so it must be
    // declared after them and is destroyed before them.
    struct Cleanup {
        std::optional<platform::ChildProcess>& process;
        const fs::path& profile;
        ~Cleanup() {
            if (process) discard_process(process, profile);
        }
    } cleanup{process, *profile};

    auto port = co_await wait_for_port(*profile);
    if (!port) co_return Err{port.error()};
    // The websocket address of the browser as a whole, as opposed to one page, is found in this
    // reply.
    auto version = co_await get_json(*port, "/json/version");
    if (!version) co_return Err{version.error()};
    const Json* address = version->is_object() && version->contains("webSocketDebuggerUrl")
                              ? &(*version)["webSocketDebuggerUrl"]
                              : nullptr;
    if (!address || !address->is_string())
        co_return Err{std::string("no webSocketDebuggerUrl in /json/version")};
    auto connection = co_await CdpConnection::connect(address->get<std::string>(), timings().min_reply_wait);
    if (!connection) co_return Err{"connect to browser CDP: " + connection.error()};
    auto browser = std::make_unique<Browser>(std::move(*connection), std::move(*process), *profile, std::move(permit),
                                             *port);
    // The Browser owns the process now. Without this reset Cleanup would see an engaged optional
    // and discard the moved-from process.
    process.reset();
    co_return browser;
}

// Finds the websocket address for one target id. Malformed entries are skipped; a matching entry
// without a usable address ends the search with the same error as no match.
Result<std::string, std::string> target_address(const Json& list, const std::string& target_id) {
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (!entry.is_object()) continue;
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string() || id->get<std::string>() != target_id) continue;
            auto url = entry.find("webSocketDebuggerUrl");
            if (url != entry.end() && url->is_string()) return url->get<std::string>();
            break;
        }
    }
    return Err{"no target '" + target_id + "' in /json/list"};
}

// Opens a blank page in a browser context of its own, so pages in one browser can use different
// gates and share no cookies.
asio::awaitable<Result<Target, std::string>> open_target(Browser& browser, const std::string& gate_address) {
    Json context_params = Json::object();
    // Has the browser dispose of the context when the DevTools session that created it goes away.
    context_params["disposeOnDetach"] = true;
    // Takes the place of the closed gate from the command line for pages in this context; the
    // bypass entry has to be repeated so loopback addresses go through this gate too.
    context_params["proxyServer"] = gate_address;
    context_params["proxyBypassList"] = "<-loopback>";
    auto context = co_await cdp_call(browser.connection, "Target.createBrowserContext", std::move(context_params));
    if (!context) co_return Err{context.error()};
    if (!context->is_object() || !context->contains("browserContextId") ||
        !(*context)["browserContextId"].is_string())
        co_return Err{std::string("no browserContextId in createBrowserContext response")};
    Target target;
    target.browser_context_id = (*context)["browserContextId"].get<std::string>();
    Json params = Json::object();
    params["browserContextId"] = target.browser_context_id;
    // A blank page loads nothing, so the caller can attach before the first navigation.
    params["url"] = "about:blank";
    auto created = co_await cdp_call(browser.connection, "Target.createTarget", std::move(params));
    if (!created) co_return Err{created.error()};
    if (!created->is_object() || !created->contains("targetId") || !(*created)["targetId"].is_string())
        co_return Err{std::string("no targetId in createTarget response")};
    target.target_id = (*created)["targetId"].get<std::string>();
    // The reply to createTarget holds an id but no address, so the page's websocket address is
    // looked up in the list.
    auto list = co_await get_json(browser.port, "/json/list");
    if (!list) co_return Err{list.error()};
    auto address = target_address(*list, target.target_id);
    if (!address) co_return Err{address.error()};
    target.websocket_url = std::move(*address);
    co_return target;
}

// Takes no lock and allocates nothing, so it does not wait on a mutex that a stopped thread may
// hold. Each slot is loaded once, and the test for a positive id matters: an empty slot's 0 would
// signal this program's own group.
void kill_browsers_now() noexcept {
    for (auto& slot : crash_slots)
        if (const pid_t pid = slot.load(); pid > 0) ::kill(-pid, SIGKILL);
}

// Counts a browser until its folder is gone, so one whose Browser object was just destroyed may
// still be included.
std::size_t live_browsers() {
    std::lock_guard lock(registry().mutex);
    return registry().entries.size();
}

// A copy made under the lock. closed_gate uses it as its list of processes, so a browser must be
// remembered before its connections are accepted.
std::vector<pid_t> live_browser_pids() {
    std::lock_guard lock(registry().mutex);
    std::vector<pid_t> out;
    for (const auto& [pid, profile] : registry().entries) out.push_back(pid);
    return out;
}

}  // namespace corvane::tools::browser

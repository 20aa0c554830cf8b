/*
 * Prepares a browser test and checks that it leaves nothing running. SetUp finds chromium, serves
 * the local pages and admits their host; tool and call turn YAML into a configured tool and run it
 * to its end. TearDown waits for sessions and browsers to close, then compares the browser layer's
 * counters and looks up the old process ids in /proc. Separately, a hook installed at program
 * start kills the browsers if the test program dies.
 */
#include "browser/browser_support.hpp"

#include <dirent.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/session.hpp"

namespace corvane::tools::testkit {

namespace {

// The script logs each input and change event as "id:kind" in window.events, so a test can tell
// whether filling a field fired them. "Green" has blanks around it, and data-k holds a quote and a
// backslash, which a selector must escape.
constexpr const char* kFormPage = R"(<!doctype html><html><body>
<input id="name" type="text"><textarea id="note"></textarea>
<select id="color"><option value="r">Red</option><option value="g">  Green </option><option value="b">Blue</option></select>
<input id="agree" type="checkbox">
<button id="go" onclick="document.getElementById('out').textContent='clicked ' + document.getElementById('name').value">Go</button>
<div id="out"></div><p data-k='q"b\s' onclick="this.textContent='quoted clicked'">quoted</p>
<script>window.events = [];
for (const id of ['name', 'color', 'agree'])
  for (const kind of ['input', 'change'])
    document.getElementById(id).addEventListener(kind, () => window.events.push(id + ':' + kind));
</script></body></html>)";

// The element with id "late" is added 250 ms after the script runs, so a lookup straight after
// loading misses it.
constexpr const char* kDelayedPage = R"(<!doctype html><html><body><p>waiting</p><script>
setTimeout(() => { const d = document.createElement('div'); d.id = 'late'; d.textContent = 'arrived';
  document.body.appendChild(d); }, 250);
</script></body></html>)";

constexpr const char* kTextPage = "<!doctype html><html><body><h1>Hello</h1><p>World</p></body></html>";

constexpr const char* kNoBodyPage =
    "<!doctype html><html><script>document.documentElement.removeChild(document.body)</script></html>";

// A test program that dies (a sanitizer report, an abort) runs no exit
// hooks: its browsers are killed on the way out instead.
void kill_browsers_and_die(int signal) {
    // The browsers go first, because the raised signal ends the program. Restoring the default
    // action keeps this handler from being entered again and lets the program end with the signal
    // it received.
    browser::kill_browsers_now();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The value is unused; initialising it installs the hooks before main runs.
[[maybe_unused]] const bool crash_hooks = [] {
    std::signal(SIGABRT, kill_browsers_and_die);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    // A sanitizer can end the program without raising SIGABRT, so it needs its own callback.
    __sanitizer_set_death_callback([] { browser::kill_browsers_now(); });
#endif
    return true;
}();

}  // namespace

std::optional<std::string> chromium_path() {
    const std::string path = CORVANE_TEST_CHROMIUM;
    // CMake stores a name ending in NOTFOUND when its search fails. The file is looked up again
    // because it may have gone since the build was configured.
    if (path.empty() || path.find("NOTFOUND") != std::string::npos || !std::filesystem::exists(path))
        return std::nullopt;
    return path;
}

void serve_pages(corvane::testkit::FixtureSite& site) {
    const std::vector<std::pair<std::string, std::string>> html{{"Content-Type", "text/html; charset=utf-8"}};
    site.set("/form", {200, html, kFormPage});
    site.set("/delayed", {200, html, kDelayedPage});
    site.set("/text", {200, html, kTextPage});
    site.set("/nobody", {200, html, kNoBodyPage});
    site.set("/never", {200, html, "<!doctype html><html><body><p>still loading", true});
}

bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain one. In "42 (a) b) S" only the last ")" leads to the "S".
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::size_t processes_with(const std::string& marker) {
    std::size_t count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Process folders have purely numeric names; this also skips "self", which would count the
        // caller a second time.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!process_running(static_cast<pid_t>(std::stol(name)))) continue;
        // Arguments are separated by zero bytes here, so a marker with a blank in it matches only
        // inside a single argument.
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(marker) != std::string::npos) ++count;
    }
    ::closedir(proc);
    return count;
}

void settle_browsers() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sessions must finish before the idle browsers are closed. After 30 seconds the wait gives up
    // without failing; the count in TearDown then reports what is still open.
    while (browser::sessions_open() > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto closed = corvane::testkit::run(browser::close_idle_browsers(std::chrono::seconds(20)));
    EXPECT_TRUE(closed) << closed.error();
}

void BrowserTest::SetUp() {
    auto chromium = chromium_path();
    // The skip returns from SetUp at once, leaving `reach` empty.
    if (!chromium) GTEST_SKIP() << "chromium is not installed";
    env.set("CORVANE_CHROME_BIN", *chromium);
    serve_pages(site);
    ToolReach admitted = tool_reach_for(config::ServerConfig{}, "config");
    admitted.addresses.admit_hosts = {"127.0.0.1"};
    reach.emplace(std::move(admitted));
}

void BrowserTest::TearDown() {
    // TearDown runs even after a skipped SetUp.
    if (!chromium_path()) return;
    // Measured once, when nothing of the browser layer is alive yet.
    static const std::size_t permits = [] {
        settle_browsers();
        return browser::browser_limit().available_permits();
    }();
    // Read before settling, since closed browsers drop off the list and their ids are needed for
    // the last check.
    const auto pids = browser::live_browser_pids();
    settle_browsers();
    EXPECT_EQ(browser::sessions_open(), 0u);
    EXPECT_EQ(browser::live_browsers(), 0u);
    EXPECT_EQ(browser::pool_size(), 0u);
    EXPECT_EQ(browser::browser_limit().available_permits(), permits);
    for (pid_t pid : pids) EXPECT_FALSE(process_running(pid)) << pid;
}

BrowserToolConfig BrowserTest::tool(const std::string& yaml) const {
    auto parsed = browser_tool::parse_config(yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    // Two levels can be empty: a parse error, which has already failed the test, or a valid result
    // without a configuration. Both give a default one.
    if (!parsed || !parsed->has_value()) return {};
    return **parsed;
}

ToolResult BrowserTest::call(const std::string& yaml, Json args) const {
    auto handler = std::make_shared<browser_tool::BrowserTool>(tool(yaml));
    return corvane::testkit::run(handler->execute_in_context(ToolContext{}, std::move(args), [](std::string) {}));
}

}  // namespace corvane::tools::testkit

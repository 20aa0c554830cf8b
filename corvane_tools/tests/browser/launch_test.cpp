// Starting browsers: the port file, failed starts, targets and discarding.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>

#include <fstream>
#include <thread>

#include "browser/browser_support.hpp"
#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/runtime.hpp"
#include "corvane_tools/browser/session.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::tools::testkit::BrowserTest;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Runs one open to its end and gives the error text. A session that does open yields "opened", so
// a test expecting a failure shows a plain mismatch instead of asking a success for its error.
std::string open_error() {
    return corvane::testkit::run([]() -> asio::awaitable<std::string> {
        auto session = co_await browser::PageSession::open();
        co_return session ? std::string("opened") : session.error();
    }());
}

bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

// Polls for up to about ten seconds (1000 rounds of 10 ms) and returns quietly even when a browser
// is still alive, so the caller has to check the outcome itself.
void wait_until_no_live_browser() {
    for (int i = 0; i < 1000 && browser::live_browsers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(BrowserLaunch, PortFileLines) {
    // The cases fix the rules: only the first line counts, blanks and a carriage return around the
    // number are dropped, and it must be decimal and fit 16 bits. Leading zeros do not matter:
    // "000009" gives 9, while "0000065536" is one past 65535 and gives nothing.
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {" 9222 \n/devtools/browser/abc\n", 9222}, {"9222\r\n", 9222}, {"+80", 80}, {"65535", 65535},
        {"-1\n", std::nullopt}, {"70000\n", std::nullopt}, {"", std::nullopt}, {"\n9222", std::nullopt},
        {"92 22", std::nullopt}, {"0x10", std::nullopt}, {"000009", 9}, {"0000065536", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(browser::parse_port_file(c.text), c.port) << c.text;
}

TEST(BrowserLaunch, TargetAddressInTheList) {
    // "T" appears twice, first without an address. The lookup settles on the first entry with the
    // id, so the later address is not used and the answer is an error.
    const Json list = Json::parse(R"([
        {"id": "other", "webSocketDebuggerUrl": "ws://x/other"},
        {"id": "T", "type": "page"},
        {"id": "T", "webSocketDebuggerUrl": "ws://x/later"}])");
    EXPECT_EQ(browser::target_address(list, "other").value(), "ws://x/other");
    EXPECT_EQ(browser::target_address(list, "T").error(), "no target 'T' in /json/list");
    EXPECT_EQ(browser::target_address(list, "none").error(), "no target 'none' in /json/list");
    // An object in place of the array counts as a list without the target.
    EXPECT_EQ(browser::target_address(Json::object(), "T").error(), "no target 'T' in /json/list");
}

TEST(BrowserLaunch, CommandLine) {
    const auto args = browser::browser_arguments("/tmp/.tmpabc123", "http://127.0.0.1:4321");
    EXPECT_EQ(args.front(), "--headless");
    EXPECT_EQ(args[args.size() - 2], "--user-data-dir=/tmp/.tmpabc123");
    EXPECT_EQ(args.back(), "about:blank");
    const bool sandboxless = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
    // Chromium refuses to run as root with its sandbox on, so the flag has to be there for root
    // and must be absent for everyone else.
    EXPECT_EQ(sandboxless, ::geteuid() == 0);
    // Port 0 lets the browser pick a free port. Chromium skips the proxy for loopback addresses
    // unless the bypass list holds <-loopback>, and the resolver rule stops it from looking up
    // names itself, leaving only the proxy's own address.
    for (const char* flag : {"--remote-debugging-port=0", "--disable-background-networking", "--window-size=1280,800",
                             "--proxy-server=http://127.0.0.1:4321", "--proxy-bypass-list=<-loopback>",
                             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"})
        EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
}

TEST(BrowserLaunch, ABrowserThatNeverOpensItsPort) {
    corvane::testkit::TempDir dir;
    const fs::path profiles = dir.path() / "tmp";
    fs::create_directories(profiles);
    // With exec the shell becomes the sleep, so ending the started process leaves no child behind.
    const fs::path stub = dir.write("never-port-browser", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(stub, fs::perms::owner_all);
    platform::ScopedEnv env;
    env.set("CORVANE_CHROME_BIN", stub.string());
    env.set("TMPDIR", profiles.string());
    // Only the first limit is short, so the failure comes after 800 ms and not after a minute.
    browser::ScopedTimings timings({std::chrono::milliseconds(800), std::chrono::seconds(60), std::chrono::seconds(60)});
    const std::size_t permits = browser::browser_limit().available_permits();

    EXPECT_EQ(open_error(), "browser did not expose a DevTools port (timed out)");
    // Checked before the wait below: the permit must be back by the time the error is returned,
    // even if the process is still ending.
    EXPECT_EQ(browser::browser_limit().available_permits(), permits);
    wait_until_no_live_browser();
    EXPECT_EQ(browser::live_browsers(), 0u);
    EXPECT_EQ(corvane::tools::testkit::processes_with("sleep 600"), 0u);
    EXPECT_TRUE(empty_dir(profiles));
}

TEST(BrowserLaunch, AnExecutableThatCannotStart) {
    corvane::testkit::TempDir dir;
    const fs::path profiles = dir.path() / "tmp";
    fs::create_directories(profiles);
    const fs::path plain = dir.write("not-executable", "nothing to run\n");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    platform::ScopedEnv env;
    env.set("CORVANE_CHROME_BIN", plain.string());
    env.set("TMPDIR", profiles.string());
    const std::string error = open_error();
    // Only the start of the message is compared, since the system's reason follows it; the size
    // check makes sure that some reason is given.
    const std::string start = "launch browser '" + plain.string() + "': ";
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_GT(error.size(), start.size());
    EXPECT_TRUE(empty_dir(profiles));
    EXPECT_EQ(browser::live_browsers(), 0u);

    // A tool call says which tool failed, then the same.
    auto config = browser_tool::parse_config("kind: browser_tool\nname: web\n");
    auto result = corvane::testkit::run(browser_tool::BrowserTool(std::move(**config)).execute(Json::object()));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.content, "browser_tool 'web' error: " + error);
}

TEST(BrowserLaunch, NoBrowserAndNoDigest) {
    corvane::testkit::TempDir dir;
    platform::ScopedEnv env;
    // With no configured browser, an empty directory as PATH and a cache that does not exist yet,
    // a download is the only way left, and it stops for want of the digest.
    env.unset("CORVANE_CHROME_BIN").set("PATH", dir.path().string()).set("XDG_CACHE_HOME", dir.file("cache"));
    env.unset("CORVANE_CHROME_SHA256");
    EXPECT_EQ(open_error(),
              "browser download needs CORVANE_CHROME_SHA256 (the archive's SHA-256); install chromium or set "
              "CORVANE_CHROME_BIN");
}

TEST_F(BrowserTest, TargetsOnOneBrowser) {
    // The values are carried out of the coroutine and checked afterwards, because gtest's ASSERT
    // macros use a plain return, which a coroutine does not allow.
    struct Seen {
        std::string first_context, second_context, error;
        std::uint64_t after_first = 0, after_second = 0;
        pid_t pid = 0;
        std::size_t permits_after_discard = 0;
    };
    const std::size_t permits = browser::browser_limit().available_permits();
    auto seen = corvane::testkit::run(browser::on_runtime<Seen>([]() -> asio::awaitable<Result<Seen, std::string>> {
        Seen out;
        auto permit = browser::browser_limit().try_acquire();
        if (!permit) co_return Err{std::string("no permit")};
        auto launched = co_await browser::launch(std::move(*permit));
        if (!launched) co_return Err{launched.error()};
        auto& b = **launched;
        // Copied now, since the browser is gone by the time the pid is checked.
        out.pid = b.pid;
        auto gate = browser::Gate::start(browser::Gate::Mode::closed);
        if (!gate) co_return Err{gate.error()};
        auto first = co_await browser::open_target(b, (*gate)->address());
        if (!first) co_return Err{first.error()};
        out.after_first = b.connection.next_id();
        auto second = co_await browser::open_target(b, (*gate)->address());
        if (!second) co_return Err{second.error()};
        out.after_second = b.connection.next_id();
        out.first_context = first->browser_context_id;
        out.second_context = second->browser_context_id;
        // Discards the browser, so b must not be used from here on. Nothing is awaited before the
        // permits are counted, which shows that the permit returns with the discard itself.
        launched->reset();
        out.permits_after_discard = browser::browser_limit().available_permits();
        co_return out;
    }()));
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->after_first, 3u);
    // The number goes from 3 to 5 with the second target, so a command added to or dropped from
    // open_target changes these values.
    EXPECT_EQ(seen->after_second, 5u);
    EXPECT_NE(seen->first_context, seen->second_context);
    // Given back at once; the process ends in the background.
    EXPECT_EQ(seen->permits_after_discard, permits);
    wait_until_no_live_browser();
    EXPECT_FALSE(corvane::tools::testkit::process_running(seen->pid));
}

// The pool of idle browsers, the limit on live ones, and the background
// close of finished and abandoned calls.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "browser/browser_support.hpp"
#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/runtime.hpp"
#include "corvane_tools/browser/session.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::tools::testkit::BrowserTest;
namespace asio = boost::asio;

namespace {

// Waits until the background closes are over.
void wait_closed() {
    for (int i = 0; i < 3000 && browser::sessions_open() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(browser::sessions_open(), 0u);
}

struct Opened {
    pid_t pid = 0;
    std::string context;
    std::string target;
};

Opened open_and_end() {
    return corvane::testkit::run([]() -> asio::awaitable<Opened> {
        auto session = co_await browser::PageSession::open();
        EXPECT_TRUE(session) << (session ? "" : session.error());
        if (!session) co_return Opened{};
        co_return Opened{session->browser_pid(), session->browser_context_id(), session->target_id()};
    }());
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
}

// Returns once the site has been asked for `path` (a page is open on it), or
// after a minute.
asio::awaitable<void> until_requested(const corvane::testkit::FixtureSite& site, const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        for (const auto& request : site.requests())
            if (request.path() == path) co_return;
        co_await sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST_F(BrowserTest, CallsInARowShareOneBrowser) {
    const Opened first = open_and_end();
    wait_closed();
    EXPECT_EQ(browser::pool_size(), 1u);
    const Opened second = open_and_end();
    wait_closed();
    EXPECT_EQ(second.pid, first.pid);
    EXPECT_NE(second.context, first.context);
    EXPECT_NE(second.target, first.target);
    EXPECT_EQ(browser::live_browser_pids(), std::vector<pid_t>{first.pid});

    // The tool's calls take the same road.
    const std::string file = "kind: browser_tool\nname: web\nscript: '1 + 1'\n";
    EXPECT_EQ(call(file).content, "2");
    wait_closed();
    EXPECT_EQ(call(file).content, "2");
    wait_closed();
    EXPECT_EQ(browser::live_browser_pids(), std::vector<pid_t>{first.pid});
}

TEST_F(BrowserTest, ASecondCallWaitsForTheLimitAndTimesOut) {
    corvane::tools::testkit::settle_browsers();
    // One permit left, whatever the limit was made with.
    std::vector<async::SemaphorePermit> held;
    while (browser::browser_limit().available_permits() > 1) held.push_back(*browser::browser_limit().try_acquire());
    env.set("CORVANE_MAX_BROWSERS", "1");
    browser::ScopedTimings timings({std::chrono::seconds(20), std::chrono::milliseconds(1500), std::chrono::seconds(60)});

    auto outcome = corvane::testkit::run([]() -> asio::awaitable<std::string> {
        auto first = co_await browser::PageSession::open();
        EXPECT_TRUE(first) << (first ? "" : first.error());
        auto ex = co_await asio::this_coro::executor;
        // The first call ends while the second one waits: its browser goes
        // back to the pool, which the waiting call does not look at.
        asio::co_spawn(ex, [held = std::make_shared<Result<browser::PageSession, std::string>>(std::move(first))]()
                                -> asio::awaitable<void> { co_await sleep_for(std::chrono::milliseconds(200)); },
                       asio::detached);
        auto second = co_await browser::PageSession::open();
        co_return second ? std::string("opened") : second.error();
    }());
    EXPECT_EQ(outcome, "browser concurrency limit reached — 1 Chromium instances are busy; try again later");
    wait_closed();
    EXPECT_EQ(browser::pool_size(), 1u);
}

TEST_F(BrowserTest, AKilledIdleBrowserIsDiscarded) {
    const Opened first = open_and_end();
    wait_closed();
    ASSERT_EQ(browser::pool_size(), 1u);
    const std::size_t permits = browser::browser_limit().available_permits();
    ASSERT_EQ(::kill(-first.pid, SIGKILL), 0);
    for (int i = 0; i < 500 && corvane::tools::testkit::process_running(first.pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Opened next = open_and_end();
    wait_closed();
    EXPECT_NE(next.pid, 0);
    EXPECT_NE(next.pid, first.pid);
    // The dead one's permit came back; the new one holds one.
    EXPECT_EQ(browser::browser_limit().available_permits(), permits);
    EXPECT_EQ(browser::live_browser_pids(), std::vector<pid_t>{next.pid});
}

TEST_F(BrowserTest, AnAbandonedCallStillClosesItsTarget) {
    using namespace asio::experimental::awaitable_operators;
    auto handler = std::make_shared<browser_tool::BrowserTool>(
        tool("kind: browser_tool\nname: web\ntimeout_secs: 30\nsteps:\n  - type: goto\n    url: '" + url("/delayed") +
             "'\n  - type: wait\n    selector: '#never'\n"));
    const auto start = std::chrono::steady_clock::now();
    // Abandoned once its page is open, however long the browser took to start.
    const bool abandoned = corvane::testkit::run([this, handler]() -> asio::awaitable<bool> {
        auto first = co_await (handler->execute(Json::object()) || until_requested(site, "/delayed"));
        co_return first.index() == 1;
    }());
    EXPECT_TRUE(abandoned);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    wait_closed();
    ASSERT_EQ(browser::pool_size(), 1u);
    // Only the browser's own first page is left.
    const auto pids = browser::live_browser_pids();
    ASSERT_EQ(pids.size(), 1u);
    auto pages = corvane::testkit::run([]() -> asio::awaitable<Result<Json, std::string>> {
        auto idle = browser::pool_take();
        const std::uint16_t port = idle->port;
        browser::pool_put(std::move(idle));
        co_return co_await browser::get_json(port, "/json/list");
    }());
    ASSERT_TRUE(pages) << pages.error();
    std::size_t delayed = 0;
    for (const auto& page : *pages)
        if (page.value("url", "").find("/delayed") != std::string::npos) ++delayed;
    EXPECT_EQ(delayed, 0u) << pages->dump();
}

TEST_F(BrowserTest, AnUnansweredRequestDiscardsTheBrowser) {
    // The least reply wait is the hung script's own (1 s), so a slow start of
    // the browser on a busy machine is not mistaken for the hang.
    browser::ScopedTimings timings({std::chrono::seconds(20), std::chrono::seconds(60), std::chrono::seconds(1)});
    const Opened before = open_and_end();
    wait_closed();
    auto hung = call("kind: browser_tool\nname: web\ntimeout_secs: 0\nscript: 'new Promise(() => {})'\n");
    EXPECT_FALSE(hung.success);
    EXPECT_EQ(hung.content,
              "browser_tool 'web' error: cdp timeout: Runtime.evaluate gave no reply within 1s");
    wait_closed();
    EXPECT_EQ(browser::pool_size(), 0u);
    // The next call launches a fresh browser.
    auto next = call("kind: browser_tool\nname: web\nscript: \"'fresh'\"\n");
    EXPECT_EQ(next.content, "fresh");
    wait_closed();
    const auto pids = browser::live_browser_pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_NE(pids[0], before.pid);
}

TEST_F(BrowserTest, SelectorsWithQuotesReachThePage) {
    auto text = corvane::testkit::run([this]() -> asio::awaitable<std::string> {
        auto session = co_await browser::PageSession::open();
        if (!session) co_return session.error();
        auto went = co_await session->go_to(url("/form"), 5000);
        if (!went) co_return went.error();
        auto clicked = co_await session->click("[data-k='q\"b\\\\s']");
        if (!clicked) co_return clicked.error();
        auto value = co_await session->evaluate("document.querySelector('[data-k]').textContent");
        co_return value ? value->get<std::string>() : value.error();
    }());
    EXPECT_EQ(text, "quoted clicked");
}

// The browser tool's own cost beside one bare DevTools round trip on an open
// page (Runtime.evaluate of 1): warm calls (an idle browser: new context,
// page, goto of a local page, one eval), cold calls (launch first), and four
// callers at once. Needs Debian's chromium.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/platform/env.hpp"
#include "corvane_tools/browser/browser_tool.hpp"
#include "corvane_tools/browser/runtime.hpp"
#include "corvane_tools/browser/session.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;
using Clock = std::chrono::steady_clock;

bool have_chromium(benchmark::State& state) {
    const std::string path = CORVANE_TEST_CHROMIUM;
    if (path.empty() || path.find("NOTFOUND") != std::string::npos) {
        state.SkipWithError("chromium is not installed");
        return false;
    }
    static auto* env = new platform::ScopedEnv;  // kept to the end of the program
    env->set("CORVANE_CHROME_BIN", path);
    return true;
}

struct Page {
    testkit::FixtureSite site;
    Page() {
        site.set("/page", {200, {{"Content-Type", "text/html"}},
                           "<!doctype html><html><body><ul><li>a</li><li>b</li><li>c</li></ul></body></html>"});
    }
};

std::shared_ptr<browser_tool::BrowserTool> tool(const Page& page) {
    auto config = browser_tool::parse_config("kind: browser_tool\nname: bench\nsteps:\n  - type: goto\n    url: '" +
                                             page.site.url("/page") +
                                             "'\n  - type: eval\n    script: \"document.querySelectorAll('li').length\"\n");
    return std::make_shared<browser_tool::BrowserTool>(std::move(**config));
}

void wait_closed() {
    while (browser::sessions_open() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report_latency_percentiles(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

// One call of the tool, timed into `ms` and the benchmark's manual time.
void timed_call(benchmark::State& state, browser_tool::BrowserTool& handler, std::vector<double>& ms) {
    const auto start = Clock::now();
    auto result = testkit::run(handler.execute(Json::object()));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(took / 1000);
    ms.push_back(took);
    if (!result.success) state.SkipWithError(result.content.c_str());
}

void BM_BrowserBareRoundTrip(benchmark::State& state) {
    if (!have_chromium(state)) return;
    std::vector<double> ms;
    testkit::run([&]() -> boost::asio::awaitable<void> {
        auto session = co_await browser::PageSession::open();
        if (!session) {
            state.SkipWithError(session.error().c_str());
            co_return;
        }
        for (auto _ : state) {
            const auto start = Clock::now();
            auto value = co_await session->evaluate("1");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            benchmark::DoNotOptimize(value);
        }
    }());
    if (!ms.empty()) report_latency_percentiles(state, ms);
    wait_closed();
}
BENCHMARK(BM_BrowserBareRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);

// The part of a warm call before its steps: a new context and page on an
// idle browser, connected.
void BM_BrowserWarmOpen(benchmark::State& state) {
    if (!have_chromium(state)) return;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto opened = testkit::run(browser::PageSession::open());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!opened) state.SkipWithError(opened.error().c_str());
        { auto ending = std::move(opened); }
        wait_closed();
    }
    report_latency_percentiles(state, ms);
}
BENCHMARK(BM_BrowserWarmOpen)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_BrowserWarmCall(benchmark::State& state) {
    if (!have_chromium(state)) return;
    Page page;
    auto handler = tool(page);
    (void)testkit::run(handler->execute(Json::object()));  // a browser in the pool
    wait_closed();
    std::vector<double> ms;
    for (auto _ : state) {
        timed_call(state, *handler, ms);
        wait_closed();  // the background close puts the browser back
    }
    report_latency_percentiles(state, ms);
}
BENCHMARK(BM_BrowserWarmCall)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BrowserColdCall(benchmark::State& state) {
    if (!have_chromium(state)) return;
    Page page;
    auto handler = tool(page);
    std::vector<double> ms;
    for (auto _ : state) {
        wait_closed();
        (void)testkit::run(browser::close_idle_browsers());
        timed_call(state, *handler, ms);
    }
    report_latency_percentiles(state, ms);
    wait_closed();
}
BENCHMARK(BM_BrowserColdCall)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Four callers, each making calls one after the other, with four browsers.
// A call that finds no idle browser waits for a permit without seeing
// browsers come back to the pool; here such a call gives up after 50 ms and
// its caller tries again, as the limit's message tells it to (counted).
void BM_BrowserFourCallers(benchmark::State& state) {
    if (!have_chromium(state)) return;
    Page page;
    auto handler = tool(page);
    browser::ScopedTimings quick_limit({std::chrono::seconds(20), std::chrono::milliseconds(50), std::chrono::seconds(60)});
    constexpr int kCallers = 4;
    constexpr int kCallsEach = 50;
    std::size_t calls = 0;
    std::size_t retries = 0;
    for (auto _ : state) {
        boost::asio::io_context io;
        for (int c = 0; c < kCallers; ++c)
            boost::asio::co_spawn(
                io,
                [&]() -> boost::asio::awaitable<void> {
                    for (int i = 0; i < kCallsEach;) {
                        auto result = co_await handler->execute(Json::object());
                        if (result.success) {
                            ++calls;
                            ++i;
                        } else if (result.content.find("concurrency limit") != std::string::npos) {
                            ++retries;
                        } else {
                            state.SkipWithError(result.content.c_str());
                            co_return;
                        }
                    }
                },
                boost::asio::detached);
        io.run();
    }
    state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["retries"] = static_cast<double>(retries);
    wait_closed();
}
BENCHMARK(BM_BrowserFourCallers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

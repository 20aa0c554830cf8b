/*
 * Opens pages in Chromium browsers, acts on them and reuses the browsers between sessions. Opening
 * tries the idle pool first, then waits for a permit and launches a new browser; either way the
 * result is a shared PageState held by the PageSession. Page actions go through run, which refuses
 * an ended session and moves the work to the browser thread. Destroying a session closes its page
 * in the background, and the browser goes back to the pool only when that close ran without an
 * exception or a timeout.
 */
#include "corvane_tools/browser/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

#include "browser/page_state.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/browser/runtime.hpp"

namespace corvane::tools::browser {

namespace asio = boost::asio;

namespace {

// The semaphore cannot count beyond this.
constexpr std::uint64_t kMostPermits = (std::uint64_t{1} << 61) - 1;

// Browsers with no session. They are added and taken at the back, so the one returned last is
// reused first.
struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Browser>> idle;
};

Pool& pool() {
    static auto* p = new Pool;  // never destroyed: the browsers in it are killed by the exit hook
    return *p;
}

// Gives a permit, or nothing when none came free within `wait`.
asio::awaitable<std::optional<async::SemaphorePermit>> acquire_permit(std::chrono::milliseconds wait) {
    using namespace asio::experimental::awaitable_operators;
    auto& limit = browser_limit();
    // A free permit is taken at once, without a timer.
    if (auto permit = limit.try_acquire()) co_return std::move(*permit);
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    // Whichever finishes first cancels the other. Index 0 is the permit and index 1 is the timer,
    // so index 1 means the wait ran out.
    auto first = co_await (limit.acquire() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(first));
}

// The page state is always let go of on the browser thread, wherever its
// last holder is.
std::shared_ptr<PageState> make_state(std::unique_ptr<Browser> browser, CdpConnection page, Target target,
                                      std::shared_ptr<Gate> gate) {
    // The custom deleter posts the delete to the browser thread, so the last holder may let go on
    // another thread.
    return std::shared_ptr<PageState>(
        new PageState(std::move(browser), std::move(page), std::move(target), std::move(gate)),
        [](PageState* state) { asio::post(runtime_executor(), [state] { delete state; }); });
}

// Connects to the page of `target` on `browser`.
asio::awaitable<Result<std::shared_ptr<PageState>, std::string>> connect_page(std::unique_ptr<Browser> browser,
                                                                              Target target,
                                                                              std::shared_ptr<Gate> gate,
                                                                              std::chrono::milliseconds reply_wait) {
    auto page = co_await CdpConnection::connect(target.websocket_url, reply_wait);
    // On this return the browser is still owned by the coroutine's parameter, so it is destroyed
    // with it and does not go back to the pool.
    if (!page) co_return Err{"connect to tab CDP: " + page.error()};
    co_return make_state(std::move(browser), std::move(*page), std::move(target), std::move(gate));
}

// Must run on the browser thread. The gate is started first because its address is needed to open
// the target.
asio::awaitable<Result<std::shared_ptr<PageState>, std::string>> open_on_runtime(std::chrono::milliseconds reply_wait) {
    // The page's own gate, guarded by the tools' address rules from the start.
    auto started = Gate::start(Gate::Mode::guarded, tool_reach()->addresses);
    if (!started) co_return Err{started.error()};
    std::shared_ptr<Gate> gate = std::move(*started);
    // Only this browser's connections are served.
    auto serve = [&gate](pid_t pid) { gate->serve([pid] { return std::vector<pid_t>{pid}; }); };
    // An idle browser that cannot open a page is discarded and the next one tried.
    while (auto idle = pool_take()) {
        // The gate learns the browser's pid before a target that uses the gate's address is
        // opened. For a second idle browser it is called again with the new pid.
        serve(idle->pid);
        auto target = co_await open_target(*idle, gate->address());
        // Only a failed open_target moves on to the next idle browser. Once a target is open, a
        // failed connection ends the whole call with its error.
        if (target) co_return co_await connect_page(std::move(idle), std::move(*target), std::move(gate), reply_wait);
    }
    // Reached only when the pool is empty. Idle browsers are used without asking for a permit
    // here; a new one needs its own, which is handed to launch.
    auto permit = co_await acquire_permit(timings().permit_wait);
    if (!permit)
        co_return Err{"browser concurrency limit reached — " + std::to_string(max_browsers()) +
                      " Chromium instances are busy; try again later"};
    auto launched = co_await launch(std::move(*permit));
    if (!launched) co_return Err{launched.error()};
    serve((*launched)->pid);
    auto target = co_await open_target(**launched, gate->address());
    if (!target) co_return Err{target.error()};
    co_return co_await connect_page(std::move(*launched), std::move(*target), std::move(gate), reply_wait);
}

// The background close of a finished session: its page and context go, and
// the browser returns to the pool unless it left a request unanswered.
asio::awaitable<void> close_target(std::shared_ptr<PageState> state) {
    // The page's connection is closed first. The browser is then moved out of the state, so that
    // each early return below destroys it and only the last line keeps it.
    state->page.close();
    std::unique_ptr<Browser> browser = std::move(state->browser);
    if (!browser || state->page.timed_out()) co_return;
    try {
        // The target is closed before the browser context it belongs to is disposed of, both over
        // the browser's own connection. The replies are not looked at: only an exception or a
        // timeout counts against the browser.
        Json close = Json::object();
        close["targetId"] = state->target.target_id;
        (void)co_await cdp_call(browser->connection, "Target.closeTarget", std::move(close));
        Json dispose = Json::object();
        dispose["browserContextId"] = state->target.browser_context_id;
        (void)co_await cdp_call(browser->connection, "Target.disposeBrowserContext", std::move(dispose));
    } catch (const std::exception&) {
        co_return;  // the browser is discarded
    }
    // A timeout does not have to throw, so it is checked again before the browser is offered to
    // another session.
    if (browser->connection.timed_out()) co_return;
    pool_put(std::move(browser));
}

// Shared path of the page actions: `op` receives the state and returns the awaitable that
// on_runtime carries out. A session that was moved from has no state and gets an error instead of
// a crash.
template <class T, class Op>
asio::awaitable<Result<T, std::string>> run(const std::shared_ptr<PageState>& state, Op op) {
    if (!state) co_return Err{std::string("the page session has ended")};
    co_return co_await on_runtime<T>(op(state));
}

}  // namespace

std::atomic<std::size_t>& page_states_alive() {
    static std::atomic<std::size_t> count{0};
    return count;
}

std::size_t sessions_open() { return page_states_alive().load(); }

// Reads a browser count from text, with 4 as the answer to a missing, blank, malformed, zero or
// overflowing value. Surrounding white space and one leading plus sign are accepted: " +8 " gives
// 8, while "++8", "-1" and "8x" give 4.
std::uint64_t max_browsers(std::optional<std::string_view> value) {
    if (!value) return 4;
    std::string_view text = util::trim_unicode(*value);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 4;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 4;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n never wraps. With n = 1844674407370955161 a next digit of
        // 5 gives exactly UINT64_MAX and passes, while 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) return 4;
        n = n * 10 + digit;
    }
    return n == 0 ? 4 : n;
}

std::uint64_t max_browsers() {
    const auto value = platform::get_env("CORVANE_MAX_BROWSERS");
    return value ? max_browsers(std::string_view(*value)) : max_browsers(std::nullopt);
}

// The limit is read from the environment at the first call and stays fixed for the rest of the
// process. The semaphore is never destroyed, so permits can still be released during shutdown.
async::FairSemaphore& browser_limit() {
    static auto* limit = new async::FairSemaphore(static_cast<std::size_t>(std::min(max_browsers(), kMostPermits)));
    return *limit;
}

// Hands over ownership, or null when nothing is idle; callers loop on it until it gives null.
std::unique_ptr<Browser> pool_take() {
    std::lock_guard lock(pool().mutex);
    if (pool().idle.empty()) return nullptr;
    auto browser = std::move(pool().idle.back());
    pool().idle.pop_back();
    return browser;
}

void pool_put(std::unique_ptr<Browser> browser) {
    std::lock_guard lock(pool().mutex);
    pool().idle.push_back(std::move(browser));
}

std::size_t pool_size() {
    std::lock_guard lock(pool().mutex);
    return pool().idle.size();
}

// The caller's reply_wait is raised to min_reply_wait when it is shorter; a longer one is kept.
asio::awaitable<Result<PageSession, std::string>> PageSession::open(std::chrono::milliseconds reply_wait) {
    auto state = co_await on_runtime<std::shared_ptr<PageState>>(
        open_on_runtime(std::max(reply_wait, timings().min_reply_wait)));
    if (!state) co_return Err{state.error()};
    co_return PageSession(std::move(*state));
}

PageSession::PageSession(std::shared_ptr<PageState> state) : state_(std::move(state)) {}
PageSession::PageSession(PageSession&&) noexcept = default;
// The old session is moved into a local whose destructor closes it in the background; simply
// overwriting state_ would skip that close and lose the browser for reuse. The self-assignment
// test keeps a session from ending itself.
PageSession& PageSession::operator=(PageSession&& other) noexcept {
    if (this != &other) {
        PageSession ending(std::move(*this));
        state_ = std::move(other.state_);
        guarded_ = other.guarded_;
    }
    return *this;
}

// Does not wait for the close. The state is moved into a job on the browser thread, so a session
// may be destroyed on another thread. One that was moved from has nothing to close.
PageSession::~PageSession() {
    if (!state_) return;
    asio::post(runtime_executor(), [state = std::move(state_)]() mutable {
        asio::co_spawn(runtime_executor(), close_target(std::move(state)), asio::detached);
    });
}

// This accessor and the two after it dereference state_ unchecked, so they need a session that was
// not moved from.
const std::string& PageSession::target_id() const { return state_->target.target_id; }
const std::string& PageSession::browser_context_id() const { return state_->target.browser_context_id; }
pid_t PageSession::browser_pid() const { return state_->pid; }

asio::awaitable<Result<void, std::string>> PageSession::go_to(std::string url, std::uint64_t timeout_ms) {
    co_return co_await run<void>(state_, [&](auto s) { return page_actions::go_to(s, std::move(url), timeout_ms); });
}

asio::awaitable<Result<void, std::string>> PageSession::wait_ms(std::uint64_t ms) {
    // The wait runs on the caller's executor and needs no page. The cap of 2^40 ms, about 34
    // years, is some 1.1e18 ns, which still fits a signed 64-bit count of nanoseconds.
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(std::min<std::uint64_t>(ms, std::uint64_t{1} << 40)));
    co_await timer.async_wait(asio::use_awaitable);
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<void, std::string>> PageSession::wait_for_selector(std::string selector,
                                                                        std::uint64_t timeout_ms) {
    co_return co_await run<void>(
        state_, [&](auto s) { return page_actions::wait_for_selector(s, std::move(selector), timeout_ms); });
}

asio::awaitable<Result<void, std::string>> PageSession::click(std::string selector) {
    co_return co_await run<void>(state_, [&](auto s) { return page_actions::click(s, std::move(selector)); });
}

asio::awaitable<Result<void, std::string>> PageSession::fill(std::string selector, std::string text) {
    co_return co_await run<void>(
        state_, [&](auto s) { return page_actions::fill(s, std::move(selector), std::move(text)); });
}

asio::awaitable<Result<void, std::string>> PageSession::check(std::string selector, bool checked) {
    co_return co_await run<void>(state_, [&](auto s) { return page_actions::check(s, std::move(selector), checked); });
}

asio::awaitable<Result<std::string, std::string>> PageSession::screenshot() {
    co_return co_await run<std::string>(state_, [](auto s) {
        Json params = Json::object();
        params["format"] = "png";
        return page_actions::capture(s, "Page.captureScreenshot", std::move(params));
    });
}

asio::awaitable<Result<std::string, std::string>> PageSession::pdf() {
    co_return co_await run<std::string>(
        state_, [](auto s) { return page_actions::capture(s, "Page.printToPDF", Json::object()); });
}

asio::awaitable<Result<std::string, std::string>> PageSession::page_text() {
    co_return co_await run<std::string>(state_, [](auto s) { return page_actions::page_text(s); });
}

asio::awaitable<Result<Json, std::string>> PageSession::evaluate(std::string expression) {
    co_return co_await run<Json>(state_, [&](auto s) { return page_actions::evaluate(s, std::move(expression)); });
}

// Does nothing and reports success once guard_requests has succeeded, so an admission has to come
// before the guard.
asio::awaitable<Result<void, std::string>> PageSession::admit_operators_page(std::string url) {
    if (guarded_) co_return Result<void, std::string>{};
    co_return co_await run<void>(state_, [&](auto s) { return page_actions::admit_operators_page(s, std::move(url)); });
}

asio::awaitable<Result<void, std::string>> PageSession::guard_requests(corvane::http::AddressPolicy policy) {
    auto done = co_await run<void>(state_, [&](auto s) { return page_actions::guard_requests(s, std::move(policy)); });
    // Set only on success, so after a failed attempt admit_operators_page still reaches the page.
    if (done) guarded_ = true;
    co_return done;
}

// Empties the pool, then polls every 20 ms until none of the discarded pids is live or `wait` has
// passed. Browsers in use by a session are not touched.
asio::awaitable<Result<void, std::string>> close_idle_browsers(std::chrono::milliseconds wait) {
    co_return co_await on_runtime<void>([](std::chrono::milliseconds limit) -> asio::awaitable<Result<void, std::string>> {
        std::vector<pid_t> discarded;
        while (auto idle = pool_take()) {
            // The pid is noted first, because reset destroys the browser object.
            discarded.push_back(idle->pid);
            idle.reset();
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto give_up = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto live = live_browser_pids();
            const bool left = std::any_of(discarded.begin(), discarded.end(), [&](pid_t pid) {
                return std::find(live.begin(), live.end(), pid) != live.end();
            });
            // Checked before the deadline, so even a wait of zero succeeds when the browsers are
            // already gone.
            if (!left) co_return Result<void, std::string>{};
            if (std::chrono::steady_clock::now() >= give_up)
                co_return Err{std::string("discarded browsers did not end in time")};
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }(wait));
}

}  // namespace corvane::tools::browser

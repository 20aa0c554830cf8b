#pragma once
// The page of one call in a headless browser, and what outlives calls: the
// process-wide limit on live browsers (CORVANE_MAX_BROWSERS, default 4) and
// the pool of idle ones, most recently returned first.
//
// A PageSession may be used from any runtime; its operations run on the
// browser thread. Ending it (however the call ends, also when the call is
// abandoned) closes the page connection and starts a background close of
// its page and browser context, after which the browser goes back to the
// pool; a browser that left a request unanswered is discarded instead.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::browser {

struct Browser;
struct PageState;

// The limit of a CORVANE_MAX_BROWSERS value (or of its absence): a decimal
// number with an optional "+", white space around it allowed; 4 for
// anything else and for 0.
std::uint64_t max_browsers(std::optional<std::string_view> value);
// The same for the variable as it reads now.
std::uint64_t max_browsers();

// The process-wide limit, sized by CORVANE_MAX_BROWSERS at its first use.
async::FairSemaphore& browser_limit();

// The idle browsers (browser thread only).
std::unique_ptr<Browser> pool_take();
void pool_put(std::unique_ptr<Browser> browser);
std::size_t pool_size();

class PageSession {
public:
    // An idle browser or a new one (waiting for a permit of the limit), with a
    // new browser context and blank page. Every DevTools request of the
    // session waits at most `reply_wait` for its reply (never less than the
    // least reply wait of runtime.hpp).
    static boost::asio::awaitable<Result<PageSession, std::string>> open(
        std::chrono::milliseconds reply_wait = std::chrono::milliseconds(0));

    PageSession(PageSession&&) noexcept;
    PageSession& operator=(PageSession&&) noexcept;
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;
    ~PageSession();

    // Navigates and waits (at most timeout_ms) until the document is
    // interactive or complete; a page still loading then is no failure.
    boost::asio::awaitable<Result<void, std::string>> go_to(std::string url, std::uint64_t timeout_ms);
    boost::asio::awaitable<Result<void, std::string>> wait_ms(std::uint64_t ms);
    boost::asio::awaitable<Result<void, std::string>> wait_for_selector(std::string selector, std::uint64_t timeout_ms);
    boost::asio::awaitable<Result<void, std::string>> click(std::string selector);
    // Puts text into an input or text area, or picks a select's option by value or label.
    boost::asio::awaitable<Result<void, std::string>> fill(std::string selector, std::string text);
    boost::asio::awaitable<Result<void, std::string>> check(std::string selector, bool checked);
    // The bytes of a PNG screenshot, of the page printed to PDF.
    boost::asio::awaitable<Result<std::string, std::string>> screenshot();
    boost::asio::awaitable<Result<std::string, std::string>> pdf();
    // The visible text of the body; empty without one.
    boost::asio::awaitable<Result<std::string, std::string>> page_text();
    // The value of a JavaScript expression (promises awaited).
    boost::asio::awaitable<Result<Json, std::string>> evaluate(std::string expression);
    // From now on every connection of the page's browser context (its
    // navigations and their redirects, frames, workers, popups, WebSockets)
    // reaches only an address the policy admits (corvane/http/address_guard.hpp),
    // checked by the gate that makes it (gate.hpp); the ones made before are
    // cut. A refused navigation leaves its refusal for the goto that caused it.
    boost::asio::awaitable<Result<void, std::string>> guard_requests(corvane::http::AddressPolicy policy);
    bool guards_requests() const { return guarded_; }
    // Until guard_requests, the page's context also reaches the host and
    // port of `url` (an http or https page whose address the operator's tool
    // file fixes) wherever they resolve; every other connection, that page's
    // redirects elsewhere and what it loads from elsewhere included, passes
    // the tools' address rules (corvane/kernel/tool_reach.hpp) from the
    // session's start.
    boost::asio::awaitable<Result<void, std::string>> admit_operators_page(std::string url);

    const std::string& target_id() const;
    const std::string& browser_context_id() const;
    // The browser's process id.
    pid_t browser_pid() const;

private:
    explicit PageSession(std::shared_ptr<PageState> state);
    std::shared_ptr<PageState> state_;
    bool guarded_ = false;
};

// The bytes of a protocol result's Base64 `data` member.
Result<std::string, std::string> decode_cdp_data(const Json& result);

// The JavaScript sources of the page actions (S and T written as JSON string literals).
std::string click_source(std::string_view selector);
std::string fill_source(std::string_view selector, std::string_view text);
std::string check_source(std::string_view selector, bool checked);

// Page sessions in use or still closing in the background.
std::size_t sessions_open();

// Discards every idle browser and waits (up to `wait`) until every discarded
// browser has ended and its profile folder is gone. Browsers in use stay.
boost::asio::awaitable<Result<void, std::string>> close_idle_browsers(
    std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace corvane::tools::browser

#pragma once
// What a PageSession holds, used on the browser thread only.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "corvane_tools/browser/cdp.hpp"
#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/launch.hpp"

namespace corvane::tools::browser {

// The page states alive now (sessions in use or still closing).
std::atomic<std::size_t>& page_states_alive();

struct PageState {
    PageState(std::unique_ptr<Browser> browser_, CdpConnection page_, Target target_, std::shared_ptr<Gate> gate_)
        : browser(std::move(browser_)),
          page(std::move(page_)),
          target(std::move(target_)),
          gate(std::move(gate_)),
          pid(browser->pid) {
        ++page_states_alive();
    }
    ~PageState() { --page_states_alive(); }
    PageState(const PageState&) = delete;
    PageState& operator=(const PageState&) = delete;

    std::unique_ptr<Browser> browser;  // handed to the background close at the end
    CdpConnection page;
    Target target;
    std::shared_ptr<Gate> gate;  // every connection of the page's browser context
    pid_t pid = 0;
};

// The page actions, each one exchange (or one polling loop) on the page connection.
namespace page_actions {
boost::asio::awaitable<Result<void, std::string>> go_to(std::shared_ptr<PageState> state, std::string url,
                                                        std::uint64_t timeout_ms);
boost::asio::awaitable<Result<void, std::string>> wait_for_selector(std::shared_ptr<PageState> state,
                                                                    std::string selector, std::uint64_t timeout_ms);
boost::asio::awaitable<Result<void, std::string>> click(std::shared_ptr<PageState> state, std::string selector);
boost::asio::awaitable<Result<void, std::string>> fill(std::shared_ptr<PageState> state, std::string selector,
                                                       std::string text);
boost::asio::awaitable<Result<void, std::string>> check(std::shared_ptr<PageState> state, std::string selector,
                                                        bool checked);
boost::asio::awaitable<Result<std::string, std::string>> capture(std::shared_ptr<PageState> state, std::string method,
                                                                 Json params);
boost::asio::awaitable<Result<std::string, std::string>> page_text(std::shared_ptr<PageState> state);
boost::asio::awaitable<Result<Json, std::string>> evaluate(std::shared_ptr<PageState> state, std::string expression);
// From now on the page's gate lets connections reach only what the policy admits.
boost::asio::awaitable<Result<void, std::string>> guard_requests(std::shared_ptr<PageState> state,
                                                                 corvane::http::AddressPolicy policy);
// The page's gate lets connections reach the host and port of `url` (an
// http or https page of the operator's) wherever they resolve, until guarded.
boost::asio::awaitable<Result<void, std::string>> admit_operators_page(std::shared_ptr<PageState> state,
                                                                       std::string url);
}  // namespace page_actions

}  // namespace corvane::tools::browser

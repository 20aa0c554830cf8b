#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "browser/page_state.hpp"
#include "corvane/http/web_url.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/browser/session.hpp"

namespace corvane::tools::browser {

namespace asio = boost::asio;

namespace {

std::string literal(std::string_view text) { return to_json_text(Json(text)); }

// Milliseconds since `start` on the monotonic clock.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

asio::awaitable<void> sleep_ms(std::uint64_t ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
}

// The page script's answer: "ok", or the step's failure with the answer.
Result<void, std::string> answer(const Json& value, const std::string& prefix, bool string_unquoted) {
    if (value.is_string() && value.get<std::string>() == "ok") return {};
    if (string_unquoted && value.is_string()) return Err{prefix + value.get<std::string>()};
    return Err{prefix + to_json_text(value)};
}

// The page's main frame: the loader of its document and its address.
struct MainFrame {
    std::string loader;
    std::string url;
};

asio::awaitable<std::optional<MainFrame>> main_frame(const std::shared_ptr<PageState>& state) {
    const Json::json_pointer loader_at("/frameTree/frame/loaderId"), url_at("/frameTree/frame/url");
    auto tree = co_await cdp_call(state->page, "Page.getFrameTree", Json::object());
    if (!tree || !tree->is_object() || !tree->contains(loader_at) || !tree->contains(url_at)) co_return std::nullopt;
    if (!tree->at(loader_at).is_string() || !tree->at(url_at).is_string()) co_return std::nullopt;
    co_return MainFrame{tree->at(loader_at).get<std::string>(), tree->at(url_at).get<std::string>()};
}

// The address of the document a navigation committed (where its redirects
// led): the page's first document after the one shown before it
// (`before`). Page.navigate may answer before then, while the old document
// is still shown; nothing when none comes within `timeout_ms` of `start`.
asio::awaitable<std::optional<std::string>> committed_url(const std::shared_ptr<PageState>& state,
                                                          const std::string& before,
                                                          std::chrono::steady_clock::time_point start,
                                                          std::uint64_t timeout_ms) {
    for (;;) {
        auto frame = co_await main_frame(state);
        if (!frame) co_return std::nullopt;
        if (frame->loader != before) co_return frame->url;
        if (elapsed_ms(start) >= timeout_ms || state->page.timed_out()) co_return std::nullopt;
        co_await sleep_ms(20);
    }
}

// Why the gate refused the navigation to `asked` that Page.navigate
// answered with `navigated`, when it did: refusals after the first
// `refused_before` ones (of those the gate still keeps). `before` is the
// main frame before the navigation, which began at `start`.
asio::awaitable<std::optional<std::string>> navigation_refusal(const std::shared_ptr<PageState>& state,
                                                               const Json& navigated, std::uint64_t refused_before,
                                                               const std::optional<MainFrame>& before,
                                                               const std::string& asked,
                                                               std::chrono::steady_clock::time_point start,
                                                               std::uint64_t timeout_ms) {
    // A navigation that failed (a tunnel refused) commits no document of its own.
    if (navigated.is_object() && navigated.contains("errorText")) {
        const auto& refusals = state->gate->refusals();
        if (state->gate->refusal_count() == refused_before || refusals.empty()) co_return std::nullopt;
        co_return refusals.back().reason;
    }
    // A plain request refused, or a redirect of it: the refusal is the
    // document at the refused address, once the page has it. A navigation
    // within the document has no loader of its own and waits for nothing.
    std::optional<std::string> at;
    if (before && navigated.is_object() && navigated.contains("loaderId"))
        at = co_await committed_url(state, before->loader, start, timeout_ms);
    const std::uint64_t since = state->gate->refusal_count() - refused_before;
    const auto& refusals = state->gate->refusals();
    const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(since, refusals.size()));
    for (std::size_t i = refusals.size(); i > refusals.size() - fresh; --i)
        if (refusals[i - 1].target == asked || (at && refusals[i - 1].target == *at)) co_return refusals[i - 1].reason;
    co_return std::nullopt;
}

}  // namespace

std::string click_source(std::string_view selector) {
    return "(function(){var el=document.querySelector(" + literal(selector) +
           "); if(!el) return 'not found'; el.click(); return 'ok';})()";
}

std::string fill_source(std::string_view selector, std::string_view text) {
    const std::string t = literal(text);
    std::string out = "(function(){var el=document.querySelector(";
    out += literal(selector);
    out += "); if(!el) return 'not found'; var tag=el.tagName.toLowerCase(); if(tag==='select'){var v=";
    out += t;
    out += "; var o=Array.from(el.options); var m=o.find(function(x){return x.value===v;})||o.find(function(x){return "
           "(x.text||x.textContent).trim()===v;}); if(!m) return 'no option'; el.value=m.value; } else{var "
           "p=Object.getPrototypeOf(el); var d=Object.getOwnPropertyDescriptor(p,'value'); if(d&&d.set){d.set.call(el,";
    out += t;
    out += ");}else{el.value=";
    out += t;
    out += ";}} el.dispatchEvent(new Event('input',{bubbles:true})); el.dispatchEvent(new "
           "Event('change',{bubbles:true})); return 'ok';})()";
    return out;
}

std::string check_source(std::string_view selector, bool checked) {
    return "(function(){var el=document.querySelector(" + literal(selector) + "); if(!el) return 'not found'; el.checked=" +
           (checked ? "true" : "false") +
           "; el.dispatchEvent(new Event('change',{bubbles:true})); el.dispatchEvent(new "
           "Event('input',{bubbles:true})); return 'ok';})()";
}

Result<std::string, std::string> decode_cdp_data(const Json& result) {
    if (!result.is_object() || !result.contains("data") || !result["data"].is_string())
        return Err{std::string("no data in CDP result")};
    auto bytes = util::base64_decode(result["data"].get<std::string>());
    if (!bytes) return Err{"decode base64: " + bytes.error()};
    return std::move(*bytes);
}

namespace page_actions {

asio::awaitable<Result<void, std::string>> go_to(std::shared_ptr<PageState> state, std::string url,
                                                 std::uint64_t timeout_ms) {
    Json params = Json::object();
    params["url"] = url;
    // The step's time runs from here: for its document to come, then to be ready.
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t refused_before = state->gate->refusal_count();
    const auto before = co_await main_frame(state);
    auto navigated = co_await cdp_call(state->page, "Page.navigate", std::move(params));
    if (!navigated) co_return Err{navigated.error()};
    // The page's own request (or a redirect of it) refused by the gate: a
    // tunnel's refusal fails the navigation, a plain request's leaves the
    // refusal as the document at the refused address.
    if (auto refused = co_await navigation_refusal(state, *navigated, refused_before, before, url, start, timeout_ms))
        co_return Err{"goto " + url + ": " + *refused};
    // Evaluation errors (the old document going away, say) are not reported.
    while (elapsed_ms(start) < timeout_ms) {
        auto ready = co_await evaluate(state->page, "document.readyState");
        if (ready && (*ready == "complete" || *ready == "interactive")) co_return Result<void, std::string>{};
        if (state->page.timed_out()) co_return Err{ready.error()};
        co_await sleep_ms(100);
    }
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<void, std::string>> wait_for_selector(std::shared_ptr<PageState> state, std::string selector,
                                                             std::uint64_t timeout_ms) {
    const std::string expression = "Boolean(document.querySelector(" + literal(selector) + "))";
    const auto start = std::chrono::steady_clock::now();
    while (elapsed_ms(start) < timeout_ms) {
        auto found = co_await evaluate(state->page, expression);
        if (found && *found == true) co_return Result<void, std::string>{};
        if (state->page.timed_out()) co_return Err{found.error()};
        co_await sleep_ms(100);
    }
    co_return Err{"selector '" + selector + "' did not appear within " + std::to_string(timeout_ms) + "ms"};
}

asio::awaitable<Result<void, std::string>> click(std::shared_ptr<PageState> state, std::string selector) {
    auto value = co_await evaluate(state->page, click_source(selector));
    if (!value) co_return Err{value.error()};
    co_return answer(*value, "click '" + selector + "': ", false);
}

asio::awaitable<Result<void, std::string>> fill(std::shared_ptr<PageState> state, std::string selector,
                                                std::string text) {
    auto value = co_await evaluate(state->page, fill_source(selector, text));
    if (!value) co_return Err{value.error()};
    co_return answer(*value, "fill '" + selector + "': ", true);
}

asio::awaitable<Result<void, std::string>> check(std::shared_ptr<PageState> state, std::string selector,
                                                 bool checked) {
    auto value = co_await evaluate(state->page, check_source(selector, checked));
    if (!value) co_return Err{value.error()};
    co_return answer(*value, "check '" + selector + "': ", false);
}

asio::awaitable<Result<std::string, std::string>> capture(std::shared_ptr<PageState> state, std::string method,
                                                          Json params) {
    auto result = co_await cdp_call(state->page, method, std::move(params));
    if (!result) co_return Err{result.error()};
    co_return decode_cdp_data(*result);
}

asio::awaitable<Result<std::string, std::string>> page_text(std::shared_ptr<PageState> state) {
    auto value = co_await evaluate(state->page, "document.body ? document.body.innerText : ''");
    if (!value) co_return Err{value.error()};
    co_return value->is_string() ? value->get<std::string>() : std::string();
}

asio::awaitable<Result<Json, std::string>> evaluate(std::shared_ptr<PageState> state, std::string expression) {
    co_return co_await browser::evaluate(state->page, expression);
}

asio::awaitable<Result<void, std::string>> guard_requests(std::shared_ptr<PageState> state,
                                                          corvane::http::AddressPolicy policy) {
    state->gate->guard(std::move(policy));
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<void, std::string>> admit_operators_page(std::shared_ptr<PageState> state, std::string url) {
    auto parsed = corvane::http::check_web_url(url);
    if (parsed) state->gate->admit_operators_page(std::string(parsed->encoded_host()), corvane::http::effective_port(*parsed));
    co_return Result<void, std::string>{};
}

}  // namespace page_actions

}  // namespace corvane::tools::browser

// GET /proxy and GET /proxy/content.
#include "brenlow/server/query_params.hpp"
#include "corvane/util/text.hpp"
#include "detail.hpp"

namespace brenlow::proxy {
namespace {

using boost::asio::awaitable;
using listener::HttpResponse;
namespace http = listener::http;

// Whatever a fetched page holds, the browser must not run it as this
// server's origin nor guess another type for it.
HttpResponse secured(HttpResponse response) {
    response.headers.set("Content-Security-Policy", "sandbox");
    response.headers.set("X-Content-Type-Options", "nosniff");
    return response;
}

HttpResponse answer(unsigned status, std::string content_type, std::string body) {
    HttpResponse res;
    res.status = static_cast<http::status>(status);
    res.headers.set(http::field::content_type, content_type);
    res.body = std::move(body);
    return secured(std::move(res));
}

HttpResponse failure_answer(const Failure& failure) {
    return answer(failure.status, "text/plain; charset=utf-8", failure.message);
}

bool is_html(std::string_view content_type) {
    std::string lowered(content_type);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered.find("text/html") != std::string::npos;
}

FetchOptions fetch_options(const proxy::Services& state) {
    FetchOptions options;
    options.max_body_bytes = state.proxy_max_body_bytes;
    if (state.proxy_test_addresses) options.addresses = *state.proxy_test_addresses;
    return options;
}

// Steps shared by both routes: the address from the query, checked and fetched.
struct Fetched {
    std::string requested;    // the trimmed `url` parameter
    boost::urls::url parsed;  // its checked form
    Response response;
};

awaitable<corvane::Result<Fetched, HttpResponse>> fetch_requested(const proxy::Services& services, server::RequestContext& ctx) {
    auto raw = server::read_required_query_field(ctx, "url");
    if (!raw) co_return corvane::Err{secured(std::move(raw.error()))};
    std::string requested(corvane::util::trim_unicode(*raw));
    if (requested.empty()) co_return corvane::Err{failure_answer(Failure{400, "Missing `url` parameter"})};
    const auto& allow_hosts = services.proxy_allow_hosts;
    auto url = check_url(requested, allow_hosts);
    if (!url) co_return corvane::Err{failure_answer(url.error())};
    const FetchOptions options = fetch_options(services);
    auto response = co_await fetch_checked(*url, allow_hosts, options);
    if (!response) co_return corvane::Err{failure_answer(response.error())};
    co_return Fetched{std::move(requested), std::move(*url), std::move(*response)};
}

// The redirect target for a page that may be framed: the address as the
// browser gave it, or its parsed form when a header value cannot carry it.
std::string location_for(const Fetched& fetched) {
    if (server::is_visible_ascii(fetched.requested)) return fetched.requested;
    return std::string(fetched.parsed.buffer());
}

}  // namespace

awaitable<HttpResponse> proxy_page(std::shared_ptr<const proxy::Services> services, server::RequestContext& ctx) {
    auto fetched = co_await fetch_requested(*services, ctx);
    if (!fetched) co_return std::move(fetched.error());
    if (!blocks_framing(fetched->response.headers)) {
        HttpResponse res;
        res.status = http::status::found;
        res.headers.set(http::field::location, location_for(*fetched));
        co_return secured(std::move(res));
    }
    auto page = co_await read_page(std::move(fetched->response));
    if (!page) co_return failure_answer(page.error());
    if (!is_html(page->content_type)) co_return answer(200, page->content_type, std::move(page->body));
    std::string html = inject_base(sanitize_html(page->body), page->url);
    co_return answer(200, "text/html; charset=utf-8", std::move(html));
}

awaitable<HttpResponse> proxy_content(std::shared_ptr<const proxy::Services> services, server::RequestContext& ctx) {
    auto fetched = co_await fetch_requested(*services, ctx);
    if (!fetched) co_return std::move(fetched.error());
    auto page = co_await read_page(std::move(fetched->response));
    if (!page) co_return failure_answer(page.error());
    if (!is_html(page->content_type)) co_return answer(200, page->content_type, std::move(page->body));
    std::string content = extract_body(sanitize_html(page->body));
    co_return answer(200, "text/html; charset=utf-8", std::move(content));
}

}  // namespace brenlow::proxy

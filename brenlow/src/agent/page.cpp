// GET /agents/:name: the operator's page of one agent template. The page
// reads the name from its own address; its data come from the admin routes.
#include "brenlow/agent/agent.hpp"
#include "brenlow/pages/ui.hpp"
#include "brenlow/pages/web_assets.hpp"

namespace brenlow::agent {

boost::asio::awaitable<listener::HttpResponse> agent_page(server::RequestContext&) {
    listener::HttpResponse res;
    const auto text = pages::find("pages/agent.html");
    if (!text) {
        res.status = listener::http::status::not_found;
        res.headers.set(listener::http::field::content_type, "text/plain; charset=utf-8");
        res.body = "not found";
        co_return res;
    }
    res.headers.set(listener::http::field::content_type, "text/html; charset=utf-8");
    res.body = std::string(*text);
    pages::add_page_headers(res.headers, pages::Framing::own_pages);
    co_return res;
}

}  // namespace brenlow::agent

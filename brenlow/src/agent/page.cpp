// GET /agents/:name: the operator's page of one agent template. The page
// reads the name from its own address; its data come from the admin routes.
#include "brenlow/agent/agent.hpp"
#include "brenlow/pages/web_assets.hpp"

namespace brenlow::server_agent {

boost::asio::awaitable<server::HttpResponse> agent_page(server::RequestContext&) {
    server::HttpResponse res;
    const auto text = web_assets::find("pages/agent.html");
    if (!text) {
        res.status = server::http::status::not_found;
        res.headers.set(server::http::field::content_type, "text/plain; charset=utf-8");
        res.body = "not found";
        co_return res;
    }
    res.headers.set(server::http::field::content_type, "text/html; charset=utf-8");
    res.body = std::string(*text);
    co_return res;
}

}  // namespace brenlow::server_agent

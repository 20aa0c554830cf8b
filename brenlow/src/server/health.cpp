#include "brenlow/startup/build_info.hpp"
#include "brenlow/server/http_server.hpp"
#include "corvane/platform/env.hpp"

namespace brenlow::server {

boost::asio::awaitable<corvane::Json> health(const ServeRequest& request) {
    std::vector<std::string> templates = co_await request.kernel->list_templates();
    std::string bound = corvane::platform::get_env("CORVANE_BIND").value_or(std::string(kDefaultBind));
    // Keys in ascending order.
    corvane::Json body = corvane::Json::object();
    body["bound_addr"] = bound;
    body["build"] = std::string(build_id());
    if (request.config_source) {
        auto guard = co_await request.config_source->read();
        body["config"] = guard->to_json();
    }
    body["ok"] = true;
    body["templates"] = templates;
    body["templates_count"] = templates.size();
    body["version"] = std::string(kVersion);
    co_return body;
}

}  // namespace brenlow::server

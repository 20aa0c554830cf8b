// GET /v1/templates: the agent templates in the kernel's order, optionally
// only the one named by `model`, paged. Public: a caller without admin
// credentials sees every template, as the widget lists them; an operator
// limited to templates sees its own.
#include "brenlow/identity/auth.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/sessions/agents.hpp"
#include "brenlow/sessions/bodies.hpp"
#include "corvane/kernel/template_shelf.hpp"

namespace brenlow::sessions {

using listener::HttpResponse;

boost::asio::awaitable<HttpResponse> list_templates(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    if (!query) co_return query.error();
    std::optional<std::string> wanted;
    if (auto it = query->find("model"); it != query->end()) wanted = it->second;
    const auto page = server::read_page_query(*query, kDefaultTemplateLimit);

    const auto principal = identity::resolve_principal(*services, ctx.request);
    std::vector<TemplateInfo> rows;
    std::vector<std::string> names = co_await services->templates->names();
    for (const auto& name : names) {
        if (wanted && name != *wanted) continue;
        if (principal && !server::permits_template(*principal, name)) continue;
        // A template that a reload removed since the names were read is left out.
        std::optional<corvane::AgentConfig> config = co_await services->templates->get(name);
        if (!config) continue;
        rows.push_back({name, config->welcome, config->tools, config->hooks, config->model});
    }

    TemplateList list;
    list.total = rows.size();
    if (page.offset < rows.size()) {
        auto first = rows.begin() + static_cast<std::ptrdiff_t>(page.offset);
        auto count = std::min<std::uint64_t>(page.limit, rows.size() - page.offset);
        list.templates.assign(std::make_move_iterator(first),
                              std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
    }
    co_return server::json_response(listener::http::status::ok, list);
}

}  // namespace brenlow::sessions

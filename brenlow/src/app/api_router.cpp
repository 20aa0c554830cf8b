#include "brenlow/app/api_router.hpp"

#include <cstdlib>

#include "brenlow/access_log/layer.hpp"
#include "brenlow/admin/backup.hpp"
#include "brenlow/admin/budgets.hpp"
#include "brenlow/admin/cron.hpp"
#include "brenlow/admin/dashboard.hpp"
#include "brenlow/admin/feedback.hpp"
#include "brenlow/admin/memory.hpp"
#include "brenlow/admin/users.hpp"
#include "brenlow/admin/workflows.hpp"
#include "brenlow/agent/agent.hpp"
#include "brenlow/app/area_services.hpp"
#include "brenlow/app/http_server.hpp"
#include "brenlow/app/metrics.hpp"
#include "brenlow/bench/endpoints.hpp"
#include "brenlow/chat/chat.hpp"
#include "brenlow/chat/continuations_api.hpp"
#include "brenlow/distrib/distrib.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/login_routes.hpp"
#include "brenlow/identity/same_origin.hpp"
#include "brenlow/inbound/inbound.hpp"
#include "brenlow/listener/settings.hpp"
#include "brenlow/pages/ui.hpp"
#include "brenlow/plugin/routes.hpp"
#include "brenlow/proxy/proxy.hpp"
#include "brenlow/routes/dispatch.hpp"
#include "brenlow/sessions/agents.hpp"
#include "brenlow/sessions/models.hpp"
#include "brenlow/sessions/sessions.hpp"
#include "brenlow/site/endpoints.hpp"

namespace brenlow::app {

using boost::asio::awaitable;
using listener::HttpResponse;
using server::RequestContext;
using server::RouteHandler;
using server::RouteOptions;
using server::Router;
using server::with_services;
namespace http = server::http;
using http::verb;

namespace {

RouteHandler redirect(std::string location) {
    return [location](RequestContext&) -> awaitable<HttpResponse> {
        HttpResponse res;
        res.status = http::status::permanent_redirect;
        res.headers.set(http::field::location, location);
        co_return res;
    };
}

// GET /health: the server's own figures.
struct HealthServices {
    std::shared_ptr<corvane::Kernel> kernel;
    config::SharedSourceInfo config_source;
};

awaitable<HttpResponse> health_route(std::shared_ptr<const HealthServices> services, RequestContext&) {
    co_return server::json_text_response(http::status::ok, co_await health(*services->kernel, services->config_source));
}

// GET /metrics, for a scraper on this machine or an administrator.
RouteHandler metrics_handler(const AppState& state, std::shared_ptr<const identity::Access> access) {
    auto services = std::make_shared<const MetricsServices>(MetricsServices{
        state.kernel, state.event_db, state.message_store, state.access_log ? state.access_log->writer : nullptr,
        state.listener, corvane::config::kServerLogging.of(state.config)});
    RouteHandler route = with_services(std::move(services), metrics_route);
    return [access = std::move(access), route = std::move(route)](RequestContext& ctx) {
        return identity::require_admin_or_loopback(access, ctx, route);
    };
}

// A layer given the services of its area.
template <class Services>
Router::Layer layer_with(std::shared_ptr<const Services> services,
                         awaitable<HttpResponse> (*layer)(std::shared_ptr<const Services>, RequestContext&,
                                                          const RouteHandler&)) {
    return [services = std::move(services), layer](RequestContext& ctx, const RouteHandler& next) {
        return layer(services, ctx, next);
    };
}

}  // namespace

std::shared_ptr<const Router> build_router(std::shared_ptr<const AppState> state) {
    auto router = std::make_shared<Router>();
    router->set_trusted_proxies(listener::TrustedProxies(listener::kServerListener.of(state->config).trusted_proxies));
    const auto admin_area = services_of<admin::Services>(*state);
    const auto agent_area = services_of<agent::Services>(*state);
    const auto bench_area = services_of<bench::Services>(*state);
    const auto chat_area = services_of<chat::Services>(*state);
    const auto identity_area = services_of<identity::Services>(*state);
    const auto access = services_of<identity::Access>(*state);
    const auto inbound_area = services_of<inbound::Services>(*state);
    const auto pages_area = services_of<pages::Services>(*state);
    const auto proxy_area = services_of<proxy::Services>(*state);
    const auto sessions_area = services_of<sessions::Services>(*state);
    const auto site_area = services_of<site::Services>(*state);
    const auto health_area = std::make_shared<const HealthServices>(HealthServices{state->kernel, state->config_source});
    auto admin_route = [&](server::ServedHandler<admin::Services> h) { return with_services(admin_area, h); };
    auto sessions_route = [&](server::ServedHandler<sessions::Services> h) { return with_services(sessions_area, h); };
    auto bench_route = [&](server::ServedHandler<bench::Services> h) { return with_services(bench_area, h); };
    auto site_route = [&](server::ServedHandler<site::Services> h) { return with_services(site_area, h); };
    const RouteOptions admin_only{true};
    struct Row {
        verb method;
        const char* path;
        RouteHandler handler;
    };
    // The admin half, every route behind the admin check.
    const std::vector<Row> admin_routes = {
        {verb::get, "/v1/agents", sessions_route(sessions::list_agents)},
        {verb::post, "/v1/agents", sessions_route(sessions::create_agent)},
        // One path: DELETE takes a process id, GET a template name.
        {verb::delete_, "/v1/agents/:pid", sessions_route(sessions::kill_agent)},
        {verb::get, "/v1/agents/:pid", with_services(agent_area, agent::get_agent)},
        {verb::post, "/v1/agents/:name/bench/run", bench_route(bench::start_bench_run)},
        {verb::get, "/v1/agents/:name/bench/runs", bench_route(bench::list_bench_runs)},
        {verb::get, "/v1/agents/:name/bench/runs/:run_id", bench_route(bench::get_bench_run)},
        {verb::get, "/v1/budgets", admin_route(admin::list_budgets)},
        {verb::get, "/v1/cron", admin_route(admin::list_cron)},
        {verb::post, "/v1/cron", admin_route(admin::create_cron)},
        {verb::delete_, "/v1/cron/:name", admin_route(admin::delete_cron)},
        {verb::post, "/v1/cron/:name/run", admin_route(admin::run_cron_now)},
        {verb::get, "/v1/workflows", admin_route(admin::list_workflows)},
        {verb::post, "/v1/workflows/:name/run", admin_route(admin::run_workflow)},
        {verb::get, "/v1/workflows/runs/:id", admin_route(admin::get_run)},
        {verb::get, "/v1/workflows/runs/:id/events", admin_route(admin::get_run_events)},
        {verb::get, "/v1/dashboard", admin_route(admin::dashboard)},
        {verb::get, "/v1/me", identity::me},
        {verb::get, "/v1/sessions", sessions_route(sessions::list_sessions)},
        {verb::get, "/v1/sessions/:session_id", sessions_route(sessions::get_session)},
        {verb::delete_, "/v1/sessions/:session_id", sessions_route(sessions::delete_session)},
        {verb::get, "/v1/feedback/stats", admin_route(admin::feedback_stats)},
        {verb::get, "/v1/users", admin_route(admin::list_users)},
        {verb::post, "/v1/users/link", admin_route(admin::link_users)},
        {verb::post, "/v1/users/:id/unlink", admin_route(admin::unlink_user)},
        {verb::get, "/v1/memory/:scope", admin_route(admin::get_memory)},
        {verb::post, "/v1/backup", admin_route(admin::take_backup)},
    };
    for (const auto& r : admin_routes) router->add(r.method, r.path, r.handler, admin_only);

    // The built-in pages and assets, each by its path.
    const auto ui_routes = pages::static_asset_handlers();
    auto ui = [&ui_routes](std::string_view path) -> RouteHandler {
        for (const auto& r : ui_routes)
            if (r.path == path) return r.handler;
        std::abort();  // every path named below is in the asset table
    };
    // The site's page handlers share their names with the page renderers.
    using SiteHandler = server::ServedHandler<site::Services>;
    const RouteHandler site_index = site_route(static_cast<SiteHandler>(site::render_index));
    const RouteHandler site_page = site_route(static_cast<SiteHandler>(site::render_doc_page));
    const std::vector<Row> public_routes = {
        {verb::get, "/", site_index},
        {verb::get, "/index.html", site_index},
        {verb::get, "/sessions", ui("/sessions")},
        {verb::get, "/budgets", ui("/budgets")},
        {verb::get, "/cron", ui("/cron")},
        {verb::get, "/workflows", ui("/workflows")},
        {verb::get, "/dashboard", ui("/dashboard")},
        {verb::get, "/agents/:name", agent::agent_page},
        {verb::get, "/widget", with_services(pages_area, pages::serve_widget)},
        {verb::get, "/widget.js", ui("/widget.js")},
        {verb::get, "/dist/widget.js", ui("/dist/widget.js")},
        {verb::get, "/dist/widget.css", ui("/dist/widget.css")},
        {verb::get, "/dist/table.js", ui("/dist/table.js")},
        {verb::get, "/dist/table.css", ui("/dist/table.css")},
        {verb::get, "/dist/tree.js", ui("/dist/tree.js")},
        {verb::get, "/dist/tree.css", ui("/dist/tree.css")},
        {verb::get, "/dist/datasource.js", ui("/dist/datasource.js")},
        {verb::get, "/dist/markdown.js", ui("/dist/markdown.js")},
        {verb::get, "/dist/popup.js", ui("/dist/popup.js")},
        {verb::get, "/dist/popup.css", ui("/dist/popup.css")},
        {verb::get, "/dist/chart.js", ui("/dist/chart.js")},
        {verb::get, "/dist/vendor/highlight.min.js", ui("/dist/vendor/highlight.min.js")},
        {verb::get, "/dist/vendor/highlight-dark.min.css", ui("/dist/vendor/highlight-dark.min.css")},
        {verb::get, "/dist/console.js", ui("/dist/console.js")},
        {verb::get, "/dist/console.css", ui("/dist/console.css")},
        {verb::get, "/dist/pages/widget_frame.js", ui("/dist/pages/widget_frame.js")},
        {verb::get, "/dist/pages/dashboard.js", ui("/dist/pages/dashboard.js")},
        {verb::get, "/dist/pages/sessions.js", ui("/dist/pages/sessions.js")},
        {verb::get, "/dist/pages/budgets.js", ui("/dist/pages/budgets.js")},
        {verb::get, "/dist/pages/cron.js", ui("/dist/pages/cron.js")},
        {verb::get, "/dist/pages/workflows.js", ui("/dist/pages/workflows.js")},
        {verb::get, "/dist/pages/agent.js", ui("/dist/pages/agent.js")},
        {verb::get, "/dist/pages/demo.js", ui("/dist/pages/demo.js")},
        {verb::get, "/dist/pages/demo_overlay.js", ui("/dist/pages/demo_overlay.js")},
        {verb::get, "/dist/pages/login.js", ui("/dist/pages/login.js")},
        {verb::get, "/distrib/corvane-distrib-linux.zip", distrib::linux_zip},
        {verb::get, "/distrib/corvane-distrib-linux.zip.sha256", distrib::linux_zip_sha256},
        {verb::get, "/distrib/corvane-distrib-windows.zip", distrib::windows_zip},
        {verb::get, "/distrib/corvane-distrib-windows.zip.sha256", distrib::windows_zip_sha256},
        {verb::get, "/distrib/corvane-android.apk", distrib::android_apk},
        {verb::get, "/distrib/corvane-android.apk.sha256", distrib::android_apk_sha256},
        {verb::get, "/demo", ui("/demo")},
        {verb::get, "/demo/brassmoor", redirect("/demo/overlay")},
        {verb::get, "/demo/overlay", pages::demo_overlay},
        {verb::get, "/proxy", with_services(proxy_area, proxy::proxy_page)},
        {verb::get, "/proxy/content", with_services(proxy_area, proxy::proxy_content)},
        {verb::get, "/site", redirect("/site/")},
        {verb::get, "/site/", site_index},
        {verb::get, "/site/index.html", site_index},
        {verb::get, "/site/style.css", site_route(site::serve_style)},
        {verb::get, "/site/favicon.svg", site::serve_favicon},
        {verb::get, "/site/:page", site_page},
        {verb::get, "/robots.txt", site_route(site::serve_robots)},
        {verb::get, "/sitemap.xml", site_route(site::serve_sitemap)},
        {verb::get, "/favicon.ico", site::serve_favicon},
        {verb::get, "/:page", site_page},
        {verb::get, "/health", with_services(health_area, health_route)},
        {verb::get, "/metrics", metrics_handler(*state, access)},
        {verb::get, "/v1/models", sessions_route(sessions::list_models)},
        {verb::get, "/v1/templates", sessions_route(sessions::list_templates)},
        {verb::get, "/login", ui("/login")},
        {verb::post, "/login", with_services(access, identity::admin_login_route)},
        {verb::post, "/logout", with_services(access, identity::logout_route)},
        {verb::post, "/v1/sessions/:session_id", sessions_route(sessions::close_session_by_post)},
        {verb::post, "/v1/chat/completions", with_services(chat_area, chat::chat_completions_route)},
        {verb::post, "/v1/continuations", with_services(chat_area, chat::continuations)},
        {verb::post, "/v1/user-ticket", with_services(identity_area, identity::user_ticket)},
        {verb::post, "/v1/feedback", admin_route(admin::post_feedback)},
        {verb::post, "/v1/inbound/:template", with_services(inbound_area, inbound::post_inbound)},
        {verb::post, "/v1/workflows/:name/webhook", admin_route(admin::workflow_webhook)},
    };
    for (const auto& r : public_routes) router->add(r.method, r.path, r.handler);

    // The plug-ins' routes, after every built-in one (which wins a clash).
    plugin::mount_plugin_routes(*router, corvane::plugin_host::PluginRegistry::instance().routes(),
                                       services_of<plugin::Services>(*state));

    router->set_admin_layer(layer_with(access, identity::require_admin));
    // The login cookie changes nothing from another origin's pages.
    router->set_guard_layer(layer_with(access, identity::refuse_foreign_cookie_use));
    // Every other path: the custom routes.
    router->set_fallback(with_services(services_of<routes::Services>(*state), routes::custom_route_fallback));
    router->set_outer_layer(layer_with(services_of<access_log::Services>(*state), access_log::access_log_layer));
    return router;
}

}  // namespace brenlow::app

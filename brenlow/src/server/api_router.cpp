#include "brenlow/server/api_router.hpp"

#include <cstdlib>
#include <set>

#include "brenlow/server/blocking.hpp"
#include "brenlow/server/http_server.hpp"
#include "brenlow/proxy/proxy.hpp"
#include "brenlow/routes/dispatch.hpp"
#include "brenlow/sessions/agents.hpp"
#include "brenlow/agent/agent.hpp"
#include "brenlow/bench/endpoints.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/admin/budgets.hpp"
#include "brenlow/admin/cron.hpp"
#include "brenlow/chat/continuations_api.hpp"
#include "brenlow/chat/chat.hpp"
#include "brenlow/admin/dashboard.hpp"
#include "brenlow/admin/feedback.hpp"
#include "brenlow/admin/memory.hpp"
#include "brenlow/admin/users.hpp"
#include "brenlow/admin/workflows.hpp"
#include "brenlow/inbound/inbound.hpp"
#include "brenlow/plugin/routes.hpp"
#include "brenlow/identity/login.hpp"
#include "brenlow/sessions/sessions.hpp"
#include "brenlow/pages/ui.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/distrib/distrib.hpp"
#include "brenlow/site/endpoints.hpp"
#include "corvane/api/response_bodies.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/kernel/services.hpp"
#include "corvane/kernel/user_registry.hpp"

namespace brenlow::server {

using boost::asio::awaitable;
using http::verb;

listener::HttpResponse to_response(const HandlerReply& reply) {
    listener::HttpResponse res;
    res.status = static_cast<http::status>(reply.status);
    if (!reply.content_type.empty()) res.headers.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res.headers.insert(name, value);
    res.body = reply.body;
    return res;
}

std::optional<std::string_view> content_type_of(const RequestContext& ctx) {
    return first_header(ctx.request.base(), "content-type");
}

corvane::api::ReceivedBody received_body(const RequestContext& ctx) {
    const auto& bytes = ctx.request.body();
    corvane::api::ReceivedBody received = corvane::api::ReceivedBody::complete(bytes);
    if (bytes.size() > corvane::api::kBodyLimit) received.outcome = corvane::api::ReceivedBody::Outcome::TooLarge;
    return received;
}

listener::HttpResponse rejection_response(const corvane::api::BodyRejection& rejection) {
    listener::HttpResponse res;
    res.status = static_cast<http::status>(rejection.status);
    res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body = rejection.message;
    return res;
}

corvane::Result<corvane::Json, listener::HttpResponse> read_json_value(const RequestContext& ctx) {
    auto read = corvane::api::read_json_value_body(content_type_of(ctx), received_body(ctx));
    if (!read) return corvane::Err{rejection_response(read.error())};
    return std::move(*read);
}

// Administrators get every live process by name and by id, then the
// templates. Everyone else gets only what a chat client addresses an agent
// by: the names of processes outside every session and process tree
// (spawned by name, or lazily from a template), then the templates; never a
// session's process ("name#session") nor an id.
awaitable<listener::HttpResponse> list_models(RequestContext& ctx) {
    const auto& kernel = *ctx.state->kernel;
    const bool admin = identity::caller_is_admin(*ctx.state, ctx.connection.peer.address(), ctx.request.base());
    const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                             corvane::platform::utc_now().time_since_epoch())
                             .count();
    corvane::api::ModelList list;
    std::set<std::string> seen;
    auto entry = [&](std::string id) {
        corvane::api::ModelInfo info;
        info.id = std::move(id);
        info.created = created;
        list.data.push_back(std::move(info));
    };
    for (const auto& pid : kernel.list_processes()) {
        auto found = kernel.with_process(pid, [](const corvane::Process& p) {
            return std::pair(p.name, p.parent.has_value());
        });
        if (!found) continue;
        const auto& [name, has_parent] = *found;
        if (!admin && (has_parent || name.find('#') != std::string::npos || kernel.session_for_pid(pid))) continue;
        if (seen.insert(name).second) entry(name);
        if (admin) entry(pid.short_str());
    }
    std::vector<std::string> templates = co_await ctx.state->kernel->list_templates();
    for (auto& name : templates)
        if (seen.insert(name).second) entry(name);
    co_return json_response(http::status::ok, list);
}

namespace {

RouteHandler redirect(std::string location) {
    return [location](RequestContext&) -> awaitable<listener::HttpResponse> {
        listener::HttpResponse res;
        res.status = http::status::permanent_redirect;
        res.headers.set(http::field::location, location);
        co_return res;
    };
}

awaitable<listener::HttpResponse> health_route(RequestContext& ctx) {
    ServeRequest view;
    view.kernel = ctx.state->kernel;
    view.config_source = ctx.state->config_source;
    corvane::Json body = co_await health(view);
    co_return json_response(http::status::ok, body);
}

awaitable<listener::HttpResponse> login_page(RequestContext&) { co_return to_response(identity::login_page()); }

// Wrong passwords are throttled per client address (the socket's peer: the
// forwarding headers are the client's to choose).
awaitable<listener::HttpResponse> admin_login(RequestContext& ctx) {
    auto& throttle = *ctx.state->login_throttle;
    const std::string address = ctx.connection.peer.address().to_string();
    if (auto wait = throttle.wait_for(address); wait > corvane::platform::MonoDuration::zero())
        co_return to_response(identity::login_throttled(wait));
    auto body = read_body<corvane::api::LoginRequest>(ctx);
    if (!body) co_return body.error();
    HandlerReply reply = identity::admin_login(*ctx.state->login_sessions, ctx.state->users, *body);
    if (reply.status == 200) throttle.succeeded(address);
    if (reply.status == 401) throttle.failed(address);
    co_return to_response(std::move(reply));
}

awaitable<listener::HttpResponse> logout(RequestContext& ctx) {
    co_return to_response(identity::logout(*ctx.state->login_sessions, ctx.request.base()));
}

awaitable<listener::HttpResponse> user_ticket(RequestContext& ctx) {
    auto body = read_json_value(ctx);
    if (!body) co_return body.error();
    auto registry = ctx.state->kernel->user_registry();
    identity::IdentityExists exists = [registry](const std::string& id) -> corvane::Result<bool> {
        if (!registry) return corvane::Err{std::string("no user registry")};
        return registry->identity_exists(id);
    };
    auto state = ctx.state;
    Headers headers = ctx.request.base();
    corvane::Json value = std::move(*body);
    auto issue = [state, headers, value, exists] {
        return identity::issue_user_ticket(state->web_user_secret, headers, value, exists);
    };
    HandlerReply reply = co_await run_blocking(std::move(issue));
    co_return to_response(reply);
}

// Records every request routed here or answered by the fallback.
awaitable<listener::HttpResponse> access_log_layer(RequestContext& ctx, const RouteHandler& next) {
    const auto& log = ctx.state->access_log;
    if (!log || !log->enabled()) co_return co_await next(ctx);
    std::string_view method(ctx.request.method_string().data(), ctx.request.method_string().size());
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    std::optional<boost::asio::ip::address> peer;
    if (ctx.connection.peer.port() != 0) peer = ctx.connection.peer.address();
    auto facts = access_log::request_facts(method, target, ctx.request.base(), peer, ctx.state->admin_tokens,
                                                  *ctx.state->login_sessions);
    listener::HttpResponse res = co_await next(ctx);
    auto entry = access_log::finish_entry(std::move(facts), static_cast<unsigned>(res.status), ctx.route_info);
    co_await log->record(std::move(entry));
    co_return res;
}

}  // namespace

std::shared_ptr<const Router> build_router() {
    auto router = std::make_shared<Router>();
    const RouteOptions admin{true};
    struct Row {
        verb method;
        const char* path;
        RouteHandler handler;
    };
    // The admin half, every route behind the admin check.
    const std::vector<Row> admin_routes = {
        {verb::get, "/v1/agents", sessions::list_agents},
        {verb::post, "/v1/agents", sessions::create_agent},
        // One path: DELETE takes a process id, GET a template name.
        {verb::delete_, "/v1/agents/:pid", sessions::kill_agent},
        {verb::get, "/v1/agents/:pid", agent::get_agent},
        {verb::post, "/v1/agents/:name/bench/run", bench::start_bench_run},
        {verb::get, "/v1/agents/:name/bench/runs", bench::list_bench_runs},
        {verb::get, "/v1/agents/:name/bench/runs/:run_id", bench::get_bench_run},
        {verb::get, "/v1/budgets", admin::list_budgets},
        {verb::get, "/v1/cron", admin::list_cron},
        {verb::post, "/v1/cron", admin::create_cron},
        {verb::delete_, "/v1/cron/:name", admin::delete_cron},
        {verb::post, "/v1/cron/:name/run", admin::run_cron_now},
        {verb::get, "/v1/workflows", admin::list_workflows},
        {verb::post, "/v1/workflows/:name/run", admin::run_workflow},
        {verb::get, "/v1/workflows/runs/:id", admin::get_run},
        {verb::get, "/v1/workflows/runs/:id/events", admin::get_run_events},
        {verb::get, "/v1/dashboard", admin::dashboard},
        {verb::get, "/v1/me", identity::me},
        {verb::get, "/v1/sessions", sessions::list_sessions},
        {verb::get, "/v1/sessions/:session_id", sessions::get_session},
        {verb::delete_, "/v1/sessions/:session_id", sessions::delete_session},
        {verb::get, "/v1/feedback/stats", admin::feedback_stats},
        {verb::get, "/v1/users", admin::list_users},
        {verb::post, "/v1/users/link", admin::link_users},
        {verb::post, "/v1/users/:id/unlink", admin::unlink_user},
        {verb::get, "/v1/memory/:scope", admin::get_memory},
    };
    for (const auto& r : admin_routes) router->add(r.method, r.path, r.handler, admin);

    // The built-in pages and assets, each by its path.
    const auto ui_routes = pages::static_asset_handlers();
    auto ui = [&ui_routes](std::string_view path) -> RouteHandler {
        for (const auto& r : ui_routes)
            if (r.path == path) return r.handler;
        std::abort();  // every path named below is in the asset table
    };
    // The site's page handlers share their names with the page renderers.
    using Handler = awaitable<listener::HttpResponse> (*)(RequestContext&);
    const RouteHandler site_index = static_cast<Handler>(site::render_index);
    const RouteHandler site_page = static_cast<Handler>(site::render_doc_page);
    const std::vector<Row> public_routes = {
        {verb::get, "/", site_index},
        {verb::get, "/index.html", site_index},
        {verb::get, "/sessions", ui("/sessions")},
        {verb::get, "/budgets", ui("/budgets")},
        {verb::get, "/cron", ui("/cron")},
        {verb::get, "/workflows", ui("/workflows")},
        {verb::get, "/dashboard", ui("/dashboard")},
        {verb::get, "/agents/:name", agent::agent_page},
        {verb::get, "/widget", pages::serve_widget},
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
        {verb::get, "/distrib/corvane-distrib-linux.zip", distrib::linux_zip},
        {verb::get, "/distrib/corvane-distrib-linux.zip.sha256", distrib::linux_zip_sha256},
        {verb::get, "/distrib/corvane-distrib-windows.zip", distrib::windows_zip},
        {verb::get, "/distrib/corvane-distrib-windows.zip.sha256", distrib::windows_zip_sha256},
        {verb::get, "/distrib/corvane-android.apk", distrib::android_apk},
        {verb::get, "/distrib/corvane-android.apk.sha256", distrib::android_apk_sha256},
        {verb::get, "/demo", ui("/demo")},
        {verb::get, "/demo/brassmoor", redirect("/demo/overlay")},
        {verb::get, "/demo/overlay", pages::demo_overlay},
        {verb::get, "/proxy", proxy::proxy_page},
        {verb::get, "/proxy/content", proxy::proxy_content},
        {verb::get, "/site", redirect("/site/")},
        {verb::get, "/site/", site_index},
        {verb::get, "/site/index.html", site_index},
        {verb::get, "/site/style.css", site::serve_style},
        {verb::get, "/site/favicon.svg", site::serve_favicon},
        {verb::get, "/site/:page", site_page},
        {verb::get, "/robots.txt", site::serve_robots},
        {verb::get, "/sitemap.xml", site::serve_sitemap},
        {verb::get, "/favicon.ico", site::serve_favicon},
        {verb::get, "/:page", site_page},
        {verb::get, "/health", health_route},
        {verb::get, "/v1/models", list_models},
        {verb::get, "/v1/templates", sessions::list_templates},
        {verb::get, "/login", login_page},
        {verb::post, "/login", admin_login},
        {verb::post, "/logout", logout},
        {verb::post, "/v1/sessions/:session_id", sessions::close_session_by_post},
        {verb::post, "/v1/chat/completions", chat::chat_completions_route},
        {verb::post, "/v1/continuations", chat::continuations},
        {verb::post, "/v1/user-ticket", user_ticket},
        {verb::post, "/v1/feedback", admin::post_feedback},
        {verb::post, "/v1/inbound/:template", inbound::post_inbound},
        {verb::post, "/v1/workflows/:name/webhook", admin::workflow_webhook},
    };
    for (const auto& r : public_routes) router->add(r.method, r.path, r.handler);

    // The plug-ins' routes, after every built-in one (which wins a clash).
    plugin::mount_plugin_routes(*router, corvane::plugin_host::PluginRegistry::instance().routes());

    router->set_admin_layer(identity::require_admin);
    // Every other path: the custom routes.
    router->set_fallback(routes::custom_route_fallback);
    router->set_outer_layer(access_log_layer);
    return router;
}

}  // namespace brenlow::server

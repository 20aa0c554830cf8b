#include "brenlow/routes/loading.hpp"

#include <array>
#include <memory>

#include "brenlow/config/yaml_files.hpp"
#include "corvane/config/error.hpp"
#include "corvane/log/log.hpp"
#include "corvane/route/loaded_route.hpp"
#include "corvane/script_engine/script_pool.hpp"

namespace brenlow::routes {

namespace log = corvane::log;
namespace route = corvane::route;

namespace {

constexpr std::array<std::string_view, 8> kBuiltinPrefixes = {"/v1/",   "/dist/", "/distrib/", "/proxy",
                                                              "/widget", "/demo",  "/site",     "/agents/"};

std::optional<LoadedRoute> read_route(const std::filesystem::path& file) {
    auto loaded = route::load_route_file(file);
    if (std::holds_alternative<route::Unrecognized>(loaded)) {
        log::warn(kLogTarget, "unrecognized route kind — skipping (expected http_route or static_route)",
                  {{"path", file.string()}});
        return std::nullopt;
    }
    if (auto* failed = std::get_if<route::LoadFailed>(&loaded)) {
        log::warn(kLogTarget, "failed to load route — skipping",
                  {{"path", file.string()},
                   {"error", std::string(corvane::config::without_file(failed->error, file.string()))}});
        return std::nullopt;
    }
    if (auto* http = std::get_if<route::HttpRoute>(&loaded)) return LoadedRoute{std::move(*http)};
    return LoadedRoute{std::move(std::get<route::StaticRoute>(loaded))};
}

}  // namespace

bool conflicts_with_builtin(std::string_view path) {
    std::size_t segments = 0;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) ++segments;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments == 1) return true;
    for (auto prefix : kBuiltinPrefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

void load_custom_routes(CustomRouteList& table, RouteRegistrations& registrations, const std::filesystem::path& file,
                        const std::optional<std::string>& agent) {
    auto loaded = read_route(file);
    if (!loaded) return;
    const std::string name = loaded->name();
    const std::string path = loaded->path();
    if (conflicts_with_builtin(path)) {
        log::warn(kLogTarget, "route path conflicts with a built-in surface — skipping", {{"route", name}, {"path", path}});
        return;
    }
    RouteKey key{route::route_method(*loaded), path};
    if (auto it = registrations.find(key); it != registrations.end()) {
        log::warn(kLogTarget, "route conflicts with another custom route — skipping",
                  {{"route", name}, {"path", path}, {"method", key.method}, {"existing", it->second}});
        return;
    }
    if (agent && !path.starts_with("/ext/" + *agent + "/")) {
        log::warn(kLogTarget, "agent route path does not start with /ext/<agent>/ — recommended",
                  {{"route", name}, {"path", path}, {"agent_name", *agent}});
    }
    register_route(registrations, std::move(key), name);
    log::info(kLogTarget, "registered custom route", {{"route", name}, {"path", path}, {"scope", name_or_global(agent)}});
    table.push_back(CustomRoute{agent, std::make_shared<const LoadedRoute>(std::move(*loaded))});
}

CustomRouteList load_route_table(const corvane::config::ConfigDir& config_dir,
                                 const std::vector<corvane::AgentConfig>& templates) {
    CustomRouteList table;
    RouteRegistrations registrations;
    for (const auto& file : config::list_yaml_files(config_dir.routes_dir()))
        load_custom_routes(table, registrations, file, std::nullopt);
    for (const auto& agent : templates)
        for (const auto& file : agent.route_files) load_custom_routes(table, registrations, file, agent.name);
    return table;
}

boost::asio::awaitable<void> reload_custom_routes(CustomRouteTable table, corvane::config::ConfigDir config_dir,
                                                  std::vector<corvane::AgentConfig> templates) {
    CustomRouteList fresh = co_await corvane::script_engine::shared_script_pool().run(
        [&] { return load_route_table(config_dir, templates); });
    auto guard = co_await table->write();
    std::swap(*guard, fresh);
    guard.unlock();  // the previous routes go when their last request ends
}

config::ReloadStep route_reload_step(CustomRouteTable table, corvane::config::ConfigDir config_dir) {
    return [table = std::move(table),
            config_dir = std::move(config_dir)](const std::vector<corvane::AgentConfig>& templates) {
        return reload_custom_routes(table, config_dir, templates);
    };
}

}  // namespace brenlow::routes

// Loading the custom routes: which files are read, the registration rules and
// the record each decision leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brenlow/routes/loading.hpp"
#include "corvane/log/log.hpp"
#include "corvane/route/loaded_route.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

namespace {

// The log target of the route loader's records; load() drops records of other targets, so
// unrelated logging cannot upset the exact comparisons.
constexpr std::string_view kTarget = "brenlow::server_routes";

// Writes a config tree into a temp folder, runs a loading pass over it and returns the log records
// as text. The dir member must stay declared before config, whose initializer reads dir.path().
// Agents start out empty and are handed to the loader in the order agent() adds them.
struct RouteLoading : ::testing::Test {
    corvane::testkit::TempDir dir;
    corvane::config::ConfigDir config{dir.path() / "config"};
    std::vector<corvane::AgentConfig> agents;

    // Both scripts lie in config/routes, so that folder exists in each test of this fixture. They
    // leave no record of their own, because the loader takes up YAML files. ok.rhai defines
    // handler(request); none.rhai is a valid script without it.
    void SetUp() override {
        write("config/routes/ok.rhai", "fn handler(request) { request.path }");
        write("config/routes/none.rhai", "fn other(request) { 1 }");
    }
    // Replaces the file if it exists, which lets a test correct a script between two passes. The
    // temporary stream closes at the end of its statement, so the text is on disk before a pass
    // reads it. The returned full path can go straight into an agent's file list.
    std::string write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
        return (dir.path() / rel).string();
    }
    // The script is given by full path so that the same YAML works from any folder, such as
    // config/agents/shop. No name is set, so the route takes the file's stem: a_orders.yaml
    // becomes a_orders. The extra text is added as further YAML lines.
    std::string route_file(const std::string& rel, const std::string& path, const std::string& extra = {}) {
        return write(rel, "kind: http_route\npath: " + path + "\nscript: " + (dir.path() / "config/routes/ok.rhai").string() +
                              "\n" + extra);
    }
    void agent(const std::string& name, std::vector<std::string> files) {
        corvane::AgentConfig a;
        a.name = name;
        a.route_files = std::move(files);
        agents.push_back(std::move(a));
    }
    // The route records of one pass, as "LEVEL message {field=value,...}".
    std::vector<std::string> load(routes::CustomRouteList* out = nullptr) {
        // Must exist before load_route_table runs, or the records of the pass are not captured.
        corvane::log::ScopedCapture capture;
        auto table = routes::load_route_table(config, agents);
        std::vector<std::string> lines;
        for (const auto& r : capture->records()) {
            if (r.target != kTarget) continue;
            std::string line = std::string(corvane::log::level_name(r.level)) + " " + r.message + " {";
            // Fields are joined in the order they were logged, so the expected lines fix that
            // order too.
            for (std::size_t i = 0; i < r.fields.size(); ++i)
                line += (i ? "," : "") + r.fields[i].name + "=" + r.fields[i].value;
            lines.push_back(line + "}");
        }
        // Replaces whatever the caller's list held, so a list reused for a second pass shows that
        // pass alone.
        if (out) *out = std::move(table);
        return lines;
    }
    // Builds the path text the same way write() does, without creating a file.
    std::string p(const std::string& rel) const { return (dir.path() / rel).string(); }
};

}  // namespace

// The letter prefixes give the files a name order, and the expected records follow it, with the
// agent's files after the global ones. The order matters because the first route to claim a method
// and path keeps it.
TEST_F(RouteLoading, EachFileLeavesItsRecord) {
    route_file("config/routes/a_orders.yaml", "/ext/orders");
    // A name of blanks counts as none, so the route is called b_blank after its file. The relative
    // script name is found in config/routes.
    write("config/routes/b_blank.yaml", "kind: http_route\nname: '   '\npath: /ext/blank\nscript: ok.rhai\n");
    write("config/routes/c_nopath.yaml", "kind: http_route\nname: np\nscript: ok.rhai\n");
    write("config/routes/d_noscript.yaml", "kind: http_route\npath: /ext/d\n");
    // The script file exists and parses; it is refused because its one function is called other.
    write("config/routes/e_nohandler.yaml", "kind: http_route\npath: /ext/e\nscript: none.rhai\n");
    // Nothing here creates the site folder, yet the route registers: loading does not require dir
    // to exist.
    write("config/routes/f_shop.yaml", "kind: static_route\npath: /ext/shop/*rest\ndir: site\n");
    // A static route needs the wildcard named exactly '*rest', the parameter its answer looks up,
    // so a bare '*' is refused.
    write("config/routes/g_star.yaml", "kind: static_route\npath: /ext/star/*\ndir: site\n");
    route_file("config/routes/h_files.yaml", "/ext/a/*files/more");
    route_file("config/routes/i_rel.yaml", "ext/a");
    route_file("config/routes/j_empty.yaml", "/ext/:/x");
    // This route and the next three are well formed but would cover built-in paths. /:id is caught
    // as a path of one segment, which could match any built-in page of that shape.
    route_file("config/routes/k_hook.yaml", "/hook");
    route_file("config/routes/l_id.yaml", "/:id");
    route_file("config/routes/m_v1.yaml", "/v1/custom/x");
    route_file("config/routes/n_sites.yaml", "/sites/a");
    // The built-in check looks at how the path begins, so hook as a second segment is free to use.
    route_file("config/routes/o_exthook.yaml", "/ext/hook");
    route_file("config/routes/p_api.yaml", "/api/v2/x");
    route_file("config/routes/q_root.yaml", "/");
    // The method defaults to GET, so this repeats the key GET /ext/orders. a_orders came first and
    // stays; the record names it as existing.
    route_file("config/routes/r_twin.yaml", "/ext/orders");
    route_file("config/routes/s_lower.yaml", "/ext/orders", "method: get\n");  // another key: get is not GET
    // A static route claims GET for its path. The http_route u_get therefore collides with it,
    // while v_post on the same path has another method and registers.
    write("config/routes/t_static.yaml", "kind: static_route\npath: /ext/both/*rest\ndir: site\n");
    route_file("config/routes/u_get.yaml", "/ext/both/*rest");
    route_file("config/routes/v_post.yaml", "/ext/both/*rest", "method: POST\n");
    // An unknown kind gets a warning of its own, without an error field.
    write("config/routes/w_webhook.yaml", "kind: webhook\npath: /ext/w\n");
    write("config/routes/x_text.txt", "kind: http_route\n");                     // not a YAML file name
    fs::create_directories(dir.path() / "config/routes/y_folder.yaml");           // not a regular file
    route_file("config/routes/sub/z.yaml", "/ext/sub");                           // not directly inside
    // Agent files go into the same table as the global ones. x lies outside /ext/shop/, which
    // brings a recommendation but does not stop it from registering; y follows the convention and
    // logs no warning; twin loses to the global a_orders, since the agent's scope is not part of
    // the key.
    agent("shop", {route_file("config/agents/shop/x.yaml", "/api/shop/x"),
                   route_file("config/agents/shop/y.yaml", "/ext/shop/y"),
                   route_file("config/agents/shop/twin.yaml", "/ext/orders")});

    routes::CustomRouteList table;
    const auto lines = load(&table);
    const std::string ok = p("config/routes/ok.rhai");
    const std::vector<std::string> expected = {
        "INFO registered custom route {route=a_orders,path=/ext/orders,scope=global}",
        "INFO registered custom route {route=b_blank,path=/ext/blank,scope=global}",
        "WARN failed to load route — skipping {path=" + p("config/routes/c_nopath.yaml") +
            ",error=http_route 'np': 'path' is required}",
        "WARN failed to load route — skipping {path=" + p("config/routes/d_noscript.yaml") +
            ",error=http_route 'd_noscript': 'script' path is required}",
        "WARN failed to load route — skipping {path=" + p("config/routes/e_nohandler.yaml") +
            ",error=http_route 'e_nohandler': script does not define handler(request)}",
        "INFO registered custom route {route=f_shop,path=/ext/shop/*rest,scope=global}",
        "WARN failed to load route — skipping {path=" + p("config/routes/g_star.yaml") +
            ",error=static_route 'g_star': path must end in '*rest' (got '/ext/star/*')}",
        "INFO registered custom route {route=h_files,path=/ext/a/*files/more,scope=global}",
        "WARN failed to load route — skipping {path=" + p("config/routes/i_rel.yaml") +
            ",error=http_route 'i_rel': route path must start with '/': ext/a}",
        "WARN failed to load route — skipping {path=" + p("config/routes/j_empty.yaml") +
            ",error=http_route 'j_empty': empty ':param' name in path: /ext/:/x}",
        "WARN route path conflicts with a built-in surface — skipping {route=k_hook,path=/hook}",
        "WARN route path conflicts with a built-in surface — skipping {route=l_id,path=/:id}",
        "WARN route path conflicts with a built-in surface — skipping {route=m_v1,path=/v1/custom/x}",
        "WARN route path conflicts with a built-in surface — skipping {route=n_sites,path=/sites/a}",
        "INFO registered custom route {route=o_exthook,path=/ext/hook,scope=global}",
        "INFO registered custom route {route=p_api,path=/api/v2/x,scope=global}",
        "INFO registered custom route {route=q_root,path=/,scope=global}",
        "WARN route conflicts with another custom route — skipping {route=r_twin,path=/ext/orders,method=GET,existing=a_orders}",
        "INFO registered custom route {route=s_lower,path=/ext/orders,scope=global}",
        "INFO registered custom route {route=t_static,path=/ext/both/*rest,scope=global}",
        "WARN route conflicts with another custom route — skipping {route=u_get,path=/ext/both/*rest,method=GET,existing=t_static}",
        "INFO registered custom route {route=v_post,path=/ext/both/*rest,scope=global}",
        "WARN unrecognized route kind — skipping (expected http_route or static_route) {path=" +
            p("config/routes/w_webhook.yaml") + "}",
        "WARN agent route path does not start with /ext/<agent>/ — recommended {route=x,path=/api/shop/x,agent_name=shop}",
        "INFO registered custom route {route=x,path=/api/shop/x,scope=shop}",
        "INFO registered custom route {route=y,path=/ext/shop/y,scope=shop}",
        "WARN route conflicts with another custom route — skipping {route=twin,path=/ext/orders,method=GET,existing=a_orders}",
    };
    // Compares the complete list, so a missing, extra or reordered record fails as well as a
    // changed one.
    EXPECT_EQ(lines, expected);

    std::vector<std::string> registered;
    // Global routes have no agent and show as "-". The table keeps registration order, and skipped
    // files leave no gap in it.
    for (const auto& r : table) registered.push_back(r.route->name() + "@" + r.agent.value_or("-"));
    EXPECT_EQ(registered, (std::vector<std::string>{"a_orders@-", "b_blank@-", "f_shop@-", "h_files@-", "o_exthook@-",
                                                    "p_api@-", "q_root@-", "s_lower@-", "t_static@-", "v_post@-",
                                                    "x@shop", "y@shop"}));
    // Index 3 is h_files and index 2 is f_shop, counted among the registered routes. A new valid
    // file sorting before them would shift both.
    EXPECT_EQ(table[3].route->pattern().size(), 3u);  // /ext/a/*files: the trailing /more is ignored
    EXPECT_EQ(table[3].route->pattern().back(), corvane::route::PathSegment::rest("files"));
    EXPECT_EQ(table[2].route->pattern().back(), corvane::route::PathSegment::rest("rest"));
}

// A failed load is not remembered: the YAML stays as it is, and correcting the script is enough
// for the next pass to register the route.
TEST_F(RouteLoading, MissingFolderAndFixedScriptAtTheNextPass) {
    EXPECT_TRUE(load().empty());  // no routes folder: nothing to load, nothing logged
    write("config/routes/api.yaml", "kind: http_route\npath: /ext/api\nscript: api.rhai\n");
    // The function is handle, one letter short of handler, so the script compiles but has no entry
    // point.
    write("config/routes/api.rhai", "fn handle(request) { 1 }");
    routes::CustomRouteList table;
    EXPECT_EQ(load(&table), (std::vector<std::string>{"WARN failed to load route — skipping {path=" +
                                                      p("config/routes/api.yaml") +
                                                      ",error=http_route 'api': script does not define handler(request)}"}));
    EXPECT_TRUE(table.empty());
    write("config/routes/api.rhai", "fn handler(request) { 1 }");
    EXPECT_EQ(load(&table),
              (std::vector<std::string>{"INFO registered custom route {route=api,path=/ext/api,scope=global}"}));
    ASSERT_EQ(table.size(), 1u);
}

// A reload builds the table afresh from disk instead of merging into it, while a route someone
// still holds outlives its removal.
TEST_F(RouteLoading, SwapReplacesTheWholeTable) {
    route_file("config/routes/one.yaml", "/ext/one");
    auto table = routes::new_custom_route_table();
    corvane::testkit::run(routes::reload_custom_routes(table, config, agents));
    std::shared_ptr<const routes::LoadedRoute> kept;
    // The table is read with co_await, hence the coroutine. The lambda object lives until the end
    // of this full expression, and run() blocks until the coroutine is done, so the captured
    // references stay valid throughout.
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        auto routes = co_await table->read();
        EXPECT_EQ(routes->size(), 1u);
        kept = routes->at(0).route;  // a request in flight holds its route
    }());
    // With its file gone, the route must vanish from the table at the next reload.
    fs::remove(dir.path() / "config/routes/one.yaml");
    corvane::testkit::run(routes::reload_custom_routes(table, config, agents));
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        auto routes = co_await table->read();
        EXPECT_TRUE(routes->empty());
    }());
    // The table no longer refers to the route; the shared_ptr in kept is what keeps it alive and
    // readable.
    EXPECT_EQ(kept->name(), "one");
}

TEST(BuiltinSurfaces, Prefixes) {
    struct Case {
        const char* path;
        bool conflicts;
    };
    // Two rules meet here. A path with a single segment conflicts whatever its name, and empty
    // segments do not count, so //x// is refused like /x/ while / has no segment and passes.
    // Longer paths are judged by how their text begins, not by whole segments: /distrib/a/b and
    // /proxyx/a conflict, but /agent/a/b lacks the s of /agents. Case matters, as /V1/a/b shows,
    // and v1 behind /ext is no conflict.
    const Case cases[] = {
        {"/", false},           {"/report", true},      {"/x/", true},          {"//x//", true},
        {"/v1/x/y", true},      {"/dist/a/b", true},    {"/distrib/a/b", true}, {"/proxy/a", true},
        {"/proxyx/a", true},    {"/widgets/a", true},   {"/demo/a", true},      {"/site/a", true},
        {"/sites/a", true},     {"/agents/a/b", true},  {"/agent/a/b", false},  {"/V1/a/b", false},
        {"/ext/v1/x", false},   {"/api/v2/x", false},
    };
    // The path is streamed into the message because the two booleans alone would not tell which
    // case failed.
    for (const auto& c : cases) EXPECT_EQ(routes::conflicts_with_builtin(c.path), c.conflicts) << c.path;
}

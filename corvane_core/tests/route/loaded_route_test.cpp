/*
 * Loads route definitions from YAML files and checks the three possible results: a loaded script
 * or static route, a failure with its message, and a file that is not a route at all. The fixture
 * lays out a `routes` directory with working and faulty scripts, and each test adds its own YAML
 * beside them before calling the loader. Error texts are mostly compared in full, so a change of
 * wording in the loader shows up here.
 */
#include <gtest/gtest.h>

#include "corvane/route/loaded_route.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture for each test, so every test has its own directory and files written
// by one are not seen by another.
struct RouteFiles : ::testing::Test {
    testkit::TempDir tmp;
    void SetUp() override {
        tmp.write("routes/handler.rhai", "fn handler(request) { #{ body: request.path } }");
        tmp.write("routes/nohandler.rhai", "fn other(request) { 1 }");
        // The missing closing brace is deliberate: it makes compilation fail, whereas
        // nohandler.rhai compiles but lacks the function.
        tmp.write("routes/broken.rhai", "fn handler(request) { ");
        tmp.write("routes/handler.js", "function handler(request) { return request.path; }");
    }
    route::RouteLoadResult load(const std::string& name, const std::string& yaml) {
        // The YAML goes into the same directory as the scripts, because a relative `script` or
        // `dir` is resolved against the folder of the route file.
        return route::load_route_file(tmp.write("routes/" + name, yaml));
    }
    std::string error_of(const std::string& name, const std::string& yaml) {
        auto r = load(name, yaml);
        auto* failed = std::get_if<route::LoadFailed>(&r);
        // `<loaded>` stands for anything but a failure, so an unrecognized file gives it as well.
        return failed ? failed->error : std::string("<loaded>");
    }
};

}  // namespace

TEST_F(RouteFiles, ScriptRouteFields) {
    auto r = load("orders.yaml",
                  "kind: http_route\npath: /ext/shop/:id\nmethod: post\nscript: handler.rhai\nauth: token_env\n"
                  "token_env: SHOP_TOKEN\ntimeout_ms: 250\nmax_body_bytes: 2048\nextra: {a: 1}\n");
    // This points into `r`, so `r` has to stay alive while the fields are read. The pointer is
    // aimed at `defaults` further down.
    auto* http = std::get_if<route::HttpRoute>(&r);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->name, "orders");  // the file's stem
    EXPECT_EQ(http->method, "post");  // as written
    EXPECT_EQ(http->path, "/ext/shop/:id");
    // The leading slash produces no empty segment: `/ext/shop/:id` gives exactly three.
    EXPECT_EQ(http->pattern, (route::PathPattern{route::PathSegment::literal("ext"), route::PathSegment::literal("shop"),
                                                 route::PathSegment::param("id")}));
    EXPECT_EQ(http->auth, config::RouteAuth::TokenEnv);
    EXPECT_EQ(http->token_env, std::optional<std::string>("SHOP_TOKEN"));
    EXPECT_EQ(http->timeout_ms, 250u);
    EXPECT_EQ(http->max_body_bytes, 2048u);
    EXPECT_EQ(http->document["extra"]["a"], 1);  // unknown keys kept
    EXPECT_EQ(http->document["kind"], "http_route");
    // The relative `handler.rhai` has become a path under the temporary directory.
    EXPECT_EQ(http->script.name(), (tmp.path() / "routes/handler.rhai").string());
    EXPECT_FALSE(http->script.is_javascript());

    // Apart from the blank name, just the required keys are given, so the values below are the
    // defaults: GET, public, 30 seconds and 1 MiB (1048576 bytes). The `.yml` ending is accepted
    // too.
    auto defaults = load("plain.yml", "kind: http_route\nname: '  '\npath: /ext/x\nscript: handler.js\n");
    http = std::get_if<route::HttpRoute>(&defaults);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->name, "plain");  // a blank name is the stem too
    EXPECT_EQ(http->method, "GET");
    EXPECT_EQ(http->auth, config::RouteAuth::Public);
    EXPECT_EQ(http->token_env, std::nullopt);
    EXPECT_EQ(http->timeout_ms, 30000u);
    EXPECT_EQ(http->max_body_bytes, 1048576u);
    EXPECT_TRUE(http->script.is_javascript());

    // An absolute script path is taken as it is and not joined to the folder of the route file.
    auto named = load("n.yaml", "kind: http_route\nname: ' shop '\npath: /ext/x\nscript: " +
                                    (tmp.path() / "routes/handler.rhai").string() + "\n");
    ASSERT_TRUE(std::get_if<route::HttpRoute>(&named));
    EXPECT_EQ(std::get<route::HttpRoute>(named).name, " shop ");  // used as written
}

TEST_F(RouteFiles, StaticRouteFields) {
    auto r = load("docs.yaml",
                  "kind: static_route\npath: /ext/shop/*rest\ndir: site\nindex: index.html\ncache_ttl_secs: 60\n"
                  "mime: {.csv: text/csv}\nauth: user\n");
    auto* files = std::get_if<route::StaticRoute>(&r);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->name, "docs");
    EXPECT_EQ(files->pattern, (route::PathPattern{route::PathSegment::literal("ext"), route::PathSegment::literal("shop"),
                                                  route::PathSegment::rest("rest")}));
    // The fixture never creates `routes/site`, so loading a static route does not depend on the
    // directory being there.
    EXPECT_EQ(files->dir, tmp.path() / "routes/site");
    EXPECT_EQ(files->index, std::optional<std::string>("index.html"));
    EXPECT_EQ(files->cache_ttl_secs, 60u);
    EXPECT_EQ(files->mime.at(".csv"), "text/csv");
    EXPECT_EQ(files->auth, config::RouteAuth::User);
    // The route is moved out of `files` here, so checks on its fields have to come before this
    // line.
    route::LoadedRoute loaded{std::move(*files)};
    EXPECT_EQ(route::route_method(loaded), "GET");
    // A static route reports GET but answers HEAD as well, and `*rest` takes the remaining path
    // with its slashes, here `a/b`.
    EXPECT_EQ(route::match_route(loaded, "HEAD", "/ext/shop/a/b"), (route::ParamMap{{"rest", "a/b"}}));
    EXPECT_EQ(route::match_route(loaded, "POST", "/ext/shop/a"), std::nullopt);
}

TEST_F(RouteFiles, Refusals) {
    struct Case {
        const char* file;
        std::string yaml;
        std::string error;
    };
    // Messages start with the kind and the route's name: the file stem, or `name` when given, as
    // with `api` in blankpath.yaml. The bad `auth` value is refused while the YAML is read, so its
    // message has no such prefix and gives a position instead: column 7 is where `nobody` begins.
    const Case cases[] = {
        {"nopath.yaml", "kind: http_route\nscript: handler.rhai\n", "http_route 'nopath': 'path' is required"},
        {"blankpath.yaml", "kind: http_route\nname: api\npath: '  '\nscript: handler.rhai\n",
         "http_route 'api': 'path' is required"},
        {"noscript.yaml", "kind: http_route\npath: /ext/x\n", "http_route 'noscript': 'script' path is required"},
        {"relative.yaml", "kind: http_route\npath: ext/a\nscript: handler.rhai\n",
         "http_route 'relative': route path must start with '/': ext/a"},
        {"emptyparam.yaml", "kind: http_route\npath: /ext/:/x\nscript: handler.rhai\n",
         "http_route 'emptyparam': empty ':param' name in path: /ext/:/x"},
        {"nohandler.yaml", "kind: http_route\npath: /ext/x\nscript: nohandler.rhai\n",
         "http_route 'nohandler': script does not define handler(request)"},
        {"static_star.yaml", "kind: static_route\npath: /ext/shop/*\ndir: site\n",
         "static_route 'static_star': path must end in '*rest' (got '/ext/shop/*')"},
        {"static_nodir.yaml", "kind: static_route\npath: /ext/shop/*rest\n", "static_route 'static_nodir': 'dir' is required"},
        {"static_nopath.yaml", "kind: static_route\ndir: site\n", "static_route 'static_nopath': 'path' is required"},
        {"badauth.yaml", "kind: http_route\npath: /ext/x\nscript: handler.rhai\nauth: nobody\n",
         "auth: unknown variant `nobody`, expected one of `public`, `bearer`, `token_env`, `user` at line 4 column 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.file, c.yaml), c.error) << c.file;

    // Errors whose text comes from elsewhere: the script compiler, the file system, the YAML parser.
    EXPECT_EQ(error_of("broken.yaml", "kind: http_route\npath: /ext/x\nscript: broken.rhai\n")
                  .rfind("http_route 'broken': script '" + (tmp.path() / "routes/broken.rhai").string() + "' compile error: ", 0),
              0u);
    EXPECT_EQ(error_of("missing.yaml", "kind: http_route\npath: /ext/x\nscript: missing.rhai\n"),
              "http_route 'missing': No such file or directory (os error 2)");
    // The unclosed bracket must count as a failure, not as an unrecognized kind.
    EXPECT_NE(error_of("bad.yaml", "kind: [http_route\n"), "<loaded>");
    // A route file that does not exist is also reported as a failure, unlike an empty one, which
    // is merely unrecognized.
    EXPECT_TRUE(std::holds_alternative<route::LoadFailed>(route::load_route_file(tmp.path() / "routes/none.yaml")));
}

TEST_F(RouteFiles, OtherKindsAreUnrecognized) {
    // None of these is an error, so a directory may hold other YAML files. The kind is matched
    // with its case, and a missing or numeric kind, a list at the top or an empty file all count
    // as some other document.
    for (const char* yaml : {"kind: webhook\npath: /x\n", "path: /x\n", "- kind: http_route\n", "kind: HTTP_ROUTE\n", "", "kind: 3\n"})
        EXPECT_TRUE(std::holds_alternative<route::Unrecognized>(load("other.yaml", yaml))) << yaml;
}

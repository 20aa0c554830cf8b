// Custom routes across a live reload: a request keeps the route it chose,
// the next one sees the new table.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The port and dir members come from ServerFixture. The test sets server only after its files are
// written, and wait_output dereferences it, so wait_output may be called only after that.
struct RouteReload : ServerFixture {
    std::unique_ptr<ServerProcess> server;

    // Gives 0 when no answer came, which equals no real HTTP status, so a failed connection fails
    // an EXPECT_EQ and makes wait_status try again instead of crashing.
    int status(const std::string& method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto answer = http_request(port, method, target, headers);
        return answer ? answer->status : 0;
    }
    // Asks every 50 ms until the wanted status appears. The deadline is checked only between
    // requests, so one slow answer can carry the wait past the timeout.
    bool wait_status(const std::string& target, int wanted, std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (status("GET", target) == wanted) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool wait_output(const std::string& text) const { return server->wait_output(text); }
};

}  // namespace

TEST_F(RouteReload, RequestInFlightKeepsItsRouteAndTheNextOneSeesTheNewTable) {
    const std::string release = (dir.path() / "release").string();  // outside the watched tree
    write("config/server.yaml", "logging:\n  filter: brenlow=info,corvane::script=debug\n");
    // Waits until the test lets it go.
    write("config/routes/slow.rhai", "fn handler(request) {\n  print(\"slow handler started\");\n"
                                     "  let done = false;\n  while !done {\n"
                                     "    try { fs_read(\"" + release + "\"); done = true; } catch (e) { sleep_ms(20); }\n"
                                     "  }\n  \"done\"\n}\n");
    // The 120 s limit is longer than the 60 s that wait_status may spend below, so the handler can
    // still be running when the reload has been seen.
    write("config/routes/slow.yaml", "kind: http_route\npath: /ext/slow\nscript: slow.rhai\ntimeout_ms: 120000\n");
    // The function is called handle, not handler, so this route starts out absent. Its later
    // change from 404 to 200 is the sign that the new table is in use.
    write("config/routes/fixed.rhai", "fn handle(request) { \"fixed\" }");
    write("config/routes/fixed.yaml", "kind: http_route\npath: /ext/fixed\nscript: fixed.rhai\n");
    write("config/routes/bearer.rhai", "fn handler(request) { \"secret\" }");
    write("config/routes/bearer.yaml", "kind: http_route\npath: /ext/bearer\nscript: bearer.rhai\nauth: bearer\n");
    server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    ASSERT_TRUE(wait_output("Config live reload enabled"));

    // Without admin tokens a bearer route refuses everyone.
    EXPECT_EQ(status("GET", "/ext/bearer", {{"Authorization", "Bearer anything"}}), 401);
    EXPECT_EQ(status("GET", "/ext/fixed"), 404);  // no handler(request): not registered

    // http_request blocks until the answer, hence the thread. If an ASSERT returns early, the
    // future's destructor still waits for that request to end.
    auto in_flight = std::async(std::launch::async, [&] { return http_request(port, "GET", "/ext/slow"); });
    // The printed line proves that the request has already chosen its route; removing slow.yaml
    // before this point could turn it into a 404.
    ASSERT_TRUE(wait_output("slow handler started")) << server->stdout_text();

    // One change after the other: the pass that reads the fixed script no longer finds slow.yaml.
    fs::remove(dir.path() / "config/routes/slow.yaml");
    write("config/routes/fixed.rhai", "fn handler(request) { \"fixed\" }");
    ASSERT_TRUE(wait_status("/ext/fixed", 200)) << server->stdout_text();
    EXPECT_EQ(status("GET", "/ext/slow"), 404);
    EXPECT_EQ(in_flight.wait_for(0s), std::future_status::timeout);  // still running on the old table

    // The temporary stream closes at the end of the statement. The script ignores the text it
    // reads, so the file's existence is what ends its loop.
    std::ofstream(release) << "go";
    auto answer = in_flight.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "done");
    EXPECT_EQ(status("GET", "/ext/slow"), 404);

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
}

// Web-fetch tool files loaded and called against a scripted site on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/pagedrift/tool.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pagedrift;

namespace {

// Each test writes a YAML tool file into a temporary directory, loads it, calls it against a
// scripted local site and compares both the tool's result and the requests the site recorded.
// GoogleTest builds a new fixture object for each test, so files, replies and recorded requests do
// not carry over from one test to the next, though they do add up within one.
struct RunFixture : ::testing::Test {
    corvane::testkit::TempDir dir;
    corvane::testkit::FixtureSite site;
    // Progress lines of the latest call only, because call() empties the list first. A test must
    // check them before it makes its next call.
    std::vector<std::string> lines;

    // The returned text ends with a newline, or the fetch block that tests append directly would
    // run into the last key. Tests of HTML or file sources pass their own source line, which needs
    // the same ending.
    std::string head(const std::string& source = "source: {type: json}\n") {
        return "name: t\ndescription: d\nparameters: {}\n" + source;
    }

    // Null comes back both for a file that fails to parse and for one the loader declines, but
    // only the first records a test failure here. Loads that give no name rewrite the same
    // tool.yaml; files that extend a profile need a name in the profile's directory.
    std::shared_ptr<const LoadedPagedrift> load(const std::string& text, const std::string& file = "tool.yaml") {
        auto loaded = parse_config(dir.write(file, text).string());
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        if (!loaded || !loaded->has_value()) return nullptr;
        // The first dereference opens the parse result, the second the optional inside it, which
        // is empty when the loader declines the file.
        return **loaded;
    }

    // A new handler is built for each call. The cache hit in the first test therefore also shows
    // that cached answers outlive the handler that fetched them.
    ToolResult call(const std::shared_ptr<const LoadedPagedrift>& tool, const Json& input) {
        lines.clear();
        PagedriftHandler handler(tool);
        return corvane::testkit::run(handler.execute_streaming(input, [this](std::string line) { lines.push_back(line); }));
    }

    // The same under a manual clock that jumps over every retry wait.
    ToolResult call_fast(const std::shared_ptr<const LoadedPagedrift>& tool, const Json& input,
                         platform::ManualClock& clock) {
        // Atomic because the calling thread sets it while the driver thread polls it.
        std::atomic<bool> done{false};
        // The call blocks this thread while it waits on the manual clock, so a second thread has
        // to move the time.
        std::thread driver([&] {
            while (!done) {
                // Time moves only while something is waiting, one second per step, so a 3 s
                // backoff is over after three steps. With no waiter the driver sleeps for a real
                // millisecond instead of spinning.
                if (clock.waiter_count() > 0) clock.advance(std::chrono::seconds(1));
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ToolResult result = call(tool, input);
        // The flag must be set before the join, or the driver would loop for ever and the join
        // would never return.
        done = true;
        driver.join();
        return result;
    }

    // Counts requests by exact path with the query cut off, so "/api?q=1" and "/api?q=2" both
    // count for "/api". Without a '?' find() gives npos and substr keeps the whole target.
    std::size_t sent(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : site.requests())
            if (r.target.substr(0, r.target.find('?')) == path) ++n;
        return n;
    }
};

}  // namespace

TEST_F(RunFixture, JsonAnswerHeadersAndCache) {
    // Cache age is measured on this clock, so the test can stop just short of the 60 s lifetime
    // and then land exactly on it.
    platform::ScopedManualClock clock;
    site.set("/api", {200, {{"Content-Type", "application/json"}}, R"({"z":1,"a":{"y":[],"b":{}}})"});
    auto tool = load(head() + "fetch:\n  url: '" + site.url("/api") +
                     "?q={{ input.q }}'\n  cache_ttl_secs: 60\n  headers: {User-Agent: agent-x, user-agent: other, "
                     "X-Key: 'k-{{ input.q }}'}\n");
    ASSERT_TRUE(tool);
    auto first = call(tool, {{"q", "1"}});
    ASSERT_TRUE(first.success) << first.content;
    // Objects come out with sorted keys and an indent of two spaces, while empty arrays and
    // objects stay on one line.
    EXPECT_EQ(first.content, "{\n  \"a\": {\n    \"b\": {},\n    \"y\": []\n  },\n  \"z\": 1\n}");
    auto request = site.requests().back();
    EXPECT_EQ(request.header("user-agent"), "agent-x");
    EXPECT_EQ(request.header("x-key"), "k-1");
    // The tool file gives User-Agent twice in different case. The first spelling's value wins and
    // one header is sent, which a lookup by name alone would not prove.
    int agents = 0;
    for (const auto& [name, value] : request.headers) agents += name == "user-agent";
    EXPECT_EQ(agents, 1);

    // At 59.9 s the entry is still served, and the count of requests stays at one.
    clock.clock().advance(std::chrono::milliseconds(59900));
    EXPECT_EQ(call(tool, {{"q", "1"}}).content, first.content);
    EXPECT_EQ(sent("/api"), 1u);
    // The rendered URL differs, so this is a separate cache entry and needs its own request.
    call(tool, {{"q", "2"}});
    EXPECT_EQ(sent("/api"), 2u);
    // 59.9 s and 0.1 s make exactly 60 s, and the entry for q=1 is already stale at that age. The
    // hit at 59.9 s did not extend its life.
    clock.clock().advance(std::chrono::milliseconds(100));
    call(tool, {{"q", "1"}});
    EXPECT_EQ(sent("/api"), 3u);

    // A blank body is an empty object.
    site.set("/blank", {200, {}, " \n"});
    EXPECT_EQ(call(load(head() + "fetch: {url: '" + site.url("/blank") + "'}\n"), Json::object()).content, "{}");
}

TEST_F(RunFixture, RetriesAndProgressLines) {
    platform::ScopedManualClock clock;
    const std::string fetch = "fetch:\n  url: '" + site.url("/busy") + "'\n";
    // Three retries are the default, so the fourth reply is the last one that can still be
    // reached. The wait starts at 3 s and doubles: 3, 6, 12.
    site.set_sequence("/busy", {{503, {}, "a"}, {503, {}, "b"}, {503, {}, "c"}, {200, {}, "[1]"}});
    auto ok = call_fast(load(head() + fetch), Json::object(), clock.clock());
    ASSERT_TRUE(ok.success) << ok.content;
    EXPECT_EQ(lines, (std::vector<std::string>{"⏳ HTTP 503 Service Unavailable, retry 1/3 in 3s...",
                                               "⏳ HTTP 503 Service Unavailable, retry 2/3 in 6s...",
                                               "⏳ HTTP 503 Service Unavailable, retry 3/3 in 12s..."}));

    // One scripted reply answers all four attempts, since the last reply of a sequence repeats.
    // Once the retries are used up, the result describes that last reply, with its status and a
    // preview of its body.
    site.set_sequence("/busy", {{503, {{"Content-Type", "text/plain"}}, "down"}});
    auto failed = call_fast(load(head() + fetch), Json::object(), clock.clock());
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(failed.content, R"({"content_type":"text/plain","error":"Server error — try again later.","final_url":")" +
                                  site.url("/busy") + R"(","preview":"down","status":503})");

    // With no retries allowed, the first 503 is final and no progress line appears.
    auto none = call_fast(load(head() + fetch + "  retries: 0\n"), Json::object(), clock.clock());
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(none.content.find("\"status\":503"), std::string::npos);

    site.set_sequence("/busy", {{500, {}, ""}});
    // Doubling 20 s would give 40 s, yet the second wait is 30 s. The third retry is not announced
    // at all, and the call ends with a general message instead of the status report seen above.
    auto exhausted = call_fast(load(head() + fetch + "  backoff_ms: 20000\n"), Json::object(), clock.clock());
    EXPECT_EQ(exhausted.content, "Retries exhausted (rate limit / server error / network error)");
    EXPECT_EQ(lines, (std::vector<std::string>{"⏳ HTTP 500 Internal Server Error, retry 1/3 in 20s...",
                                               "⏳ HTTP 500 Internal Server Error, retry 2/3 in 30s..."}));

    // A 429 is retried just as a 5xx is. With a backoff of zero the wait is still announced as one
    // second.
    site.set_sequence("/busy", {{429, {}, ""}, {200, {}, "{}"}});
    EXPECT_TRUE(call_fast(load(head() + fetch + "  backoff_ms: 0\n"), Json::object(), clock.clock()).success);
    EXPECT_EQ(lines, (std::vector<std::string>{"⏳ HTTP 429 Too Many Requests, retry 1/3 in 1s..."}));

    // Port 1 is expected to have no listener, so the connection itself fails. Such errors use up
    // the same retry count but have their own progress line, and the final text carries the
    // network error instead of a status report.
    auto refused = call_fast(load(head() + "fetch: {url: 'http://127.0.0.1:1/x', retries: 1}\n"), Json::object(),
                             clock.clock());
    EXPECT_EQ(lines, (std::vector<std::string>{"⚠️ Network error, retry 1/1 in 3s..."}));
    EXPECT_TRUE(refused.content.starts_with("Network error: ")) << refused.content;
}

TEST_F(RunFixture, StatusFailures) {
    // The charset holds bytes outside ASCII, and the report then gives content_type as null
    // instead of passing the header on. Of the 500 body bytes the preview keeps the first 200.
    site.set("/gone", {404, {{"Content-Type", "text/html; charset=\xC3\xA9"}}, std::string(500, 'x')});
    auto gone = call(load(head() + "fetch: {url: '" + site.url("/gone") + "'}\n"), Json::object());
    EXPECT_FALSE(gone.success);
    EXPECT_EQ(gone.content, R"({"content_type":null,"error":"Page not found (404).","final_url":")" +
                                site.url("/gone") + R"(","preview":")" + std::string(200, 'x') + R"(","status":404})");
    // A 404 is final at once: no retry is announced.
    EXPECT_TRUE(lines.empty());

    site.set("/moved", {301, {{"Location", "/gone"}}, ""});
    // With redirects turned off the 301 is itself the final answer and counts as a failure. It
    // gets the plain "HTTP 301" text, where 404 has a sentence of its own.
    auto moved = call(load(head() + "fetch: {url: '" + site.url("/moved") + "', follow_redirects: false}\n"),
                      Json::object());
    EXPECT_NE(moved.content.find(R"("error":"HTTP 301")"), std::string::npos) << moved.content;
}

TEST_F(RunFixture, OwnRedirectsKeepTheMethod) {
    site.set("/start", {302, {{"Location", "/next"}}, ""});
    site.set("/next", {200, {}, R"({"ok":true})"});
    // HTTP clients commonly turn a POST into a GET after a 302. With preserve_method the second
    // request must repeat method, body and configured headers, which the checks on requests[1]
    // confirm one by one.
    auto tool = load(head() + "fetch:\n  url: '" + site.url("/start") +
                     "'\n  method: post\n  preserve_method: true\n  body: 'payload'\n  headers: {X-A: b}\n");
    auto r = call(tool, Json::object());
    ASSERT_TRUE(r.success) << r.content;
    auto requests = site.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/next");
    EXPECT_EQ(requests[1].body, "payload");
    EXPECT_EQ(requests[1].header("x-a"), "b");

    site.set("/loop", {302, {{"Location", "/loop"}}, ""});
    auto loop = call(load(head() + "fetch: {url: '" + site.url("/loop") + "', preserve_method: true}\n"),
                     Json::object());
    EXPECT_NE(loop.content.find(R"("status":302)"), std::string::npos) << loop.content;
    // Eleven requests are the first one and ten followed redirects. After that the tool stops and
    // reports the last 302 as its result.
    EXPECT_EQ(sent("/loop"), 11u);
}

// A body is read up to the limit, whoever chose the URL; the result says it
// was cut, and no cut body is kept in the cache.
TEST_F(RunFixture, AChosenUrlsBodyIsReadUpToTheLimit) {
    // The JSON value lies behind 3000 blanks, so a limit of 1000 bytes cuts the body among the
    // blanks, long before the closing bracket.
    site.set("/endless", {200, {}, "[" + std::string(3000, ' ') + "1]", true});
    site.set("/whole", {200, {}, "[" + std::string(3000, ' ') + "2]"});
    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    // The call picks this URL, so the loopback address has to be admitted by name or the guard
    // would refuse it before any body is read.
    reach.addresses.admit_hosts = {"127.0.0.1"};
    reach.max_body_bytes = 1000;
    ScopedToolReach rules(std::move(reach));
    auto chosen = load(head() + "fetch:\n  url: '{{ input.url }}'\n  cache_ttl_secs: 60\n");
    ASSERT_TRUE(chosen);
    // Both rounds ask for the same URL within the 60 s lifetime, so a cached first answer would
    // leave the request count at one.
    for (int round = 0; round < 2; ++round) {
        auto cut = call(chosen, {{"url", site.url("/endless")}});
        EXPECT_TRUE(cut.content.ends_with("\n(response cut at 1000 bytes (tools.max_body_bytes); the rest was not read)"))
            << cut.content;
    }
    EXPECT_EQ(sent("/endless"), 2u);  // not kept
    auto fixed = load(head() + "fetch:\n  url: '" + site.url("/whole") + "?q={{ input.q }}'\n");
    auto operators = call(fixed, {{"q", "x"}});
    EXPECT_TRUE(operators.content.ends_with("\n(response cut at 1000 bytes (tools.max_body_bytes); the rest was not read)"))
        << operators.content;
}

// A host the tool file fixes is the operator's: the first request goes
// there unchecked, but every redirect from it, the client's and the tool's
// own, passes the address guard as a URL the call chose.
TEST_F(RunFixture, AFixedHostsRedirectsPassTheAddressGuard) {
    site.set("/api", {200, {}, R"({"inside":true})"});
    // It listens on the same address but on another port, so a redirect to it leaves the host and
    // port written in the tool file.
    corvane::testkit::FixtureSite other;  // another service of this machine
    other.set("/api", {200, {}, R"({"private":true})"});
    // The redirect target is whatever follows "to=" up to the end of the request target, so that
    // parameter has to come last in the URL. Other parameters, such as code, are ignored and the
    // reply is always a 302.
    site.set_handler("/r", [](const corvane::testkit::SiteRequest& request) {
        const auto at = request.target.find("to=");
        std::string to = at == std::string::npos ? "/" : request.target.substr(at + 3);
        for (std::size_t i = 0; (i = to.find("%3A", i)) != std::string::npos;) to.replace(i, 3, ":");
        for (std::size_t i = 0; (i = to.find("%2F", i)) != std::string::npos;) to.replace(i, 3, "/");
        return corvane::testkit::SiteReply{302, {{"Location", to}}, ""};
    });
    // Gives the name public.test the site's own endpoint, so the admitted and the refused URLs
    // both lead to this machine and only the address rules tell them apart.
    auto table = std::make_shared<corvane::http::ResolverTable>();
    table->names["public.test"] = {site.endpoint()};
    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    reach.addresses = {{"public.test"}, table};
    ScopedToolReach rules(std::move(reach));
    const std::string admitted = "http://public.test:" + std::to_string(site.port()) + "/api";
    const std::string refused = "Network error: ip 127.0.0.1 is not allowed (loopback address)";

    // The same redirect is reached in three ways: followed by the HTTP client, followed by the
    // tool itself because of preserve_method, and followed from a URL put together from base, path
    // and query.
    const std::vector<std::string> tools = {
        "fetch:\n  url: '" + site.url("/r") + "?code=302&to={{ input.next }}'\n",
        "fetch:\n  url: '" + site.url("/r") + "?to={{ input.next }}'\n  preserve_method: true\n",
        "fetch:\n  base: '" + site.url("") + "'\n  path: [r]\n  query: {to: '{{ input.next }}'}\n",
    };
    for (const auto& fetch : tools) {
        auto tool = load(head() + fetch);
        ASSERT_TRUE(tool);
        EXPECT_EQ(call(tool, {{"next", other.url("/api")}}).content, refused) << fetch;
        EXPECT_EQ(call(tool, {{"next", admitted}}).content, "{\n  \"inside\": true\n}") << fetch;
    }
    // Three tools with one admitted redirect each make three requests. The check has to stay ahead
    // of the last call below, which reaches "/api" once more.
    EXPECT_EQ(sent("/api"), tools.size());  // through the admitted name only
    // The refusal comes before the request is sent: the other service has recorded nothing.
    EXPECT_TRUE(other.requests().empty());
    // A redirect back to the operator's own address is the operator's.
    auto back = load(head() + tools[0]);
    // This is the same loopback address that was refused above, but with the host and port the
    // tool file itself names.
    EXPECT_EQ(call(back, {{"next", site.url("/api")}}).content, "{\n  \"inside\": true\n}");
}

// A URL the call's arguments choose goes through the address guard at every
// hop: the first, the client's redirects and the tool's own.
TEST_F(RunFixture, AUrlTheArgumentsChooseMustPassTheAddressGuard) {
    site.set("/api", {200, {}, R"({"inside":true})"});
    // The redirect names the site by its loopback address, so a call can start at an admitted name
    // and still be led to a refused address on the second hop.
    site.set("/away", {302, {{"Location", site.url("/api")}}, ""});
    auto table = std::make_shared<corvane::http::ResolverTable>();
    table->names["public.test"] = {site.endpoint()};
    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    reach.addresses = {{"public.test"}, table};
    ScopedToolReach rules(std::move(reach));
    const std::string port = std::to_string(site.port());

    // The empty string leaves redirects to the HTTP client; the other value makes the tool follow
    // them itself. Both have to give the same refusals.
    for (const std::string redirects : {"", "  preserve_method: true\n"}) {
        auto tool = load(head() + "fetch:\n  url: '{{ input.url }}'\n" + redirects);
        ASSERT_TRUE(tool);
        EXPECT_EQ(call(tool, {{"url", site.url("/api")}}).content,
                  "Network error: ip 127.0.0.1 is not allowed (loopback address)");
        EXPECT_EQ(call(tool, {{"url", "http://public.test:" + port + "/away"}}).content,
                  "Network error: ip 127.0.0.1 is not allowed (loopback address)")
            << redirects;
        EXPECT_EQ(call(tool, {{"url", "http://public.test:" + port + "/api"}}).content, "{\n  \"inside\": true\n}");
    }
    // One admitted call in each of the two rounds gives two. The count is taken before the
    // unguarded call below adds another.
    EXPECT_EQ(sent("/api"), 2u);  // through the admitted name only

    // A host the tool file fixes is the operator's: not guarded.
    auto fixed = load(head() + "fetch:\n  url: '" + site.url("/api") + "?q={{ input.q }}'\n");
    EXPECT_TRUE(call(fixed, {{"q", "x"}}).success);
}

TEST_F(RunFixture, Bodies) {
    site.set("/in", {200, {}, "{}"});
    const std::string url = "  url: '" + site.url("/in") + "'\n  method: post\n";
    // A template that is a whole JSON value keeps its type, so n goes out as 3 and not as "3". The
    // quoted 'True' becomes true, while a bare yes stays text. With omit_empty the empty a goes,
    // and so does b once its null member is gone, but 0 and the elements inside the array d stay.
    struct Case {
        std::string fetch;
        Json input;
        std::string body;
        std::string content_type;
    } cases[] = {
        {"  json: {q: '{{ input.q }}', n: '{{ input.n }}'}\n", {{"q", "x"}, {"n", 3}}, R"({"n":3,"q":"x"})",
         "application/json"},
        {"  json: {a: '', b: {c: null}, d: [null, ''], e: 0, f: 'True', g: yes}\n  omit_empty: true\n",
         Json::object(), R"({"d":[null,""],"e":0,"f":true,"g":"yes"})", "application/json"},
        {"  json: {a: '', b: {c: null}, d: [null, ''], e: 0}\n", Json::object(),
         R"({"a":"","b":{"c":null},"d":[null,""],"e":0})", "application/json"},
        {"  form: {a: '{{ input.q }}', 'b c': 'д&='}\n", {{"q", "x y"}}, "a=x+y&b+c=%D0%B4%26%3D",
         "application/x-www-form-urlencoded"},
        {"  form: {}\n", Json::object(), "", "application/x-www-form-urlencoded"},
        {"  body: 'raw {{ input.q }}'\n", {{"q", 1}}, "raw 1", ""},
    };
    // Forms are encoded as application/x-www-form-urlencoded: a space turns into '+', and 'д&='
    // into the UTF-8 bytes and signs %D0%B4%26%3D. An empty form sends an empty body but still
    // names its type, while a raw body gets no content type.
    for (const auto& c : cases) {
        auto r = call(load(head() + "fetch:\n" + url + c.fetch), c.input);
        ASSERT_TRUE(r.success) << c.fetch << r.content;
        const auto request = site.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, c.body) << c.fetch;
        EXPECT_EQ(request.header("content-type"), c.content_type) << c.fetch;
    }

    // Multipart fields and files.
    dir.write("data/report.bin", "file-bytes");
    auto multi = call(load(head() + "fetch:\n" + url + "  multipart:\n    fields: {f: 'v{{ input.n }}'}\n    files: {up: '" +
                           dir.file("data/report.bin") + "'}\n"),
                      {{"n", 1}});
    ASSERT_TRUE(multi.success) << multi.content;
    const auto request = site.requests().back();
    // The boundary is not known beforehand, so only the text up to it can be compared.
    EXPECT_TRUE(request.header("content-type").starts_with("multipart/form-data; boundary=")) << request.header("content-type");
    // A blank line separates the headers of a part from its content, so these searches prove that
    // name and value belong to the same part.
    EXPECT_NE(request.body.find("name=\"f\"\r\n\r\nv1\r\n"), std::string::npos) << request.body;
    // Only the last component of the path is sent as the file name, not the directory.
    EXPECT_NE(request.body.find("name=\"up\"; filename=\"report.bin\"\r\n"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("\r\n\r\nfile-bytes\r\n"), std::string::npos) << request.body;

    const std::size_t before = site.requests().size();
    // Each case must fail before anything is sent. Line breaks in header values are refused
    // whether they come from the file or from the input. An absolute file path written in the tool
    // file was read above; here an absolute path from the input fails, and so does one that climbs
    // with "..".
    struct Failure {
        std::string fetch;
        Json input;
        std::string content;
    } failures[] = {
        {"  url: '" + site.url("/in") + "'\n  method: head\n", Json::object(), "unsupported HTTP method: HEAD"},
        {"  url: '" + site.url("/in") + "'\n  method: Options\n", Json::object(), "unsupported HTTP method: OPTIONS"},
        {url + "  headers: {X-Bad: \"a\\r\\nInjected: 1\"}\n", Json::object(),
         "invalid HTTP header value for 'X-Bad'"},
        {url + "  headers: {X-Bad: '{{ input.v }}'}\n", {{"v", "a\nb"}}, "invalid HTTP header value for 'X-Bad'"},
        {url + "  body: '{{ bad '\n", Json::object(), "body template: "},
        {url + "  json: {a: '{{ bad '}\n", Json::object(), "json body template: "},
        {url + "  form: {a: '{{ bad '}\n", Json::object(), "form 'a' template: "},
        {url + "  multipart: {fields: {m: '{{ bad '}}\n", Json::object(), "multipart field 'm' template: "},
        {url + "  multipart: {files: {m: '{{ bad '}}\n", Json::object(), "multipart file 'm' template: "},
        {url + "  multipart: {files: {m: '" + dir.file("absent.bin") + "'}}\n", Json::object(),
         "multipart file '" + dir.file("absent.bin") + "': "},
        {url + "  multipart: {files: {m: '{{ input.p }}'}}\n", {{"p", "/etc/hostname"}},
         "multipart file '/etc/hostname': "},
        {url + "  multipart: {files: {m: '{{ input.p }}'}}\n", {{"p", "a/../../x"}}, "multipart file 'a/../../x': "},
        {url + "  headers: {X-H: '{{ bad '}\n", Json::object(), "header 'X-H': "},
        {"  url: '{{ bad '\n", Json::object(), "Error building URL: "},
    };
    for (const auto& f : failures) {
        auto r = call(load(head() + "fetch:\n" + f.fetch), f.input);
        EXPECT_FALSE(r.success) << f.fetch;
        // Only the start is compared, because what follows is detail from the template engine or
        // the file system.
        EXPECT_TRUE(r.content.starts_with(f.content)) << f.fetch << " -> " << r.content;
    }
    EXPECT_EQ(site.requests().size(), before);

    // Fingerprints do not depend on the order of a form.
    RequestBody one{RequestBody::Form{{{"b", "2"}, {"a", "1"}}}};
    RequestBody two{RequestBody::Form{{{"a", "1"}, {"b", "2"}}}};
    EXPECT_EQ(body_fingerprint(one), body_fingerprint(two));
    // The pairs are sorted by name before they are written as JSON, so both forms give the same
    // text.
    EXPECT_EQ(body_fingerprint(one), R"([["a","1"],["b","2"]])");
    // Fields come first and files second. A file is represented by its field name and path, and
    // the flag beside them does not show up in the fingerprint.
    EXPECT_EQ(body_fingerprint(RequestBody{RequestBody::Multipart{{{"f", "v"}}, {{"up", "p", false}}}}),
              R"([[["f","v"]],[["up","p"]]])");
}

TEST_F(RunFixture, TwoStepTokensAndSignatures) {
    platform::ScopedEnv env;
    // PD_NOPE is removed explicitly, so that the failing signature below does not depend on the
    // environment the tests run in.
    env.set("PD_SIGN", "Jefe").unset("PD_NOPE");
    site.set("/token", {200, {}, R"({"data":{"token":"abc","num":42,"obj":{}}})"});
    site.set("/api", {200, {}, "{}"});
    const std::string api = "  url: '" + site.url("/api") + "'\n";
    // A dotted path and a JSON pointer lead to the same token. The prefix is put in front as
    // written, so its trailing space is what separates "Tok" from "abc".
    for (const std::string field : {"data.token", "/data/token"}) {
        auto r = call(load(head() + "fetch:\n" + api + "  auth: {token_url: '" + site.url("/token") +
                           "', field: '" + field + "', header: X-Token, prefix: 'Tok '}\n"),
                      Json::object());
        ASSERT_TRUE(r.success) << r.content;
        EXPECT_EQ(site.requests().back().header("x-token"), "Tok abc") << field;
    }
    // A number is accepted as a token and sent as its text, whereas the object in the next case is
    // treated as if no token had been found.
    auto number = call(load(head() + "fetch:\n" + api + "  auth: {token_url: '" + site.url("/token") +
                            "', field: /data/num, header: X-Token}\n"),
                       Json::object());
    EXPECT_EQ(site.requests().back().header("x-token"), "42");
    auto object = call(load(head() + "fetch:\n" + api + "  auth: {token_url: '" + site.url("/token") +
                            "', field: /data/obj, header: X-Token}\n"),
                       Json::object());
    EXPECT_EQ(object.content, "Auth error: token field not found in response");
    site.set("/denied", {403, {}, ""});
    EXPECT_EQ(call(load(head() + "fetch:\n" + api + "  auth: {token_url: '" + site.url("/denied") +
                        "', field: t, header: X}\n"),
                   Json::object())
                  .content,
              "Auth error: token request HTTP 403 Forbidden");

    // HMAC-SHA256 of a known vector, in a header and in the query.
    const std::string sign = "  sign: {secret_env: PD_SIGN, template: 'what do ya want for nothing?', ";
    auto hex = call(load(head() + "fetch:\n" + api + sign + "header: X-Sig}\n"), Json::object());
    ASSERT_TRUE(hex.success) << hex.content;
    EXPECT_EQ(site.requests().back().header("x-sig"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The signature is added as a query parameter, and the base64 padding '=' has to be
    // percent-encoded as %3D there.
    call(load(head() + "fetch:\n" + api + sign + "query: sig, encoding: base64}\n"), Json::object());
    EXPECT_EQ(site.requests().back().target, "/api?sig=W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM%3D");
    call(load(head() + "fetch:\n" + api + sign + "header: X-Sig, encoding: BASE64}\n"), Json::object());
    // The encoding name is case-sensitive: BASE64 falls back to hex. A 32-byte digest has 64 hex
    // digits, while base64 would give 44 characters.
    EXPECT_EQ(site.requests().back().header("x-sig").size(), 64u);
    // The default template signs the method as written, the URL and the body.
    call(load(head() + "fetch:\n" + api + "  method: get\n  sign: {secret_env: PD_SIGN, header: X-Sig}\n"),
         Json::object());
    // The GET has no body, so the signed text is just the method and the URL. The method stays in
    // lower case here because the tool file writes it so.
    const std::string expected_text = "get" + site.url("/api");
    call(load(head() + "fetch:\n" + api + "  sign: {secret_env: PD_SIGN, header: X-Sig2, template: '" +
              expected_text + "'}\n"),
         Json::object());
    auto requests = site.requests();
    // Neither of these calls fetches a token, so their two requests are next to each other at the
    // end of the record.
    EXPECT_EQ(requests[requests.size() - 2].header("x-sig"), requests.back().header("x-sig2"));
    EXPECT_EQ(call(load(head() + "fetch:\n" + api + "  sign: {secret_env: PD_NOPE, header: X}\n"), Json::object())
                  .content,
              "Sign error: sign: env 'PD_NOPE' is not set");

    // Configured headers, then the two-step header, then the signature.
    call(load(head() + "fetch:\n" + api + "  headers: {X-First: 1}\n  auth: {token_url: '" + site.url("/token") +
              "', field: data.token, header: X-Token}\n" + sign + "header: X-Sig}\n"),
         Json::object());
    std::vector<std::string> order;
    const auto last = site.requests().back();
    // Headers that the HTTP client adds on its own are left out by the "x-" filter, so only the
    // order of the configured ones counts.
    for (const auto& [name, value] : last.headers)
        if (name.starts_with("x-")) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"x-first", "x-token", "x-sig"}));
}

TEST_F(RunFixture, OAuth2RefreshOnce) {
    platform::ScopedEnv env;
    env.set("PD_ID", "i").set("PD_SECRET", "s");
    // The lifetime of 3600 s keeps the tokens from expiring during the test, so a new one is
    // fetched only because of a 401.
    site.set_sequence("/token", {{200, {}, R"({"access_token":"t1","expires_in":3600})"},
                                 {200, {}, R"({"access_token":"t2","expires_in":3600})"},
                                 {200, {}, R"({"access_token":"t3","expires_in":3600})"}});
    // The first call uses the first two replies: 401, then success with a new token. The second
    // call uses the other two, and its second 401 is final.
    site.set_sequence("/api", {{401, {}, "no"}, {200, {}, R"({"ok":1})"}, {401, {}, "no"}, {401, {}, "no"}});
    auto tool = load(head() + "fetch:\n  url: '" + site.url("/api") + "'\n  oauth2: {token_url: '" +
                     site.url("/token") + "', grant: client_credentials, client_id_env: PD_ID, client_secret_env: "
                     "PD_SECRET}\n");
    auto r = call(tool, Json::object());
    ASSERT_TRUE(r.success) << r.content;
    auto requests = site.requests();
    // The order is token, API with 401, token, API with 200. That is why the API requests are at
    // indexes 1 and 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t1");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer t2");
    auto second = call(tool, Json::object());
    EXPECT_FALSE(second.success);
    EXPECT_NE(second.content.find(R"("status":401)"), std::string::npos);
    // The second call starts with t2 from the first and fetches only t3 after its 401. Had it
    // asked for a token at the start, there would be four token requests.
    EXPECT_EQ(sent("/token"), 3u);
    EXPECT_EQ(sent("/api"), 4u);

    // Without oauth2 a 401 is final at once.
    site.set("/plain", {401, {}, ""});
    call(load(head() + "fetch: {url: '" + site.url("/plain") + "'}\n"), Json::object());
    EXPECT_EQ(sent("/plain"), 1u);
}

TEST_F(RunFixture, PaginationLoop) {
    site.set("/pages", {200, {}, ""});
    site.set_sequence("/pages", {{200, {}, R"({"items":[1,2],"next":"t 1"})"},
                                 {200, {}, R"({"items":[3,4],"next":"t2"})"},
                                 {200, {}, R"({"items":[5,6]})"}});
    // The map stays open so that the limits below can be added before the closing brace. The URL
    // already carries a page_token, which later pages have to replace.
    const std::string fetch = "fetch:\n  url: '" + site.url("/pages") +
                              "?a=1&page_token=old'\n  pagination: {token_field: next, items_field: items";
    auto all = call(load(head() + fetch + "}\n"), Json::object());
    ASSERT_TRUE(all.success) << all.content;
    EXPECT_EQ(Json::parse(all.content),
              Json::parse(R"({"items":[1,2,3,4,5,6],"page_info":{"has_more":false,"next_token":null,"returned":6,"total":null}})"));
    auto requests = site.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The old token is replaced in its place and not added a second time, and the blank in "t 1"
    // is encoded as '+'.
    EXPECT_EQ(requests[1].target, "/pages?a=1&page_token=t+1");
    EXPECT_EQ(requests[2].target, "/pages?a=1&page_token=t2");

    // The item limit is checked after whole pages: with max_items 3 the second page is kept in
    // full and 4 items come back. A max_pages of 0 still fetches one page. In each case next_token
    // names the page at which a later call can go on.
    struct Case {
        std::string limits;
        std::string info;
    } cases[] = {
        {", max_pages: 2", R"({"has_more":true,"next_token":"t2","returned":4,"total":null})"},
        {", max_items: 3", R"({"has_more":true,"next_token":"t2","returned":4,"total":null})"},
        {", max_pages: 0", R"({"has_more":true,"next_token":"t 1","returned":2,"total":null})"},
    };
    for (const auto& c : cases) {
        // Scripted again for each case, so that each starts at the first page whatever the case
        // before it left over.
        site.set_sequence("/pages", {{200, {}, R"({"items":[1,2],"next":"t 1"})"},
                                     {200, {}, R"({"items":[3,4],"next":"t2"})"},
                                     {200, {}, R"({"items":[5,6]})"}});
        auto r = call(load(head() + fetch + c.limits + "}\n"), Json::object());
        EXPECT_EQ(to_json_text(Json::parse(r.content)["page_info"]), c.info) << c.limits;
    }

    // A failed second page drops the items; a resumed token goes out first.
    site.set_sequence("/pages", {{200, {}, R"({"items":[1],"next":"n"})"}, {404, {}, ""}});
    // The tool file does not mention page_token; the tool takes it from the input by itself and
    // puts it on the first request. That request is the last but one on record, since the failed
    // second page follows it.
    auto failed = call(load(head() + "fetch:\n  url: '" + site.url("/pages") +
                            "'\n  pagination: {token_field: next, items_field: items}\n"),
                       {{"page_token", "resume"}});
    EXPECT_FALSE(failed.success);
    EXPECT_NE(failed.content.find(R"("status":404)"), std::string::npos);
    EXPECT_EQ(site.requests()[site.requests().size() - 2].target, "/pages?page_token=resume");
}

TEST_F(RunFixture, FallbackQuery) {
    site.set("/search", {200, {}, R"({"count":0})"});
    auto tool = load(head() + "fetch:\n  base: '" + site.url("") + "'\n  path: [search]\n  query: {q: '{{ q }}'}\n"
                     "  fallback_query: {q: '{{ q }}', broad: '1'}\n");
    // A count of 0 makes the tool ask again with the fallback query, and the second answer becomes
    // the result.
    site.set_sequence("/search", {{200, {}, R"({"count":0})"}, {200, {}, R"({"count":2})"}});
    auto r = call(tool, {{"q", "x"}});
    EXPECT_EQ(Json::parse(r.content)["count"], 2);
    auto requests = site.requests();
    EXPECT_EQ(requests.back().target, "/search?q=x&broad=1");

    // A count given as the text "0" also counts as empty. When the fallback finds nothing either,
    // the first answer is returned, which the "first" key shows.
    site.set_sequence("/search", {{200, {}, R"({"count":"0","first":true})"}, {200, {}, R"({"count":0})"}});
    auto both_empty = call(tool, {{"q", "x"}});
    EXPECT_EQ(Json::parse(both_empty.content)["first"], true);

    site.set("/search", {200, {}, R"({"count":0})"});
    const std::size_t before = sent("/search");
    // Without a fallback query an empty answer is simply the result, after one request.
    call(load(head() + "fetch:\n  url: '" + site.url("/search") + "'\n"), Json::object());
    EXPECT_EQ(sent("/search"), before + 1);
}

TEST_F(RunFixture, LoadingAndDefinition) {
    dir.write("tools/common.yaml", "base_url: http://profile.example\nheaders: {Accept: a, X-Key: k}\n");
    // The profile is looked up beside the tool file, which is why both are written under tools/.
    auto tool = load(head() + "ui: {icon: i}\nfetch:\n  extends: common.yaml\n  headers: {accept: b}\n",
                     "tools/a.yaml");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->fetch.config.base, "http://profile.example");
    // Accept, X-Key and accept all remain, as headers are merged by exact spelling at load time.
    // Names that differ only in case are reduced to one when a request is sent.
    EXPECT_EQ(tool->fetch.config.headers.size(), 3u);
    // Once the profile has been merged in, the reference to it is cleared.
    EXPECT_FALSE(tool->fetch.config.extends);
    const ToolDefinition def = definition(*tool);
    EXPECT_EQ(def.name, "t");
    EXPECT_EQ(def.parameters, Json::object());
    ASSERT_TRUE(def.ui);
    // A ui block with only an icon still lists the templates it does not set, as null.
    EXPECT_EQ(to_json_text(*def.ui), R"({"call_template":null,"failure_template":null,"icon":"i","result_template":null})");
    EXPECT_FALSE(definition(*load(head() + "fetch: {url: u}\n")).ui);

    dir.write("tools/broken.yaml", "base_url: [\n");
    auto broken = parse_config(dir.write("tools/b.yaml", head() + "fetch: {extends: broken.yaml}\n").string());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("fetch.extends '" + dir.file("tools/broken.yaml") + "': ")) << broken.error();

    // Another kind is no error: the parse succeeds with an empty optional. The comparison is
    // case-sensitive, and it comes before the required keys are checked, as this file has none of
    // them.
    for (const std::string kind : {"Pagedrift", "rss_tool"}) {
        auto declined = parse_config(dir.write("k.yaml", "kind: " + kind + "\n").string());
        ASSERT_TRUE(declined);
        EXPECT_FALSE(declined->has_value());
    }
    // A kind that is a number does not decline the file; it loads as if the key were absent.
    auto numbered = parse_config(dir.write("n.yaml", "kind: 5\n" + head() + "fetch: {url: u}\n").string());
    ASSERT_TRUE(numbered && numbered->has_value());
    auto nullparams = load("name: ''\ndescription: d\nparameters: null\nsource: {type: json}\nfetch: {url: u}\n");
    // An explicit null stays null and is not turned into an empty object. An empty name is
    // accepted as well.
    EXPECT_EQ(definition(*nullparams).parameters, Json(nullptr));
    EXPECT_EQ(definition(*nullparams).name, "");
    // The empty json map still counts as a body that was set, so it clashes with body.
    auto both = parse_config(dir.write("v.yaml", head() + "fetch: {body: a, json: {}}\n").string());
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(),
              "fetch: request body is ambiguous — set at most one of body, json, form, multipart (got body, json)");

    // Through the factory list: position 1, with the file's warning rules.
    auto factories = tool_factories();
    auto loaded = factories[0]->create(dir.write("f.yaml", head() + "fetch: {url: u}\nwarnings:\n  - contains: x\n"
                                                                    "    message: y\n")
                                           .string());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->warning_rules.size(), 1u);
}

TEST_F(RunFixture, OutputStage) {
    // The list holds n once as the integer 1 and once as 1.0, and next is a token. The extraction,
    // template and pagination cases below all draw on this one reply.
    site.set("/doc", {200, {}, R"({"data":{"title":null,"list":[{"s":"a","n":1},{"s":"b","n":1.0}]},"next":"tk"})"});
    const std::string fetch = "fetch:\n  url: '" + site.url("/doc") + "'\n";
    // A pointer to a null gives null, and one that leads nowhere gives its fallback; both leave a
    // warning. Matching n against 1.0 skips the integer 1 and picks the second entry, so the type
    // of a number counts.
    auto shaped = call(load(head() + fetch +
                            "extract:\n  title: {pointer: /data/title}\n  missing: {pointer: /data/none, fallback: f}\n"
                            "  firsts: {pointer: /data/list, collect_all: true, item_fields: {name: /s}}\n"
                            "  one: {pointer: /data/list, array_match: {n: 1.0}, value: s}\n"
                            "  flag: {compute: [{when: {op: not_null, pointer: /next}, then: yes}], default: no}\n"),
                       Json::object());
    ASSERT_TRUE(shaped.success) << shaped.content;
    const Json out = Json::parse(shaped.content);
    EXPECT_EQ(out["title"], nullptr);
    EXPECT_EQ(out["missing"], "f");
    EXPECT_EQ(to_json_text(out["firsts"]), R"([{"name":"a"},{"name":"b"}])");
    EXPECT_EQ(out["one"], "b");
    EXPECT_EQ(out["flag"], "yes");
    EXPECT_EQ(to_json_text(out["_warnings"]),
              R"(["title: resolved to null","missing: pointer '/data/none' not found in data"])");

    // Output that renders to plain text is returned as a JSON string, quotes included. The visual
    // text is parsed back into an object, and without an extract block, extracted is empty.
    auto output = call(load(head() + fetch + "output: '{{ input.w }}'\nvisual: {v: '{{ extracted | tojson }}'}\n"),
                       {{"w", "hello"}});
    EXPECT_EQ(output.content, "\"hello\"");
    ASSERT_TRUE(output.visual);
    EXPECT_EQ(to_json_text(*output.visual), R"({"v":{}})");
    // The expected start is 32 characters long; the template engine's own message follows it.
    EXPECT_EQ(call(load(head() + fetch + "output: '{{ bad '\n"), Json::object()).content.substr(0, 32),
              "Error rendering output template:");
    // Without items_field no list is counted, so returned is null, while the token alone is enough
    // for has_more.
    auto paged = call(load(head() + fetch + "  pagination: {token_field: next}\noutput: {p: '{{ extracted.page_info | tojson }}'}\n"),
                      Json::object());
    EXPECT_EQ(to_json_text(Json::parse(paged.content)), R"({"p":{"has_more":true,"next_token":"tk","returned":null}})");

    site.set("/bad", {200, {{"Content-Type", "text/plain"}}, "not json"});
    auto bad = call(load(head() + "fetch: {url: '" + site.url("/bad") + "'}\n"), Json::object());
    EXPECT_TRUE(bad.content.starts_with(R"({"content_type":"text/plain","error":"Invalid JSON response: )"))
        << bad.content;

    // A page nesting deeper than any real one is refused before it is parsed.
    std::string deep_page;
    // No div is closed, so each one opens a level deeper and the paragraph ends up below 100,000
    // levels, against a limit of 512.
    for (int i = 0; i < 100'000; ++i) deep_page += "<div>";
    site.set("/deep", {200, {{"Content-Type", "text/html"}}, deep_page + "<p>x</p>"});
    auto deep = call(load(head("source: {type: html, selector: p, fields: {t: {selector: '', attr: text}}}\n") +
                          "fetch: {url: '" + site.url("/deep") + "'}\n"),
                     Json::object());
    EXPECT_FALSE(deep.success);
    EXPECT_EQ(Json::parse(deep.content).value("error", ""),
              "Cannot read the HTML page: its elements nest deeper than 512 levels.")
        << deep.content;

    // A file source sends nothing; marks at its start are dropped.
    dir.write("data.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"k\": 1}");
    const std::size_t before = site.requests().size();
    // The fetch block names a URL and a token request, and neither may be sent when the data comes
    // from a file.
    auto file = call(load(head("source: {type: file_json, file: '" + dir.file("data.json") + "'}\n") +
                          "fetch: {url: '" + site.url("/doc") + "', auth: {token_url: '" + site.url("/doc") +
                          "', field: x, header: h}}\n"),
                     Json::object());
    EXPECT_EQ(file.content, "{\n  \"k\": 1\n}");
    auto missing = call(load(head("source: {type: file_json, file: " + dir.file("none.json") + "}\n") +
                             "fetch: {url: u}\n"),
                        Json::object());
    EXPECT_TRUE(missing.content.starts_with("Invalid JSON file '" + dir.file("none.json") + "': ")) << missing.content;
    EXPECT_EQ(site.requests().size(), before);
}

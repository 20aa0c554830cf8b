// The web-fetch tool's own cost: HTML item extraction, devalue decoding, and
// a whole call against a loopback site beside a bare client GET of the same
// body (with and without a cache hit).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "corvane/http/client.hpp"
#include "corvane_tools/html/html_document.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"
#include "corvane_tools/pagedrift/tool.hpp"
#include "support/fixture_site.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;

// Built on the first call and kept until exit, so the extraction and the nesting scan read the
// same bytes and neither times the building.
const std::string& big_page() {
    static const std::string page = [] {
        std::string p = "<html><body><ul>";
        // The size ends the loop, not a count: the item that takes the text to 2 MiB (2,097,152
        // bytes) or past it is the last, so the page ends a little over that. Reports must use
        // page.size(), not the round figure.
        for (int i = 0; p.size() < (std::size_t{2} << 20); ++i) {
            const std::string n = std::to_string(i);
            p += "<li class=item><h3>Title " + n + "</h3><a href='/p/" + n + "'>link</a><span class=price>" + n +
                 ".99</span><p>Some description text of the item number " + n + ".</p></li>";
        }
        return p + "</ul></body></html>";
    }();
    return page;
}

void BM_ExtractHtml(benchmark::State& state) {
    const std::string& page = big_page();
    // Three lookups per li.item: the text of its h3, the href of its link and the text of its
    // .price. Item 7 gives "Title 7", "/p/7" and "7.99".
    config::OrderedMap<HtmlFieldConfig> fields;
    fields.set("title", {"h3", "text"});
    fields.set("link", {"a", "href"});
    fields.set("price", {".price", "text"});
    for (auto _ : state) {
        auto items = pagedrift::extract_html(page, "li.item", fields);
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractHtml)->Unit(benchmark::kMillisecond);

// The part of it that the nesting check before parsing takes.
void BM_TagNestingScan(benchmark::State& state) {
    const std::string& page = big_page();
    for (auto _ : state) benchmark::DoNotOptimize(html::tag_nesting_depth(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TagNestingScan)->Unit(benchmark::kMillisecond);

void BM_DecodeDevalue(benchmark::State& state) {
    // In devalue's flat form slot 0 is the root, and numbers inside its array are slot indices,
    // while a number that is itself a slot is a plain value. So root entry 3 leads to "text" in
    // slot 3, and entry 4 leads to slot 4, which holds the value 4.
    Json table = Json::array();
    Json root = Json::array();
    for (int i = 1; i <= 999'999; ++i) root.push_back(i);
    // The root has to go in first: its indices start at 1 and count on it filling slot 0.
    table.push_back(std::move(root));
    for (int i = 1; i <= 999'999; ++i) table.push_back(i % 2 ? Json("text") : Json(i));
    for (auto _ : state) {
        auto doc = pagedrift::decode_devalue(table);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_DecodeDevalue)->Unit(benchmark::kMillisecond);

struct Site {
    testkit::FixtureSite site;
    std::filesystem::path dir;
    std::string body;
    Site() {
        body = R"({"items":[)";
        for (int i = 0; i < 50; ++i) body += fmt::format(R"({}{{"id":{},"name":"n"}})", i ? "," : "", i);
        body += "]}";
        site.set("/api", {200, {{"Content-Type", "application/json"}}, body});
        // The process id keeps two runs at the same time from writing over each other's tool
        // files.
        dir = std::filesystem::temp_directory_path() / ("pagedrift-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    std::shared_ptr<const pagedrift::LoadedPagedrift> tool(std::uint64_t ttl) {
        const auto path = dir / ("tool" + std::to_string(ttl) + ".yaml");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before parse_config opens it. A named stream would still be holding the text
        // back.
        std::ofstream(path) << "name: t\ndescription: d\nparameters: {}\nsource: {type: json}\nfetch:\n  url: '"
                            << site.url("/api") << "'\n  cache_ttl_secs: " << ttl
                            << "\nextract:\n  first: {pointer: /items/0/name}\n  all: {pointer: /items, transform: len}\n";
        auto loaded = pagedrift::parse_config(path.string());
        return **loaded;
    }
};

// The server starts on first use, so a run filtered to the HTML or devalue cases never starts it.
// Tool calls and the bare GET share this one site and body.
Site& site() {
    static Site s;
    return s;
}

void run_calls(benchmark::State& state, std::uint64_t ttl) {
    auto tool = site().tool(ttl);
    boost::asio::io_context io;
    const Json input = Json::object();
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(io, pagedrift::run(*tool, input, {}), boost::asio::use_future);
        // A run() that ends for lack of work leaves the context stopped. Without restart() the
        // next run() would return at once, and done.get() would wait forever on a coroutine that
        // never ran.
        io.restart();
        io.run();
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunNoCache(benchmark::State& state) { run_calls(state, 0); }
// The input and URL stay the same from call to call, so within the 3600 seconds later calls can be
// answered from what the first one stored.
void BM_RunCacheHit(benchmark::State& state) { run_calls(state, 3600); }
BENCHMARK(BM_RunNoCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunCacheHit)->Unit(benchmark::kMicrosecond);

// Baseline: the bare client fetching the same body from the same site.
void BM_BareClientGet(benchmark::State& state) {
    const corvane::http::Client client;
    const std::string url = site().site.url("/api");
    boost::asio::io_context io;
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<std::size_t> {
                corvane::http::Request request;
                request.url = url;
                auto response = co_await client.send(std::move(request));
                if (!response) co_return 0;
                // Reads the body to its end, so the baseline times the whole transfer and not just
                // the headers.
                co_return (co_await response->read_all()).size();
            },
            boost::asio::use_future);
        io.restart();
        io.run();
        benchmark::DoNotOptimize(done.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareClientGet)->Unit(benchmark::kMicrosecond);

}  // namespace

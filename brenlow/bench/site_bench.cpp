// Loading a generated site of 200 pages (the pause a reload adds), and
// rendering one document page with its validator (the work of a request).
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "brenlow/site/endpoints.hpp"
#include "brenlow/site/render.hpp"
#include "brenlow/site/site.hpp"

namespace {

namespace fs = std::filesystem;

// Writes a throwaway documentation site to the temporary directory and removes it again when the
// object dies. The benchmarks hold such an object for their whole run, since the loader reads from
// its directory. One times the loading itself; the other loads once, then times rendering a page
// and wrapping it in a response.
struct GeneratedSite {
    fs::path dir;
    GeneratedSite() {
        // The process id keeps parallel runs of the program apart. Within one process the path is
        // always the same, so two of these objects must not be alive together: the first to go
        // would delete the other's files.
        dir = fs::temp_directory_path() / ("corvane-site-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "pages");
        std::string front = "---\ntitle: Bench\ncards:\n  - title: Start\n    href: start.html\nextra_pages:\n";
        const std::string body =
            "# Heading\n\nSome *text* with a [link](doc-p1.md#heading) and `code`.\n\n"
            "## Steps\n\n1. one\n2. two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```mermaid\ngraph TD; A-->B\n```\n\n";
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(i);
            // Integer division puts 20 pages in a section: pages 0 to 19 go to S0, and page 100
            // goes to S5.
            front += "  - title: Page " + n + "\n    href: doc-p" + n + ".html\n    src: pages/doc-p" + n +
                     ".md\n    section: S" + std::to_string(i / 20) + "\n";
            std::string text;
            for (int k = 0; k < 8; ++k) text += body;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything loads the site.
            std::ofstream(dir / "pages" / ("doc-p" + n + ".md")) << text;
        }
        std::ofstream(dir / "pages/start.md") << body;
        std::ofstream(dir / "index.md") << front << "---\nWelcome\n";
        for (const char* t : {"index.tpl.html", "page.tpl.html", "doc.tpl.html"})
            std::ofstream(dir / t) << "<html><head>{head}</head><body>{nav_links}{doc_nav}{content}{pager}</body></html>";
    }
    ~GeneratedSite() { fs::remove_all(dir); }
};

void BM_LoadSite200Pages(benchmark::State& state) {
    GeneratedSite site;
    for (auto _ : state) {
        auto loaded = brenlow::site::load_site(site.dir);
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadSite200Pages)->Unit(benchmark::kMillisecond);

void BM_RenderDocPage(benchmark::State& state) {
    GeneratedSite generated;
    auto loaded = brenlow::site::load_site(generated.dir);
    if (!loaded) {
        state.SkipWithError(loaded.error().c_str());
        return;
    }
    brenlow::server::Headers headers;
    headers.insert("host", "bench.example");
    // A reference into the loaded site, so loaded must outlive the loop; at() throws if the page
    // was not loaded.
    const std::string& body = loaded->pages.at("doc-p100.html");
    for (auto _ : state) {
        auto res = brenlow::site::html_response(
            brenlow::site::render_doc_page(*loaded, "doc-p100.html", body, headers, false), headers);
        benchmark::DoNotOptimize(res);
    }
}
BENCHMARK(BM_RenderDocPage);

}  // namespace

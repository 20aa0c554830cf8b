// Printing a document's HTML to PDF: the page's connections go through a
// gate of the print's own, so a document that loads from this machine gets
// nothing of it, and its print still comes out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "corvane_tools/pdf/pdf_text.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "tessfold/office_fixture.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

namespace {

// A page on 127.0.0.1 that a document loads three ways: an image, a frame
// (its own renderer) and an image by the name that resolves to loopback.
std::string loading_page(const corvane::testkit::FixtureSite& site) {
    const std::string by_name = "http://localhost:" + std::to_string(site.port()) + "/by-name.png";
    return "<!doctype html><html><body><p>Quarterly report</p><img src='" + site.url("/pixel.png") +
           "'><iframe src='" + site.url("/frame.html") + "'></iframe><img src='" + by_name + "'></body></html>";
}

void serve_secrets(corvane::testkit::FixtureSite& site) {
    site.set_fallback([](const corvane::testkit::SiteRequest&) {
        return corvane::testkit::SiteReply{200, {{"Content-Type", "text/html"}}, "<p>TOP-SECRET</p>"};
    });
}

std::set<std::string> paths_asked(const corvane::testkit::FixtureSite& site) {
    std::set<std::string> out;
    for (const auto& request : site.requests()) out.insert(request.path());
    return out;
}

}  // namespace

TEST(PdfPrint, CommandLine) {
    const auto args = pdf_render::print_arguments("http://127.0.0.1:4321/0a1b/document.html", "/work/out/r.pdf",
                                                  "http://127.0.0.1:4321");
    EXPECT_EQ(args.front(), "--headless");
    EXPECT_EQ(args[args.size() - 2], "--print-to-pdf=/work/out/r.pdf");
    EXPECT_EQ(args.back(), "http://127.0.0.1:4321/0a1b/document.html");
    const bool sandboxless = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
    EXPECT_EQ(sandboxless, ::geteuid() == 0);
    for (const char* flag : {"--proxy-server=http://127.0.0.1:4321", "--proxy-bypass-list=<-loopback>",
                             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                             "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"})
        EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
}

TEST(PdfPrint, ThePageReachesOnlyWhatTheToolsReach) {
    const std::string chromium = CORVANE_TEST_CHROMIUM;
    if (chromium.empty() || !fs::exists(chromium)) GTEST_SKIP() << "no chromium";
    corvane::testkit::FixtureSite site;
    serve_secrets(site);
    corvane::testkit::TempDir dir;
    const fs::path html = dir.write("page.html", loading_page(site));
    struct Case {
        std::vector<std::string> admitted;
        std::set<std::string> asked;
    } cases[] = {
        // The defaults: nothing of this machine.
        {{}, {}},
        // One port of 127.0.0.1 admitted: that address, not the name leading to it.
        {{"127.0.0.1:" + std::to_string(site.port())}, {"/pixel.png", "/frame.html"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ToolReach rules = tool_reach_for(config::ServerConfig{}, "config");
        rules.addresses.admit_hosts = c.admitted;
        ScopedToolReach reach(std::move(rules));
        const fs::path out = dir.path() / ("out" + std::to_string(n++) + ".pdf");
        const auto printed = corvane::testkit::run(pdf_render::print_html_to_pdf(chromium, html, out));
        ASSERT_TRUE(printed) << printed.error();
        EXPECT_EQ(tools::testkit::read_text(out).rfind("%PDF-", 0), 0u);
        if (!c.asked.empty()) {
            EXPECT_TRUE(site.wait_for_requests(c.asked.size()));
        }
        EXPECT_EQ(paths_asked(site), c.asked);
    }
}

// The document is all of this machine the page sees: a frame, an object
// or an image of a local file, by its file:// address or beside the
// document, is missing from the PDF.
TEST(PdfPrint, ThePageOpensNoFileOfThisMachine) {
    const std::string chromium = CORVANE_TEST_CHROMIUM;
    if (chromium.empty() || !fs::exists(chromium)) GTEST_SKIP() << "no chromium";
    corvane::testkit::TempDir dir;
    dir.write("secret.html", "<p>LOCAL-SECRET-7f3a</p>");
    dir.write("secret.txt", "LOCAL-SECRET-7f3a");
    const std::string local = "file://" + dir.path().string();
    const fs::path html = dir.write(
        "page.html", "<!doctype html><html><body><p>Quarterly report</p><iframe src='" + local +
                         "/secret.html'></iframe><iframe src='secret.html'></iframe><object data='" + local +
                         "/secret.txt'></object><iframe src='" + local + "/secret.txt'></iframe></body></html>");
    ScopedToolReach reach(tool_reach_for(config::ServerConfig{}, "config"));
    const fs::path out = dir.path() / "out.pdf";
    const auto printed = corvane::testkit::run(pdf_render::print_html_to_pdf(chromium, html, out));
    ASSERT_TRUE(printed) << printed.error();
    auto text = pdf_tool::extract_text(tools::testkit::read_text(out));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_NE(text->text.find("Quarterly report"), std::string::npos) << text->text;
    EXPECT_EQ(text->text.find("LOCAL-SECRET"), std::string::npos) << text->text;
}

// The PDF exporter program: its manifest, command line and exit statuses,
// and exports printed by Debian's chromium.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "corvane/kernel/handed_tool_addresses.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "tessfold/office_fixture.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

namespace {

struct Exported {
    int status = -1;
    std::string out;
    std::string err;
};

// quirepress with these arguments and variables (and nothing else of ours but ASAN_OPTIONS).
Exported quirepress(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::optional<fs::path>& cwd = std::nullopt) {
    platform::ChildCommand command{QUIREPRESS_BIN, args};
    platform::ChildRunOptions options;
    options.child.clean_env = true;
    options.child.env = {{"PATH", "/usr/bin:/bin"}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) options.child.env.emplace_back("ASAN_OPTIONS", asan);
    for (const auto& [name, value] : env) options.child.env.emplace_back(name, value);
    options.child.cwd = cwd;
    options.child.stdin_mode = platform::ChildStdio::null;
    auto ran = corvane::testkit::run(platform::run_child(std::move(command), std::move(options)));
    if (!ran) return {-1, "", ran.error()};
    return {ran->exit.code(), ran->stdout_text, ran->stderr_text};
}

bool starts_with_pdf(const fs::path& file) { return tools::testkit::read_text(file).rfind("%PDF-", 0) == 0; }

constexpr const char* kUsage = "usage: quirepress export <source> --out <target.pdf>\n";
constexpr const char* kExpected = "error: expected 'export <source> --out <target>'\n";

}  // namespace

TEST(Quirepress, ManifestByteForByte) {
    const Exported run = quirepress({"--info", "more", "words"}, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "{\n"
              "  \"name\": \"quirepress\",\n"
              "  \"version\": \"0.1.0\",\n"
              "  \"protocol\": 1,\n"
              "  \"kinds\": [\"exporter\"],\n"
              "  \"extensions\": [\".pdf\"],\n"
              "  \"runtime\": \"native-cpp\",\n"
              "  \"idle_timeout_seconds\": { \"default\": 60, \"verbs\": { \"export\": 180 } },\n"
              "  \"supports\": [\"from:docx\", \"from:xlsx\", \"from:pptx\"]\n"
              "}\n");
}

TEST(Quirepress, CommandLineAndExitStatuses) {
    tools::testkit::OfficeFixture office;
    const std::map<std::string, std::string> env{{"TABULON_BIN", office.stub({{"EXIT", "2"}, {"STDERR", " nope \n"}})}};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string target;  // the HTML file Tabulon is asked for, when it is
    } cases[] = {
        {{}, 64, kUsage, ""},
        {{"--help"}, 64, kUsage, ""},
        {{"EXPORT", "a", "--out", "b"}, 64, kUsage, ""},
        {{"export", "a.docx"}, 64, kExpected, ""},
        {{"export", "a.docx", "--out"}, 64, kExpected, ""},
        {{"export", "a.docx", "--out", "x.pdf", "--out"}, 64, kExpected, ""},
        {{"export", "--out", "x.pdf"}, 64, kExpected, ""},
        {{"export", "a.docx", "--out", "/o/x.pdf", "--out", "/o/y.pdf"}, 3, "tabulon could not render to HTML: nope\n",
         "/o/y.html"},
        {{"export", "a.docx", "--verbose", "--out", "/o/x"}, 3, "tabulon could not render to HTML: nope\n", "/o/x.html"},
    };
    for (const auto& c : cases) {
        fs::remove(office.log_path());
        const Exported run = quirepress(c.args, env);
        EXPECT_EQ(run.status, c.status) << c.args.size();
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        const auto commands = office.commands();
        if (c.target.empty()) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0], (std::vector<std::string>{"view", "a.docx", "html", "-o", c.target}));
            EXPECT_EQ(office.runs()[0]["env"]["TABULON_SKIP_UPDATE"], "1");
        }
    }
}

TEST(Quirepress, ExportPrintedByChromium) {
    const std::string chromium = CORVANE_TEST_CHROMIUM;
    if (chromium.empty() || !fs::exists(chromium)) GTEST_SKIP() << "no chromium";
    tools::testkit::OfficeFixture office;
    const auto source = office.dir.write("in.docx", "<p>Quarterly report</p>");
    const std::map<std::string, std::string> env{
        {"TABULON_BIN", office.stub()}, {"CORVANE_CHROME_BIN", chromium}, {"HOME", office.dir.path().string()}};

    fs::create_directories(office.dir.path() / "out");
    Exported run = quirepress({"export", source.string(), "--out", office.dir.file("out/report.pdf")}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(starts_with_pdf(office.dir.path() / "out/report.pdf"));
    EXPECT_FALSE(fs::exists(office.dir.path() / "out/report.html"));

    // A target that is itself an HTML file keeps its PDF.
    run = quirepress({"export", source.string(), "--out", office.dir.file("out/page.html")}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(starts_with_pdf(office.dir.path() / "out/page.html"));
    EXPECT_FALSE(fs::exists(office.dir.path() / "out/page.render.html"));
    EXPECT_EQ(office.commands().back()[4], office.dir.file("out/page.render.html"));

    // A relative target: the browser opens the file Tabulon wrote.
    run = quirepress({"export", source.string(), "--out", "out/rel.pdf"}, env, office.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(starts_with_pdf(office.dir.path() / "out/rel.pdf"));
    EXPECT_EQ(office.commands().back()[4], office.dir.file("out/rel.html"));
}

TEST(Quirepress, TheDocumentsPageReachesWhatItsStarterAdmits) {
    const std::string chromium = CORVANE_TEST_CHROMIUM;
    if (chromium.empty() || !fs::exists(chromium)) GTEST_SKIP() << "no chromium";
    corvane::testkit::FixtureSite site;
    site.set_fallback([](const corvane::testkit::SiteRequest&) {
        return corvane::testkit::SiteReply{200, {{"Content-Type", "text/html"}}, "<p>TOP-SECRET</p>"};
    });
    tools::testkit::OfficeFixture office;
    // Tabulon's HTML view of it loads an image and a frame from 127.0.0.1.
    const auto source = office.dir.write("in.docx", "<p>Quarterly report</p><img src='" + site.url("/pixel.png") +
                                                        "'><iframe src='" + site.url("/frame.html") + "'></iframe>");
    std::map<std::string, std::string> env{
        {"TABULON_BIN", office.stub()}, {"CORVANE_CHROME_BIN", chromium}, {"HOME", office.dir.path().string()}};
    const std::string target = office.dir.file("r.pdf");

    // Started by nobody that hands rules on: the defaults refuse this machine.
    Exported run = quirepress({"export", source.string(), "--out", target}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(starts_with_pdf(target));
    EXPECT_TRUE(site.requests().empty());

    // Rules that admit exactly the site's port, as a server hands them on.
    corvane::http::AddressPolicy admitting;
    admitting.admit_hosts = {"127.0.0.1:" + std::to_string(site.port())};
    env[std::string(kToolAddressesEnv)] = tool_addresses_text(admitting);
    fs::remove(target);
    run = quirepress({"export", source.string(), "--out", target}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(starts_with_pdf(target));
    ASSERT_TRUE(site.wait_for_requests(2));
    std::set<std::string> asked;
    for (const auto& request : site.requests()) asked.insert(request.path());
    EXPECT_EQ(asked, (std::set<std::string>{"/pixel.png", "/frame.html"}));

    // Rules that do not read: no export on other rules than the starter's.
    env[std::string(kToolAddressesEnv)] = "{\"admit_hosts\": 7}";
    fs::remove(target);
    fs::remove(office.log_path());
    run = quirepress({"export", source.string(), "--out", target}, env);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err.rfind("CORVANE_TOOL_ADDRESSES: ", 0), 0u) << run.err;
    EXPECT_TRUE(office.commands().empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST(Quirepress, FailuresOfEachStage) {
    tools::testkit::OfficeFixture office;
    const auto source = office.dir.write("in.docx", "doc");
    auto browser = [&](const std::string& file, const std::string& body) {
        const auto path = office.dir.write(file, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms(0755));
        return path.string();
    };
    const std::string silent = browser("silent-browser", "echo ' no output here ' >&2\nexit 0\n");
    const std::string crashing = browser("crashing-browser", "echo 'crashed' >&2\nexit 1\n");
    const std::string target = office.dir.file("r.pdf");
    struct Case {
        std::map<std::string, std::string> env;
        std::string err;
        bool html_left;
    } cases[] = {
        {{{"TABULON_BIN", ""}}, "run tabulon: ", false},
        {{{"TABULON_BIN", office.stub({{"NO_OUTPUT", "1"}}, "quiet.sh")}}, "tabulon could not render to HTML: \n", false},
        {{{"TABULON_BIN", office.stub()}, {"CORVANE_CHROME_BIN", silent}}, "browser failed to produce PDF: no output here\n",
         true},
        {{{"TABULON_BIN", office.stub()}, {"CORVANE_CHROME_BIN", crashing}}, "browser failed to produce PDF: crashed\n", true},
    };
    for (const auto& c : cases) {
        fs::remove(office.dir.path() / "r.html");
        const Exported run = quirepress({"export", source.string(), "--out", target}, c.env);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(fs::exists(office.dir.path() / "r.html"), c.html_left) << c.err;
        EXPECT_FALSE(fs::exists(target));
    }
}

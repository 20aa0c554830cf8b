// Running Tabulon: failures, time limits, locating and downloading it, and
// the environment each run gets.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <chrono>

#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/self.hpp"
#include "corvane_tools/tessfold/tabulon.hpp"
#include "office_fixture.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

namespace {

using corvane::testkit::InDirectory;

std::string stub_bytes() { return tools::testkit::read_text(TABULON_STUB_BIN); }

// A tool file of the fixture's folder with its own keys (no binary).
tessfold::ToolPtr plain_tool(const tools::testkit::OfficeFixture& office, const std::string& keys) {
    auto loaded = tessfold::parse_config("kind: tessfold\nname: office\noperation: extract\n" + keys, office.dir.path());
    if (!loaded || !loaded->has_value()) throw std::runtime_error(loaded ? "declined" : loaded.error());
    return **loaded;
}

}  // namespace

TEST(TessfoldTabulon, FailedRunsNameTheCommandAndItsOutput) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.docx", "Hello");
    struct Case {
        std::map<std::string, std::string> faults;
        std::string detail;
    } cases[] = {
        {{{"EXIT", "3"}, {"STDOUT", "  bad input \n"}}, "3): bad input"},
        {{{"EXIT", "2"}, {"STDOUT", "out"}, {"STDERR", " broken \n"}}, "2): broken"},
        {{{"EXIT", "1"}}, "1): "},
    };
    for (const auto& c : cases) {
        auto tool = office.tool("extract", "docx", "", c.faults);
        const ToolResult result = office.call(*tool, {{"path", input.string()}});
        EXPECT_FALSE(result.success);
        // Tabulon is handed a copy of the document, named as the command names it.
        const std::string handed = office.commands().back().at(1);
        EXPECT_EQ(fs::path(handed).filename(), "in.docx");
        EXPECT_NE(handed, input.string());
        EXPECT_EQ(result.content, "tessfold 'office' error: tabulon view " + handed + " text failed (exit " + c.detail);
        EXPECT_FALSE(result.data);
        EXPECT_FALSE(result.visual);
    }
}

TEST(TessfoldTabulon, TimeLimitOfAtLeastASecondKillsTheRun) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.docx", "Hello");
    auto tool = office.tool("extract", "docx", "timeout_secs: 0\n", {{"SLEEP", "30"}});
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = office.call(*tool, {{"path", input.string()}});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.content, "tessfold 'office' error: tabulon timed out after 0s");
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::seconds(10));
    const auto runs = office.runs();
    ASSERT_EQ(runs.size(), 1u);
    const pid_t pid = runs[0]["pid"].get<pid_t>();
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(TessfoldTabulon, OutputLargeOrNotText) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.docx", "Hello");
    // Within the tool's text limit a large output comes back whole.
    auto big = office.tool("extract", "docx", "max_text_bytes: 8000000\n", {{"BIG", "5000000"}});
    const ToolResult large = office.call(*big, {{"path", input.string()}});
    ASSERT_TRUE(large.success) << large.content.substr(0, 200);
    EXPECT_EQ(large.content.size(), 5000000u);
    EXPECT_EQ((*large.data)["chars"], 5000000);
    auto garbled = office.tool("extract", "docx", "", {{"BAD_UTF8", "1"}});
    const ToolResult empty = office.call(*garbled, {{"path", input.string()}});
    ASSERT_TRUE(empty.success) << empty.content;
    EXPECT_EQ(empty.content, "");
    EXPECT_EQ(empty.data->dump(), R"({"chars":0,"mode":"text"})");
}

TEST(TessfoldTabulon, LocatingTheExecutable) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.docx", "Hello");
    fs::create_directories(office.dir.path() / "folder");
    InDirectory here(office.dir.path());
    // A configured binary that is no regular file, even with one at the default place.
    office.dir.write("data/tabulon/tabulon", stub_bytes());
    fs::permissions(office.dir.path() / "data/tabulon/tabulon", fs::perms(0755));
    auto folder = plain_tool(office, "binary: folder\n");
    EXPECT_EQ(office.call(*folder, {{"path", input.string()}}).content,
              "tessfold 'office' error: configured binary not found: folder");
    auto missing = plain_tool(office, "binary: nothing/here\n");
    EXPECT_EQ(office.call(*missing, {{"path", input.string()}}).content,
              "tessfold 'office' error: configured binary not found: nothing/here");
    // The default place, found once and kept.
    auto found = plain_tool(office, "auto_download: false\n");
    const ToolResult ran = office.call(*found, {{"path", input.string()}});
    EXPECT_EQ(ran.content, "Hello");
    EXPECT_EQ(found->tabulon_path.get(), office.dir.path() / "data/tabulon/tabulon");
    // A binary given relative to the current directory runs from there, whatever the run's directory.
    auto relative = plain_tool(office, "binary: data/tabulon/tabulon\n");
    EXPECT_EQ(office.call(*relative, {{"path", input.string()}}).content, "Hello");

    fs::remove(office.dir.path() / "data/tabulon/tabulon");
    auto offline = plain_tool(office, "auto_download: false\n");
    EXPECT_EQ(office.call(*offline, {{"path", input.string()}}).content,
              "tessfold 'office' error: tabulon binary not found at " +
                  (office.dir.path() / "data/tabulon/tabulon").string() + " and auto_download is disabled");
}

TEST(TessfoldTabulon, DownloadsAreCheckedBeforeAnythingIsWritten) {
    tools::testkit::OfficeFixture office;
    corvane::testkit::FixtureSite site;
    const std::string bytes = stub_bytes();
    const std::string digest = platform::sha256_hex(bytes);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    site.set("/tabulon", {200, {}, bytes});
    site.set("/gone", {404, {}, "no"});
    const auto input = office.dir.write("in.docx", "Hello");
    InDirectory here(office.dir.path());
    const fs::path target = office.dir.path() / "data/tabulon/tabulon";
    const std::string url = site.url("/tabulon");
    struct Case {
        std::string keys;
        std::string error;  // empty: the download works
    } cases[] = {
        {"download_url: " + site.url("/gone") + "\nsha256: '" + digest + "'\n",
         "download " + site.url("/gone") + ": HTTP 404 Not Found"},
        {"download_url: " + url + "\nsha256: '" + digest.substr(1) + "'\n",
         "SHA-256 mismatch for " + url + ": expected " + digest.substr(1) + ", got " + digest},
        {"download_url: " + url + "\nsha256: '" + std::string(64, '0') + "'\n",
         "SHA-256 mismatch for " + url + ": expected " + std::string(64, '0') + ", got " + digest},
        {"download_url: " + url + "\nsha256: '" + upper + "'\n", ""},
        {"download_url: " + url + "\nsha256: '" + digest + "'\n", ""},
    };
    for (const auto& c : cases) {
        auto tool = plain_tool(office, c.keys);
        const ToolResult result = office.call(*tool, {{"path", input.string()}});
        if (c.error.empty()) {
            EXPECT_EQ(result.content, "Hello") << c.keys;
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
            EXPECT_FALSE(fs::exists(office.dir.path() / "data/tabulon/tabulon.tmp"));
            fs::remove(target);
        } else {
            EXPECT_EQ(result.content, "tessfold 'office' error: " + c.error) << c.keys;
            EXPECT_FALSE(fs::exists(target)) << c.keys;
            EXPECT_FALSE(fs::exists(office.dir.path() / "data/tabulon/tabulon.tmp")) << c.keys;
        }
    }
}

TEST(TessfoldTabulon, ConcurrentFirstCallsDownloadOnceAndAFailureIsRetried) {
    tools::testkit::OfficeFixture office;
    corvane::testkit::FixtureSite site;
    const std::string bytes = stub_bytes();
    site.set_sequence("/tabulon", {{404, {}, "not yet"}, {200, {}, bytes}});
    const auto input = office.dir.write("in.docx", "Hello");
    InDirectory here(office.dir.path());
    auto tool = plain_tool(office, "download_url: " + site.url("/tabulon") + "\nsha256: '" + platform::sha256_hex(bytes) + "'\n");
    EXPECT_EQ(office.call(*tool, {{"path", input.string()}}).content,
              "tessfold 'office' error: download " + site.url("/tabulon") + ": HTTP 404 Not Found");
    EXPECT_FALSE(tool->tabulon_path.is_set());

    boost::asio::io_context io;
    std::vector<ToolResult> results;
    const Json args{{"path", input.string()}};
    for (int i = 0; i < 4; ++i)
        boost::asio::co_spawn(io, tessfold::execute(*tool, args, nullptr),
                              [&](std::exception_ptr, ToolResult r) { results.push_back(std::move(r)); });
    io.run();
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) EXPECT_EQ(r.content, "Hello");
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST(TessfoldTabulon, EnvironmentAndExporterOrder) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.docx", "Hello");
    const auto exporter = office.dir.write("my-exporter", "#!/bin/sh\n");
    const auto env_exporter = office.dir.write("env-exporter", "#!/bin/sh\n");
    const fs::path beside = platform::current_executable()->parent_path() / "quirepress";
    ASSERT_TRUE(fs::exists(beside)) << beside;
    struct Case {
        std::optional<std::string> env;
        std::string keys;
        std::string expected;
    } cases[] = {
        {env_exporter.string(), "pdf_exporter: " + exporter.string() + "\n", env_exporter.string()},
        {office.dir.file("none"), "pdf_exporter: " + exporter.string() + "\n", exporter.string()},
        {std::nullopt, "pdf_exporter: " + office.dir.file("none") + "\n", beside.string()},
    };
    for (const auto& c : cases) {
        platform::ScopedEnv scoped;
        if (c.env) scoped.set("CORVANE_PDF_EXPORTER", *c.env);
        else scoped.unset("CORVANE_PDF_EXPORTER");
        auto tool = office.tool("extract", "docx", c.keys);
        EXPECT_EQ(tessfold::pdf_exporter_path(tool->config), fs::path(c.expected));
        fs::remove(office.log_path());
        ASSERT_TRUE(office.call(*tool, {{"path", input.string()}}).success);
        const Json env = office.runs().at(0)["env"];
        EXPECT_EQ(env.dump(), Json({{"TABULON_PLUGIN_EXPORTER_PDF", c.expected},
                                    {"TABULON_RESIDENT_FLUSH", "each"},
                                    {"TABULON_SKIP_UPDATE", "1"}})
                                  .dump());
    }
}

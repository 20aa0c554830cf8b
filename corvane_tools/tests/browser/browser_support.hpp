#pragma once
// What the browser tests share: Debian's chromium as the browser (the tests
// are skipped without it), local pages, and a check after every test that
// no browser process, profile folder or permit is left over.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/browser/browser_tool.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace corvane::tools::testkit {

// The chromium found when the tests were configured.
std::optional<std::string> chromium_path();

// Serves the pages of the browser tests.
void serve_pages(corvane::testkit::FixtureSite& site);

// Whether a process with this id is running (a zombie counts as ended).
bool process_running(pid_t pid);
// The processes whose command line contains `marker`.
std::size_t processes_with(const std::string& marker);

// Waits until every page session has finished its background close, then
// discards the idle browsers and waits until they have ended.
void settle_browsers();

// A test with chromium as the browser and the pages at `site`.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    BrowserToolConfig tool(const std::string& yaml) const;
    // Runs the tool on `args` to its end.
    ToolResult call(const std::string& yaml, Json args = Json::object()) const;
    std::string url(const std::string& path) const { return site.url(path); }

    corvane::testkit::FixtureSite site;
    platform::ScopedEnv env;
    // The pages' host is admitted, as a server admits its own services.
    std::optional<ScopedToolReach> reach;
};

}  // namespace corvane::tools::testkit

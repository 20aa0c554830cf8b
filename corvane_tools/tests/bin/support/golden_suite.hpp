#pragma once
// A table of command-line cases run in one temporary working directory and
// checked against the golden files of one folder. Each program gets a
// temporary folder of its own (TMPDIR), which must be empty again after
// every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/support/cli_case.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

inline void expect_golden_cases(const std::string& program, const std::string& golden_folder, const TempDir& dir,
                                const std::vector<CliCase>& cases) {
    const std::filesystem::path golden = std::filesystem::path(CORVANE_TOOLS_TEST_DIR) / "bin" / golden_folder;
    std::filesystem::create_directories(golden);
    const auto tmp = dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    for (CliCase c : cases) {
        SCOPED_TRACE(c.name);
        c.env.emplace_back("TMPDIR", tmp.string());
        const CliRun run = run_cli(program, c, dir.path());
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary folder was left behind";
        const std::string difference = check_golden(golden, c.name, golden_text(run, dir.path()));
        EXPECT_TRUE(difference.empty()) << difference;
    }
}

}  // namespace corvane::testkit

#pragma once
// Running a developer command line as a process and comparing what it
// wrote with a golden file of the repository. A golden file holds the exit
// status, standard output and standard error of one case:
//
//   status 1
//   --- stdout
//   ...
//   --- stderr
//   ...
//
// With CORVANE_UPDATE_GOLDEN=1 in the environment the files are written
// instead (review the difference before committing it).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testkit {

struct CliCase {
    CliCase(std::string name_, std::vector<std::string> args_, std::string stdin_text_ = {},
            std::vector<std::pair<std::string, std::string>> env_ = {})
        : name(std::move(name_)), args(std::move(args_)), stdin_text(std::move(stdin_text_)), env(std::move(env_)) {}

    std::string name;  // the golden file's name, without ".txt"
    std::vector<std::string> args;
    std::string stdin_text;
    std::vector<std::pair<std::string, std::string>> env;
};

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` in `cwd`.
CliRun run_cli(const std::string& program, const CliCase& c, const std::filesystem::path& cwd);

// The golden text of a run, with every occurrence of `cwd` written "<dir>"
// and date-times written "<time>".
std::string golden_text(const CliRun& run, const std::filesystem::path& cwd);

// Compares with (or writes) `<golden_dir>/<name>.txt`; the difference when
// they differ, empty when equal.
std::string check_golden(const std::filesystem::path& golden_dir, const std::string& name, const std::string& actual);

}  // namespace corvane::testkit

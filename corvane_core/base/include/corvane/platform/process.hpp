#pragma once
// Running a child program to its end without a shell: arguments are passed as
// they are. The call blocks until the program ends; run it on the blocking
// pool. Coroutines use run_child (child_process.hpp) instead.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::platform {

struct ProcessOptions {
    std::optional<std::filesystem::path> cwd;
    // Variables added to (or replacing those of) the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::string stdin_data;
    // After this long the program's process group is killed (SIGTERM, then
    // SIGKILL) and `timed_out` is set.
    std::optional<std::chrono::steady_clock::duration> time_limit;
};

struct ProcessOutput {
    int exit_code = 0;       // the exit status, or 128 + signal number when killed by a signal
    bool timed_out = false;
    std::string stdout_text;  // raw bytes
    std::string stderr_text;
};

// Starts `program` (looked up on PATH when it has no slash) with `args` and waits
// for it. Fails only when the program cannot be started. Output is read until
// both pipes end, or for a short while after the program has ended when
// something it left running still holds them. The program gets SIGTERM should
// this process end first (a parent-death signal).
Result<ProcessOutput, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                               const ProcessOptions& options = {});

}  // namespace corvane::platform

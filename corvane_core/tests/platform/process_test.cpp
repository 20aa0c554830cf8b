/*
 * Runs real programs through run_process and checks what comes back: untouched arguments, exit
 * code, captured streams, and the options for input, directory, environment and time limit. A
 * program that starts and exits non-zero still gives an ok result, while one that cannot be found
 * gives an error. The tests need printf, sh, head and true on the host.
 */
#include <gtest/gtest.h>

#include "corvane/platform/process.hpp"

using namespace corvane::platform;

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
    auto r = run_process("printf", {"%s|%s", "a b", "$HOME;`id`"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stdout_text, "a b|$HOME;`id`");
}

TEST(RunProcess, ExitCodesStreamsStdinCwdAndEnv) {
    ProcessOptions options;
    options.cwd = std::filesystem::path("/tmp");
    options.env = {{"CORVANE_X", "42"}};
    options.stdin_data = "from stdin\n";
    auto r = run_process("sh", {"-c", "cat; echo oops >&2; pwd; echo \"$CORVANE_X\"; exit 3"}, options);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->stdout_text, "from stdin\n/tmp\n42\n");
    EXPECT_EQ(r->stderr_text, "oops\n");
    EXPECT_FALSE(run_process("definitely-not-a-program-xyz", {}).ok());
    ProcessOptions big_input;
    // One mebibyte is more than a Linux pipe holds by default (64 KiB), so input is still
    // unwritten when head exits after its single byte.
    big_input.stdin_data = std::string(1 << 20, 'x');
    auto big = run_process("head", {"-c", "1"}, big_input);
    ASSERT_TRUE(big.ok());  // the child stops reading early; no SIGPIPE for us
    EXPECT_EQ(big->stdout_text, "x");
}

TEST(RunProcess, TimeLimitKillsTheProgram) {
    ProcessOptions limited;
    limited.time_limit = std::chrono::milliseconds(200);
    auto r = run_process("sh", {"-c", "echo started; sleep 30"}, limited);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    // What the program wrote before it was killed is still returned.
    EXPECT_EQ(r->stdout_text, "started\n");
    EXPECT_NE(r->exit_code, 0);
    limited.time_limit = std::chrono::seconds(30);
    auto quick = run_process("true", {}, limited);
    ASSERT_TRUE(quick.ok());
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->exit_code, 0);
}

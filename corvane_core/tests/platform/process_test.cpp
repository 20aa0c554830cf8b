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
    auto r = run_process("sh", {"-c", "cat; echo oops >&2; pwd; echo \"$CORVANE_X\"; exit 3"},
                         ProcessOptions{std::filesystem::path("/tmp"), {{"CORVANE_X", "42"}}, "from stdin\n"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->stdout_text, "from stdin\n/tmp\n42\n");
    EXPECT_EQ(r->stderr_text, "oops\n");
    EXPECT_FALSE(run_process("definitely-not-a-program-xyz", {}).ok());
    auto big = run_process("head", {"-c", "1"}, ProcessOptions{std::nullopt, {}, std::string(1 << 20, 'x')});
    ASSERT_TRUE(big.ok());  // the child stops reading early; no SIGPIPE for us
    EXPECT_EQ(big->stdout_text, "x");
}

/*
 * Checks that a script call context built from a tool context carries over its kernel, caller,
 * identifiers and configuration. It also checks that an empty tool context leaves the optional
 * parts unset.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/script_engine/context.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;
using namespace corvane::script_engine;

TEST(ScriptCallContext, FilledFieldForFieldFromAToolContext) {
    auto kernel = std::make_shared<Kernel>();
    ToolContext tool;
    tool.caller_pid = Pid::new_random();
    tool.kernel = kernel;
    // One kernel object fills several roles, so the comparisons below can test for the same object
    // and not just for a value being present.
    tool.tool_composer = kernel;
    tool.subagent_runner = kernel;
    tool.tool_history = kernel->tool_call_log();
    tool.session_id = "s";
    tool.user_id = "u";
    tool.template_name = "t";
    tool.temp_dir = std::filesystem::path("/tmp/x");
    const auto ctx = ScriptCallContext::from_tool_context(tool, Json{{"c", 1}});
    ASSERT_TRUE(ctx.model);
    EXPECT_EQ(ctx.model->pid, tool.caller_pid);
    EXPECT_EQ(ctx.model->kernel, tool.kernel);
    ASSERT_TRUE(ctx.tool_composer);
    // The composer is paired with the caller's pid, as the model is, so both act for the same
    // process.
    EXPECT_EQ(ctx.tool_composer->pid, tool.caller_pid);
    EXPECT_EQ(ctx.subagent_runner, tool.subagent_runner);
    EXPECT_EQ(ctx.tool_results, tool.tool_history);
    EXPECT_EQ(ctx.session_id, "s");
    EXPECT_EQ(ctx.user_id, "u");
    EXPECT_EQ(ctx.template_, "t");
    EXPECT_EQ(ctx.temp_dir, tool.temp_dir);
    EXPECT_EQ(ctx.config, (Json{{"c", 1}}));
    EXPECT_EQ(ctx.caller_pid(), tool.caller_pid);

    // With no kernel, composer or pid to copy, the parts stay empty and caller_pid() gives no
    // value instead of a made-up one.
    const auto bare = ScriptCallContext::from_tool_context(ToolContext{}, std::nullopt);
    EXPECT_FALSE(bare.model);
    EXPECT_FALSE(bare.tool_composer);
    EXPECT_FALSE(bare.caller_pid());
}

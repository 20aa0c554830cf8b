#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <fstream>
#include <thread>

#include "corvane_tools/shell/shell_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

ShellToolConfig shell_config_of(const std::string& yaml) {
    auto parsed = shell_tool::parse_config(yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

ToolResult call(const ShellToolConfig& config, Json args, std::optional<std::filesystem::path> temp_dir = {}) {
    auto tool = std::make_shared<shell_tool::ShellTool>(config);
    ToolContext ctx;
    ctx.temp_dir = std::move(temp_dir);
    return corvane::testkit::run(tool->execute_in_context(ctx, std::move(args), [](std::string) {}));
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

TEST(ShellTool, ParseDeclinesOtherKinds) {
    for (const char* text : {"name: s\ncommand: ls\n", "kind: script_tool\nname: s\n"}) {
        auto parsed = shell_tool::parse_config(text);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->has_value());
    }
    auto def = shell_tool::definition(shell_config_of("kind: shell_tool\nname: s\ncommand: ls\nui: {icon: x}\n"));
    EXPECT_EQ(def.to_json().dump(), R"({"description":"","name":"s","parameters":null,"ui":{"icon":"x"}})");
}

TEST(ShellTool, ExitCodesAndCaptureModes) {
    auto silent = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\nargs: ['-c', 'exit 3']\n"), Json::object());
    EXPECT_FALSE(silent.success);
    EXPECT_EQ(silent.content, "exit code 3");
    EXPECT_EQ(silent.data->dump(), R"({"exit_code":3,"parsed":null,"stderr":"","stdout":""})");

    const std::string both_streams = "command: sh\nargs: ['-c', 'echo ok; echo warn >&2']\n";
    struct Case {
        const char* capture;
        const char* content;
    } cases[] = {
        {"stdout", "ok\n[stderr] warn"},
        {"both", "ok\n[stderr] warn"},
        {"stderr", "warn"},
    };
    for (const auto& c : cases) {
        auto r = call(shell_config_of("kind: shell_tool\nname: s\n" + both_streams + "capture: " + c.capture + "\n"),
                      Json::object());
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.content, c.content) << c.capture;
        EXPECT_EQ((*r.data)["stdout"], "ok\n");
        EXPECT_EQ((*r.data)["stderr"], "warn\n");
    }
    auto only_err = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\nargs: ['-c', 'echo E1 >&2']\n"
                                   "capture: stderr\n"),
                         Json::object());
    EXPECT_EQ(only_err.content, "E1");
    auto empty_out = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\nargs: ['-c', 'echo E1 >&2; exit 2']\n"),
                          Json::object());
    EXPECT_EQ(empty_out.content, "exit code 2\n[stderr] E1");
}

TEST(ShellTool, TemplatesStdinEnvAndCwd) {
    corvane::testkit::TempDir dir;
    auto config = shell_config_of(
        "kind: shell_tool\nname: s\ncommand: sh\n"
        "args: ['-c', 'printf \"%s|%s|%s|\" \"$1\" \"$GREETING\" \"$(pwd)\"; cat', 'argv0', '{{ input.path }}']\n"
        "env: {GREETING: 'hi {{ input.who }}'}\n"
        "cwd: '{{ temp_dir }}'\n"
        "stdin: '{{ input.items[0] }}-{{ input.items | length }}'\n"
        "capture: stdout\n");
    auto r = call(config, {{"path", "a path/with spaces"}, {"who", "Ann"}, {"items", {"x", "y"}}}, dir.path());
    ASSERT_TRUE(r.success) << r.content;
    EXPECT_EQ(r.content, "a path/with spaces|hi Ann|" + std::filesystem::canonical(dir.path()).string() + "|x-2");

    auto empty_arg = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\n"
                                    "args: ['-c', 'echo $#', 'argv0', '{{ input.none }}', '']\n"),
                          Json::object());
    EXPECT_EQ(empty_arg.content, "2");
}

TEST(ShellTool, TemplateErrorStartsNoProcess) {
    corvane::testkit::TempDir dir;
    const std::string marker = dir.file("ran");
    auto r = call(shell_config_of("kind: shell_tool\nname: s\ncommand: touch\nargs: ['" + marker + "', '{{ input.x ']\n"),
                  Json::object());
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.content.starts_with("shell_tool 's' error: template error: ")) << r.content;
    EXPECT_FALSE(std::filesystem::exists(marker));

    auto missing = call(shell_config_of("kind: shell_tool\nname: s\ncommand: no-such-program-here\n"), Json::object());
    EXPECT_FALSE(missing.success);
    EXPECT_TRUE(missing.content.starts_with("shell_tool 's' error: cannot run 'no-such-program-here': "))
        << missing.content;
    EXPECT_FALSE(missing.data);
}

TEST(ShellTool, LargeNonUtf8AndJsonOutputs) {
    auto big = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\n"
                              "args: ['-c', 'head -c 1048576 /dev/zero | tr \"\\\\0\" x']\n"),
                    Json::object());
    ASSERT_TRUE(big.success) << big.content;
    EXPECT_EQ((*big.data)["stdout"].get<std::string>().size(), 1048576u);

    auto latin1 = call(shell_config_of("kind: shell_tool\nname: s\ncommand: printf\nargs: ['caf\\xe9']\n"), Json::object());
    EXPECT_EQ((*latin1.data)["stdout"], "");
    EXPECT_EQ(latin1.content, "exit code 0");

    const std::string json_cmd = "kind: shell_tool\nname: s\ncommand: printf\nparse_json: true\n";
    auto parsed = call(shell_config_of(json_cmd + "args: ['{\"a\": [1, 2]}']\n"), Json::object());
    EXPECT_EQ((*parsed.data)["parsed"], Json::parse(R"({"a":[1,2]})"));
    EXPECT_EQ(parsed.content, R"({"a": [1, 2]})");
    auto not_json = call(shell_config_of(json_cmd + "args: ['not json']\n"), Json::object());
    EXPECT_TRUE((*not_json.data)["parsed"].is_null());
    EXPECT_EQ(not_json.content, "not json");
}

TEST(ShellTool, TimeOutKillsTheChild) {
    corvane::testkit::TempDir dir;
    const std::string pid_file = dir.file("pid");
    auto r = call(shell_config_of("kind: shell_tool\nname: s\ncommand: sh\ntimeout_secs: 0\n"
                            "args: ['-c', 'echo $$ > " + pid_file + "; exec sleep 30']\n"),
                  Json::object());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.content, "shell_tool 's' error: command 'sh' timed out after 0s");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_alive(pid));
}

TEST(ShellTool, AbandonedCallKillsTheChild) {
    using namespace boost::asio::experimental::awaitable_operators;
    corvane::testkit::TempDir dir;
    const std::string pid_file = dir.file("pid");
    auto tool = std::make_shared<shell_tool::ShellTool>(shell_config_of(
        "kind: shell_tool\nname: s\ncommand: sh\nargs: ['-c', 'echo $$ > " + pid_file + "; exec sleep 30']\n"));
    corvane::testkit::run([](std::shared_ptr<shell_tool::ShellTool> t, std::string file) -> boost::asio::awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto give_up = [](boost::asio::any_io_executor ex, std::string file) -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(ex);
            while (!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0) {
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
        };
        // The timer side wins once the child has started; the call is dropped.
        co_await (t->execute(Json::object()) || give_up(executor, file));
    }(tool, pid_file));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // The child is killed when the call is dropped, and reaped in the background.
    for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_alive(pid));
}

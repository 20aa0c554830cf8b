#include "corvane_tools/shell/shell_tool.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/jinja/environment.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::tools::shell_tool {
namespace {

std::string temp_dir_text(const std::optional<std::filesystem::path>& temp_dir) {
    if (!temp_dir) return {};
    std::string text = temp_dir->string();
    return util::is_valid_utf8(text) ? text : std::string();
}

// The text without its trailing white space.
std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = util::trim_unicode(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string output_text(std::string raw) { return util::is_valid_utf8(raw) ? std::move(raw) : std::string(); }

std::string answer_text(const ShellToolConfig& config, const std::string& out, const std::string& err, int code) {
    std::string text(trim_end(config.capture == "stderr" ? err : out));
    if (text.empty()) text = "exit code " + std::to_string(code);
    if (config.capture != "stderr") {
        std::string_view err_trimmed = util::trim_unicode(err);
        if (!err_trimmed.empty()) {
            text += "\n[stderr] ";
            text += err_trimmed;
        }
    }
    return text;
}

}  // namespace

Result<std::string, std::string> render_field(std::string_view source, const Json& input,
                                              const std::optional<std::filesystem::path>& temp_dir) {
    jinja::Context context;
    if (auto set = context.set_json("input", input); !set) return Err{"template error: " + set.error().to_string()};
    context.set("temp_dir", jinja::Value(temp_dir_text(temp_dir)));
    auto rendered = jinja::EnvironmentBuilder{}.build()->render(source, context);
    if (!rendered) return Err{"template error: " + rendered.error().to_string()};
    return std::move(*rendered);
}

boost::asio::awaitable<Result<ToolResult, std::string>> run_command(const ShellToolConfig& config, const Json& input,
                                                                    std::optional<std::filesystem::path> temp_dir) {
    auto render = [&](const std::string& source) { return render_field(source, input, temp_dir); };
    auto command = render(config.command);
    if (!command) co_return Err{command.error()};
    platform::ChildCommand child{*command, {}};
    for (const auto& arg : config.args) {
        auto rendered = render(arg);
        if (!rendered) co_return Err{rendered.error()};
        child.args.push_back(std::move(*rendered));
    }
    platform::ChildRunOptions options;
    if (config.cwd) {
        auto cwd = render(*config.cwd);
        if (!cwd) co_return Err{cwd.error()};
        options.child.cwd = std::filesystem::path(*cwd);
    }
    if (config.stdin) {
        auto text = render(*config.stdin);
        if (!text) co_return Err{text.error()};
        options.stdin_data = std::move(*text);
    }
    for (const auto& [key, value] : config.env) {
        auto rendered = render(value);
        if (!rendered) co_return Err{rendered.error()};
        options.child.env.emplace_back(key, std::move(*rendered));
    }
    const std::uint64_t seconds = config.timeout_secs == 0 ? 1 : config.timeout_secs;
    options.child.time_limit = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, 1u << 30)));
    options.max_stdout_bytes = std::size_t{256} << 20;
    options.max_stderr_bytes = std::size_t{256} << 20;

    auto ran = co_await platform::run_child(child, std::move(options));
    if (!ran) co_return Err{"cannot run '" + *command + "': " + ran.error()};
    if (ran->exit.timed_out)
        co_return Err{"command '" + *command + "' timed out after " + std::to_string(config.timeout_secs) + "s"};
    const int code = ran->exit.code();
    std::string out = output_text(std::move(ran->stdout_text));
    std::string err = output_text(std::move(ran->stderr_text));
    Json parsed = nullptr;
    if (config.parse_json) {
        if (auto value = read_json(out)) parsed = std::move(*value);
    }
    ToolResult result;
    result.content = answer_text(config, out, err, code);
    result.success = code == 0;
    result.data = Json{{"exit_code", code}, {"parsed", std::move(parsed)}, {"stderr", std::move(err)},
                       {"stdout", std::move(out)}};
    co_return result;
}

boost::asio::awaitable<ToolResult> ShellTool::run(Json args, std::optional<std::filesystem::path> temp_dir) {
    auto result = co_await run_command(config_, args, std::move(temp_dir));
    if (!result) co_return ToolResult::failure("shell_tool '" + config_.name + "' error: " + result.error());
    co_return std::move(*result);
}

boost::asio::awaitable<ToolResult> ShellTool::execute(Json args) { return run(std::move(args), std::nullopt); }

boost::asio::awaitable<ToolResult> ShellTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    return run(std::move(args), ctx.temp_dir);
}

}  // namespace corvane::tools::shell_tool

/*
 * Calls one YAML tool once and prints its arguments, output and display data as plain sections.
 * Parsing and preparation each give either a value or an exit status, which ends the run early.
 * The handler then runs as a coroutine that leaves its result in a local of main, and the report
 * is written after the runtime has returned.
 */
#include "tessfold/runner.hpp"

#include "common/console.hpp"
#include "common/report_text.hpp"
#include "common/runtime.hpp"

namespace corvane::devcli::tessfold {
namespace {

std::string usage_text() {
    const std::string cmd = "  tessfold ";
    // The comments line up three columns after the longest form: 11 + 30 + 3 = 44.
    const std::size_t column = cmd.size() + std::string("<tool.yaml> --args-file <path>").size() + 3;
    std::string text = "tessfold — test tessfold YAML configs locally.\n\nUsage:\n";
    text += cmd + "<tool.yaml> [json_args]\n";
    text += pad_right(cmd + "<tool.yaml> --args-file <path>", column) + "# JSON args from a file\n";
    text += pad_right(cmd + "<tool.yaml> --args-file -", column) + "# JSON args from stdin\n";
    text += reach_usage();
    text += "\nExamples:\n";
    text += cmd + "config/agents/office/tools/make_docx.yaml --args-file args.json\n";
    text += "\n";
    return text;
}

}  // namespace

std::string usage() { return usage_text(); }

ParsedArgs parse_args(const std::vector<std::string>& args) {
    const std::string text = usage_text();
    return parse_runner_args(args, CommandLine{text, false});
}

int main(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const RunnerArgs& run = std::get<RunnerArgs>(parsed);

    auto prepared = prepare_tool_run(run, "tessfold");
    if (const int* status = std::get_if<int>(&prepared)) return *status;
    PreparedToolRun& call = std::get<PreparedToolRun>(prepared);
    // These are references into `prepared`, which must outlive the call.
    const LoadedTool& tool = call.tool;
    TempToolContext& context = call.temp;
    const Json& arguments = call.arguments;
    out("── TOOL: " + tool.definition.name + " ──\n── ARGS ──\n" + pretty_json(arguments) + "\n");
    std::optional<ToolResult> result;
    const int status = run_on_runtime([&]() -> boost::asio::awaitable<int> {
        result = co_await tool.handler->execute_in_context(context.context, arguments, silent_progress());
        co_return 0;
    });
    // A run that ends with status 0 but left no result is reported as kFatalStatus.
    if (status != 0 || !result) return status != 0 ? status : kFatalStatus;
    // Checked before the output sections, so a failed call prints its content once, in the FAILED
    // line.
    if (!result->success) {
        err("FAILED: " + result->content + "\n");
        return 1;
    }
    out("── LLM OUTPUT ──\n" + result->content + "\n");
    if (result->visual) out("── VISUAL BLOCKS ──\n" + pretty_json(*result->visual) + "\n");
    return 0;
}

}  // namespace corvane::devcli::tessfold

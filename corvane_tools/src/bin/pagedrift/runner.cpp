/*
 * Calls one YAML tool once and prints a framed report of the call and its result. Argument parsing
 * and tool preparation each give either a value or an exit status, and a status ends the run at
 * once. The header, with the arguments and the rendered call template, is printed before the
 * handler runs; the output and the rendered result template follow it. Both templates are
 * optional, and one that is absent or does not render only leaves out its part of the report.
 */
#include "pagedrift/runner.hpp"

#include <filesystem>

#include "common/console.hpp"
#include "common/report_text.hpp"
#include "common/runtime.hpp"
#include "corvane/duckdb/access.hpp"
#include "corvane/jinja.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace corvane::devcli::pagedrift {
namespace {

constexpr std::string_view kBorderTop = "╔══════════════════════════════════════════════╗\n";
constexpr std::string_view kSeparator = "╠══════════════════════════════════════════════╣\n";
constexpr std::string_view kBorderBottom = "╚══════════════════════════════════════════════╝\n";

std::string usage_text() {
    const std::string cmd = "  pagedrift ";
    // Each form is paired with its comment; an empty comment leaves the line unpadded.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"<tool.yaml> [json_args]", ""},
        {"<tool.yaml> --args-file <path>", "# JSON args from a file"},
        {"<tool.yaml> --args-file -", "# JSON args from stdin"},
        {"<tool.yaml> --db-readonly", "# open DuckDB read-only"},
    };
    // The comments start three columns after the longest form: 12 for the command, 30 for the form
    // and 3 more make 45. A longer form added to the list has to be used here as well.
    const std::size_t column = cmd.size() + std::string("<tool.yaml> --args-file <path>").size() + 3;
    std::string text = "pagedrift — test YAML tool configs locally.\n\nUsage:\n";
    for (const auto& [form, comment] : forms) {
        std::string line = cmd + form;
        if (!comment.empty()) line = pad_right(line, column) + comment;
        text += line + "\n";
    }
    text += std::string(column + 1, ' ') + "# (inspect a DB a running\n";
    text += std::string(column + 1, ' ') + "#  server holds for writing)\n";
    text += reach_usage();
    text += "\nExamples:\n";
    text += cmd + "config/agents/shop/tools/search.yaml '{\"query\": \"desk lamp\"}'\n";
    text += cmd + "config/agents/shop/tools/report.yaml --args-file args.json\n";
    text += cmd + "config/agents/shop/tools/orders_db.yaml --db-readonly '{\"sql\": \"SELECT count(*) FROM orders\"}'\n";
    text += cmd + "--allow-host 127.0.0.1:8080 config/agents/shop/tools/page.yaml '{\"url\": \"http://127.0.0.1:8080/\"}'\n";
    text += "\n";
    return text;
}

// A row is 3 + 43 + 2 = 48 columns wide. The TOOL and FILE rows reach the same width with a
// 9-column label and 37 columns of text, so these numbers must change together.
void frame_line(std::string_view text) { out("║  " + pad_right(text, 43) + " ║\n"); }

void frame_lines(std::string_view text) {
    for (auto line : text_lines(text)) frame_line(line);
}

// The `ui` member `key` when it is a text.
const std::string* ui_template(const ToolDefinition& definition, const char* key) {
    if (!definition.ui || !definition.ui->is_object()) return nullptr;
    auto it = definition.ui->find(key);
    if (it == definition.ui->end() || !it->is_string()) return nullptr;
    // The pointer leads into the definition itself, so it is valid only while the loaded tool
    // lives and its ui stays unchanged.
    return &it->get_ref<const std::string&>();
}

// The template rendered with one variable; nothing when it does not render.
std::optional<std::string> render(const std::string& source, const char* name, const Json& value) {
    auto env = jinja::EnvironmentBuilder().build();
    jinja::Context context;
    if (!context.set_json(name, value)) return std::nullopt;
    auto rendered = env->render(source, context);
    if (!rendered) return std::nullopt;
    return std::move(*rendered);
}

void print_header(const LoadedTool& tool, const std::string& tool_path, const Json& call_args) {
    out(kBorderTop);
    out("║  TOOL: " + pad_right(tool.definition.name, 37) + " ║\n");
    // Only the last part of the path is shown: config/agents/shop/tools/search.yaml becomes
    // search.yaml.
    const std::string file = std::filesystem::path(tool_path).filename().string();
    out("║  FILE: " + pad_right(file, 37) + " ║\n");
    out(kSeparator);
    frame_line("ARGS:");
    frame_lines(pretty_json(call_args));
    out(kSeparator);
    // The call template sees the arguments under the name `input`. The separator after this block
    // is printed in either case, so without a rendered template two separators follow each other.
    if (const std::string* call_template = ui_template(tool.definition, "call_template")) {
        if (auto shown = render(*call_template, "input", call_args)) {
            frame_line("USER SEES:");
            frame_lines(*shown);
        }
    }
    out(kSeparator);
    frame_line("Executing...");
    out(kBorderBottom);
}

void print_output(const LoadedTool& tool, const ToolResult& result) {
    out("\n─── LLM OUTPUT (~" + std::to_string(estimate_tokens(result.content)) + " tokens) ────────────────\n");
    out(result.content + "\n");
    const std::string* result_template = ui_template(tool.definition, "result_template");
    if (!result_template) return;
    auto parsed = read_json(result.content);
    // Content that is not JSON does not skip the template: it is rendered with `extracted` set to
    // null.
    const Json extracted = parsed ? std::move(*parsed) : Json(nullptr);
    if (auto shown = render(*result_template, "extracted", extracted)) {
        out("\n─── USER SEES ─────────────────────────────────\n");
        out(std::string(util::trim_unicode(*shown)) + "\n");
    }
}

}  // namespace

std::string usage() { return usage_text(); }

ParsedArgs parse_args(const std::vector<std::string>& args) {
    const std::string text = usage_text();
    return parse_runner_args(args, CommandLine{text, true});
}

// Integer division, so 10 characters give 2 and fewer than 4 give 0.
std::size_t estimate_tokens(std::string_view text) { return char_count(text) / 4; }

int main(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const RunnerArgs& run = std::get<RunnerArgs>(parsed);
    // Set before the tool is prepared and run, so that the setting is in place before either step
    // can open a database.
    if (run.db_readonly) duckdb::set_read_only(true);

    auto prepared = prepare_tool_run(run, "pagedrift");
    if (const int* status = std::get_if<int>(&prepared)) return *status;
    // The names below are references into `prepared`, which therefore has to stay alive and
    // unmoved until the report is printed.
    PreparedToolRun& call = std::get<PreparedToolRun>(prepared);
    const LoadedTool& tool = call.tool;
    TempToolContext& context = call.temp;
    const Json& arguments = call.arguments;
    print_header(tool, run.tool_path, arguments);
    // Filled from inside the coroutine, which captures it by reference; the coroutine's own return
    // value carries only the status.
    std::optional<ToolResult> result;
    const int status = run_on_runtime([&]() -> boost::asio::awaitable<int> {
        result = co_await tool.handler->execute_in_context(context.context, arguments, silent_progress());
        co_return 0;
    });
    // A nonzero status is passed on as it is. A zero status without a result still counts as a
    // failure and becomes kFatalStatus.
    if (status != 0 || !result) return status != 0 ? status : kFatalStatus;
    // Printed before success is checked, so a failed call shows its full output section as well as
    // the FAILED line.
    print_output(tool, *result);
    if (!result->success) {
        err("FAILED: " + result->content + "\n");
        return 1;
    }
    return 0;
}

}  // namespace corvane::devcli::pagedrift

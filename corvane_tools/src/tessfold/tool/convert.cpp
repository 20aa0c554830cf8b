// One document rendered as HTML, SVG or PDF; PDF through Tabulon's exporter,
// else through the configured converter (`pdf_bin`).
#include "corvane/platform/child_process.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/tessfold/tabulon.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"
#include "operations.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

// The fallback converter, bounded like a Tabulon run: its PDF is read from
// the working directory under the input's stem.
Outcome convert_with_pdf_bin(const TessfoldTool& tool, const std::string& name, const fs::path& input,
                             const fs::path& work) {
    const std::string pdf_bin(util::trim_unicode(tool.config.pdf_bin));
    // An empty pdf_bin means that no fallback is configured, so this fails before a process is
    // started.
    if (pdf_bin.empty())
        co_return Err{std::string("PDF export needs an Tabulon exporter plugin or a configured pdf_bin (e.g. soffice)")};
    platform::ChildCommand command;
    command.program = pdf_bin;
    command.args = {"--headless", "--convert-to", "pdf", "--outdir", work.string(), input.string()};
    platform::ChildRunOptions options;
    // With no standard input the converter cannot sit waiting for an answer.
    options.child.stdin_mode = platform::ChildStdio::null;
    options.child.time_limit = run_limit(tool.config.timeout_secs);
    options.child.kill_grace = std::chrono::milliseconds(500);
    auto ran = co_await platform::run_child(std::move(command), std::move(options));
    if (!ran)
        co_return Err{"PDF export needs an Tabulon exporter plugin or the '" + pdf_bin + "' binary (LibreOffice): " +
                      ran.error()};
    // A timeout is tested before the general failure so that it gets its own message with the
    // configured seconds.
    if (ran->exit.timed_out)
        co_return Err{"PDF export failed: tabulon has no exporter plugin and '" + pdf_bin + "' timed out after " +
                      std::to_string(tool.config.timeout_secs) + "s"};
    if (!ran->exit.success()) {
        const std::string err = util::to_utf8_lossy(ran->stderr_text);
        co_return Err{"PDF export failed: tabulon has no exporter plugin and '" + pdf_bin + "' failed: " +
                      std::string(util::trim_unicode(err))};
    }
    // The converter takes an output directory and not a file name, so the result is found by the
    // input's stem: `report.docx` becomes `report.pdf` in work. It is returned under the name that
    // the caller asked for.
    const fs::path converted = work / (split_name(input).first + ".pdf");
    auto bytes = co_await read_document(converted);
    if (!bytes) co_return Err{"read converted PDF " + converted.string() + ": " + bytes.error()};
    co_return file_result(name, *bytes);
}

}  // namespace

// Stages the input document, renders it into a temporary directory and returns the output under
// the requested name. Errors from the helpers are passed on unchanged.
Outcome convert(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto name = output_name(args);
    if (!name) co_return Err{name.error()};
    auto inputs = co_await stage_input(tool, ctx, args);
    if (!inputs) co_return Err{inputs.error()};
    // Points into inputs, which must stay alive until the last run is over. front() also needs
    // stage_input to give at least one path on success.
    const fs::path* input = &inputs->paths.front();
    // The target comes from the extension of the requested output name, not from the configured
    // format: `report.pdf` asks for a PDF.
    const std::string format = extension_lower(*name);
    auto dir = make_tempdir(ctx);
    if (!dir) co_return Err{dir.error()};
    // work refers into dir, so dir has to live until the output has been read.
    const fs::path& work = dir->path();
    const fs::path out = work / *name;
    if (format == "html" || format == "svg") {
        const std::vector<std::string> command{"view", input->string(), format, "-o", out.string()};
        auto ran = co_await run_tabulon(tool, command, work);
        if (!ran) co_return Err{ran.error()};
        co_return co_await output_result(*name, out);
    }
    if (format == "pdf") {
        const std::vector<std::string> command{"view", input->string(), "pdf", "-o", out.string()};
        // A failed Tabulon run does not end a PDF request, unlike one for HTML or SVG. Its error
        // text is dropped, and the outcome is then that of the configured converter.
        auto ran = co_await run_tabulon(tool, command, work);
        if (ran) co_return co_await output_result(*name, out);
        co_return co_await convert_with_pdf_bin(tool, *name, *input, work);
    }
    co_return Err{"convert supports '.html', '.svg' and '.pdf' outputs (got '." + format + "')"};
}

}  // namespace corvane::tools::tessfold

// New documents from markdown (docx), CSV or rows (xlsx) and slides (pptx).
#include "corvane_tools/tessfold/tabulon.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"
#include "operations.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

using Commands = std::vector<std::vector<std::string>>;

// Runs the commands in order; the first failure ends them.
boost::asio::awaitable<Result<void, std::string>> run_all(const TessfoldTool& tool, const Commands& commands,
                                                          const fs::path& cwd) {
    // Each inner vector is the argument list of one Tabulon run. The runs are awaited one after
    // another because later commands work on the file that the first one creates.
    for (const auto& command : commands) {
        auto ran = co_await run_tabulon(tool, command, cwd);
        if (!ran) co_return Err{ran.error()};
    }
    co_return Result<void, std::string>{};
}

}  // namespace

// Builds the list of commands for the configured format, runs it in a temporary directory and
// returns the finished file. Arguments are checked and input files written before the first
// command, so a bad call ends without a Tabulon run.
Outcome create(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto name = output_name(args);
    if (!name) co_return Err{name.error()};
    auto dir = make_tempdir(ctx);
    if (!dir) co_return Err{dir.error()};
    // A reference into dir, which must therefore outlive the commands and the reading of the
    // output.
    const fs::path& work = dir->path();
    const std::string out = (work / *name).string();
    const std::string& format = tool.config.format;
    Commands commands;
    if (format == "xlsx") {
        // rows_to_csv gives the CSV text and tells whether it has a header row. The text goes
        // through a file because the import command takes a path.
        auto csv = rows_to_csv(args);
        if (!csv) co_return Err{csv.error()};
        const fs::path input = work / "in.csv";
        if (auto written = co_await write_document(input, csv->text); !written)
            co_return Err{"write in.csv: " + written.error()};
        std::vector<std::string> import{"import", out, "/Sheet1", input.string()};
        // The flag is added just when there is a header row; the command then ends in `/Sheet1`,
        // the path of in.csv and `--header`.
        if (csv->header) import.emplace_back("--header");
        commands = {{"create", out}, std::move(import), {"close", out}};
    } else if (format == "pptx") {
        auto slides = args.find("slides");
        // A missing `slides` or one that is not an array is an error, but an empty array passes
        // and leaves just the create and close commands.
        if (slides == args.end() || !slides->is_array())
            co_return Err{std::string("create pptx requires 'slides' (array of {title, bullets[]})")};
        commands.push_back({"create", out});
        for (std::size_t i = 0; i < slides->size(); ++i) {
            const Json& slide = (*slides)[i];
            if (!slide.is_object()) continue;
            if (auto title = slide.find("title"); title != slide.end() && title->is_string())
                commands.push_back({"add", out, "/", "--type", "slide", "--prop", "title=" + title->get<std::string>()});
            auto bullets = slide.find("bullets");
            // Missing bullets are treated like an empty list, and no text shape is added for them.
            const auto texts = bullets == slide.end() ? std::vector<std::string>() : bullet_texts(*bullets);
            if (texts.empty()) continue;
            std::string text;
            for (std::size_t j = 0; j < texts.size(); ++j) {
                // The newline goes between bullets and not after the last, so `a` and `b` become
                // two lines in a single text property.
                if (j) text.push_back('\n');
                text += texts[j];
            }
            commands.push_back(
                {"add", out, "/slide[" + std::to_string(i + 1) + "]", "--type", "shape", "--prop", "text=" + text});
        }
        commands.push_back({"close", out});
    } else {
        // parse_config admits just docx, xlsx and pptx, so this last branch is docx.
        auto content = required_str(args, "content");
        if (!content) co_return Err{content.error()};
        const fs::path input = work / "in.md";
        if (auto written = co_await write_document(input, *content); !written)
            co_return Err{"write in.md: " + written.error()};
        // The markdown is handed over as the path of in.md, which keeps long content out of the
        // command line.
        commands = {{"create", out},
                    {"add", out, "/", "--type", "markdown", "--prop", "src=" + input.string()},
                    {"close", out}};
    }
    // The output is read after the last command, close, has succeeded; an earlier failure returns
    // that command's error instead of a partly built document.
    if (auto ran = co_await run_all(tool, commands, work); !ran) co_return Err{ran.error()};
    co_return co_await output_result(*name, work / *name);
}

}  // namespace corvane::tools::tessfold

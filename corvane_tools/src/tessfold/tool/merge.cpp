// Several documents into one: docx bodies appended to a copy of the first,
// xlsx rows gathered into one CSV with one header imported into a new workbook.
#include "corvane/util/text.hpp"
#include "corvane_tools/tessfold/tabulon.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"
#include "operations.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

// A CSV text's first line, without its line feed and a carriage return before it.
std::optional<std::string_view> first_line(std::string_view csv) {
    // An empty text has no first line, while a lone line feed has an empty one; merge skips the
    // former but may take the latter as a header.
    if (csv.empty()) return std::nullopt;
    // Without a line feed, find gives npos and substr takes the whole text as the line.
    std::string_view line = csv.substr(0, csv.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Every line after the first, each ended by one line feed.
void append_rest(std::string& combined, std::string_view csv) {
    const auto end_of_first = csv.find('\n');
    // A text holding just its header line has nothing to add.
    if (end_of_first == std::string_view::npos) return;
    std::string_view rest = csv.substr(end_of_first + 1);
    // Line ends are made uniform here: after a header, "1\r\n2" is added as "1\n2\n". A closing
    // line feed leaves rest empty, so it does not create an extra blank line.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        combined += line;
        combined.push_back('\n');
        // Leaving here is required for an unterminated last line: npos + 1 wraps to 0, so
        // remove_prefix would drop nothing and the loop would not end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// Both formats share the checks and the staging, then part ways by the configured format. Docx
// grows a copy of the first file one body at a time; xlsx collects text from all inputs before any
// workbook is created.
Outcome merge(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto name = output_name(args);
    if (!name) co_return Err{name.error()};
    auto files = args.find("files");
    if (files == args.end() || !files->is_array())
        co_return Err{std::string("merge requires 'files' (array of { temp | path } or paths)")};
    // Entries are counted, not distinct files, so naming one document twice is enough and its
    // content is merged twice.
    if (files->size() < 2) co_return Err{std::string("merge requires at least 2 files")};
    auto staged = co_await stage_files(tool, ctx, *files);
    if (!staged) co_return Err{staged.error()};
    const std::vector<fs::path>* inputs = &staged->paths;
    auto dir = make_tempdir(ctx);
    if (!dir) co_return Err{dir.error()};
    const fs::path& work = dir->path();
    const fs::path out = work / *name;
    const std::string& format = tool.config.format;

    if (format == "docx") {
        const fs::path& first = inputs->front();
        if (auto copied = co_await copy_document(first, out); !copied)
            co_return Err{"copy " + first.string() + ": " + copied.error()};
        // The first document is already in place as the output, so appending starts at index 1.
        // The steps run one by one because every batch changes the same file, and this keeps the
        // bodies in call order.
        for (std::size_t i = 1; i < inputs->size(); ++i) {
            // The index in the name keeps the dump of one input from overwriting that of another.
            const std::string body = (work / ("merge_" + std::to_string(i) + ".json")).string();
            const std::vector<std::string> dump{"dump", (*inputs)[i].string(), "/body", "-o", body};
            auto dumped = co_await run_tabulon(tool, dump, work);
            if (!dumped) co_return Err{dumped.error()};
            const std::vector<std::string> batch{"batch", out.string(), "--input", body};
            auto applied = co_await run_tabulon(tool, batch, work);
            if (!applied) co_return Err{applied.error()};
        }
        co_return co_await output_result(*name, out);
    }
    if (format != "xlsx") co_return Err{"merge: unsupported format '" + format + "' (docx | xlsx)"};

    std::string combined;
    std::optional<std::string> header;
    for (const auto& input : *inputs) {
        const std::vector<std::string> command{"view", input.string(), "text", "--json"};
        auto view = co_await run_tabulon(tool, command, work);
        if (!view) co_return Err{view.error()};
        auto csv = read_sheets(*view);
        if (!csv) co_return Err{csv.error()};
        auto line = first_line(*csv);
        // An input with no text is passed over without setting the header, so the first input that
        // has text supplies it.
        if (!line) continue;
        if (!header) {
            // The header is copied into a string because line is a view into csv, which ends with
            // this pass of the loop.
            header = std::string(*line);
            combined += *csv;
        } else if (*line == *header) {
            // With a header of a,b, a second text "a,b\n3,4\n" adds just "3,4\n". The comparison
            // is exact apart from a trailing carriage return.
            append_rest(combined, *csv);
        } else {
            // A different first line means the whole text is kept, and that line becomes an
            // ordinary row.
            combined += *csv;
        }
    }
    // Covers inputs that were all empty as well as those that gave nothing but white space.
    if (util::is_blank(combined)) co_return Err{std::string("merge: no rows to combine")};
    const fs::path csv_path = work / "combined.csv";
    if (auto written = co_await write_document(csv_path, std::move(combined)); !written)
        co_return Err{"write combined.csv: " + written.error()};
    // The order matters: the workbook must exist before rows are imported into it, and close comes
    // last, ahead of reading the output back.
    const std::vector<std::vector<std::string>> commands{
        {"create", out.string()}, {"import", out.string(), "/Sheet1", csv_path.string(), "--header"}, {"close", out.string()}};
    for (const auto& command : commands) {
        auto ran = co_await run_tabulon(tool, command, work);
        if (!ran) co_return Err{ran.error()};
    }
    co_return co_await output_result(*name, out);
}

}  // namespace corvane::tools::tessfold

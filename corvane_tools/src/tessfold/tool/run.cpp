// The dispatcher of a call, its entry points, and the extract and fill operations.
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"
#include "corvane/values/tool.hpp"
#include "corvane_tools/tessfold/tabulon.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "operations.hpp"

namespace corvane::tools::tessfold {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Sorting first makes equal data give the same file text whatever order its keys arrived in.
std::string compact(const Json& value) { return to_json_text(sorted_json(value)); }

ToolResult text_result(std::string content, Json data) {
    ToolResult result = ToolResult::ok(std::move(content));
    result.data = sorted_json(data);
    return result;
}

}  // namespace

// The csv mode is built here from Tabulon's JSON text view; any other mode is handed to Tabulon
// unchecked as the name of the view. Both return text with the mode recorded in data, and neither
// produces a file.
Outcome extract(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto inputs = co_await stage_input(tool, ctx, args);
    if (!inputs) co_return Err{inputs.error()};
    const fs::path* input = &inputs->paths.front();
    std::string mode = "text";
    if (auto given = args.find("mode"); given != args.end() && given->is_string()) {
        const std::string_view trimmed = util::trim_unicode(given->get_ref<const std::string&>());
        // A blank or non-string mode leaves the default of text in force.
        if (!trimmed.empty()) mode = std::string(trimmed);
    }
    // The staged copy's own folder serves as the working directory, so no second temporary folder
    // is made.
    const fs::path cwd = input->parent_path();
    // The text is held to `max_text_bytes`: Tabulon's text is read no
    // further, a sheet view's lines stop there; a cut text says so.
    const std::uint64_t max_text = tool.config.max_text_bytes;
    const std::string note = "\n(text cut at " + std::to_string(max_text) +
                             " letters (max_text_bytes); the rest was not read)";
    if (mode == "csv") {
        const std::vector<std::string> command{"view", input->string(), "text", "--json"};
        auto out = co_await run_tabulon(tool, command, cwd);
        if (!out) co_return Err{out.error()};
        // The limit applies to the CSV text being built; the JSON it is built from was fetched by
        // the call above without a limit argument.
        auto csv = read_sheets(*out, max_text);
        if (!csv) co_return Err{csv.error()};
        Json data{{"mode", "csv"}};
        if (csv->cut) {
            // The key is added just for shortened text, so its absence means nothing was cut. The
            // note comes on top of the limit, so the returned text can exceed max_text.
            data["cut"] = true;
            csv->text += note;
        }
        co_return text_result(std::move(csv->text), std::move(data));
    }
    const std::vector<std::string> command{"view", input->string(), mode};
    auto out = co_await run_tabulon_bounded(tool, command, cwd, static_cast<std::size_t>(max_text));
    if (!out) co_return Err{out.error()};
    std::string text(util::trim_end_unicode(out->text));
    // Counted after trimming and before the note is added, so the figure covers document text
    // alone: "Hello\n\n" counts as 5.
    const std::size_t chars = kernel::char_count(text);
    Json data{{"chars", chars}, {"mode", mode}};
    if (out->cut) {
        data["cut"] = true;
        text += note;
    }
    co_return text_result(std::move(text), std::move(data));
}

// Runs the configured template through Tabulon's merge once for each row and returns a zip, or
// once for data and returns the single document. An array in rows takes precedence over data.
Outcome fill(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto name = output_name(args);
    if (!name) co_return Err{name.error()};
    if (!tool.template_path) co_return Err{std::string("fill requires a 'template' in YAML")};
    const fs::path& template_path = *tool.template_path;
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined is reported as not found
    // instead of throwing.
    if (!fs::is_regular_file(template_path, ec)) co_return Err{"template not found: " + template_path.string()};
    auto dir = make_tempdir(ctx);
    if (!dir) co_return Err{dir.error()};
    const fs::path& work = dir->path();

    // A rows value that is not an array is passed over, and data is tried instead.
    if (auto rows = args.find("rows"); rows != args.end() && rows->is_array()) {
        if (rows->empty()) co_return Err{std::string("fill rows is empty")};
        // The requested name serves as a pattern: offer.docx with two rows gives offer_1.docx and
        // offer_2.docx inside offer.zip.
        const auto [stem, ext] = split_name(*name);
        std::vector<ZipEntry> outputs;
        outputs.reserve(rows->size());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            // Data files count from 0 and outputs from 1; both come from the same index, so
            // neither repeats within a call.
            const fs::path data = work / ("data_" + std::to_string(i) + ".json");
            // The row's shape is not checked: whatever JSON value it holds is written for Tabulon
            // to judge.
            if (auto written = co_await write_document(data, compact((*rows)[i])); !written)
                co_return Err{"write data: " + written.error()};
            std::string out_name = stem + "_" + std::to_string(i + 1);
            if (!ext.empty()) out_name += "." + ext;
            const fs::path out = work / out_name;
            const std::vector<std::string> command{"merge", template_path.string(), out.string(), "--data",
                                                   data.string()};
            auto ran = co_await run_tabulon(tool, command, work);
            if (!ran) co_return Err{ran.error()};
            // The entry name may be moved because out was already built from it and the run is
            // over.
            outputs.push_back({std::move(out_name), out});
        }
        const std::string zip_name = stem + ".zip";
        const fs::path zip = work / zip_name;
        // The callable borrows outputs and zip from the coroutine frame, which stays alive while
        // the pool packs them. Packing must follow the loop, since the entries refer to files the
        // runs produce.
        auto pack = [&outputs, &zip] { return write_zip(outputs, zip); };
        auto zipped = co_await platform::run_blocking(std::move(pack));
        if (!zipped) co_return Err{zipped.error()};
        auto bytes = co_await read_document(zip);
        if (!bytes) co_return Err{"read zip: " + bytes.error()};
        // The result carries the zip name, so its type follows from .zip and not from the
        // extension the call asked for.
        co_return file_result(zip_name, *bytes);
    }
    // The presence of the key is enough; even a null is written out as data.
    if (auto data_value = args.find("data"); args.is_object() && data_value != args.end()) {
        const fs::path data = work / "data.json";
        if (auto written = co_await write_document(data, compact(*data_value)); !written)
            co_return Err{"write data: " + written.error()};
        const fs::path out = work / *name;
        const std::vector<std::string> command{"merge", template_path.string(), out.string(), "--data", data.string()};
        auto ran = co_await run_tabulon(tool, command, work);
        if (!ran) co_return Err{ran.error()};
        co_return co_await output_result(*name, out);
    }
    co_return Err{std::string("fill requires 'data' (object) or 'rows' (array)")};
}

// The operation comes from the tool's configuration, not from the call's arguments, and must match
// exactly. A new operation needs a branch here as well as its declaration in operations.hpp.
asio::awaitable<Result<ToolResult, std::string>> run(const TessfoldTool& tool, const Json& args,
                                                     const ToolContext* ctx) {
    const std::string& operation = tool.config.operation;
    if (operation == "extract") co_return co_await extract(tool, args, ctx);
    if (operation == "fill") co_return co_await fill(tool, args, ctx);
    if (operation == "edit") co_return co_await edit(tool, args, ctx);
    if (operation == "convert") co_return co_await convert(tool, args, ctx);
    if (operation == "create") co_return co_await create(tool, args, ctx);
    if (operation == "merge") co_return co_await merge(tool, args, ctx);
    co_return Err{"unknown operation '" + operation + "'"};
}

// Operations report problems as plain text, and this is where that text becomes a failed
// ToolResult, prefixed with the configured tool name.
asio::awaitable<ToolResult> execute(const TessfoldTool& tool, const Json& args, const ToolContext* ctx) {
    auto outcome = co_await run(tool, args, ctx);
    if (!outcome) co_return ToolResult::failure("tessfold '" + tool.config.name + "' error: " + outcome.error());
    co_return std::move(*outcome);
}

// The null context means there is no session temp storage, so inputs must be given by path.
asio::awaitable<ToolResult> TessfoldHandler::execute(Json args) {
    // Copying tool_ to a local means the coroutine does not read the handler again after this
    // line, including after it resumes.
    auto tool = tool_;
    co_return co_await tessfold::execute(*tool, args, nullptr);
}

// The context and arguments are taken by value and so live in this frame, which keeps the pointer
// and reference passed below valid across every suspension. The progress sink is unnamed and
// unused.
asio::awaitable<ToolResult> TessfoldHandler::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    auto tool = tool_;
    co_return co_await tessfold::execute(*tool, args, &ctx);
}

}  // namespace corvane::tools::tessfold

#pragma once
// The office-documents tool (kind "tessfold"): each tool file fixes one
// operation (extract, fill, edit, create, merge, convert) on one format
// (docx, xlsx, pptx), carried out by running the outside program Tabulon in
// a working directory of the call. Produced documents come back inline as a
// file block.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/set_once.hpp"
#include "corvane_tools/tessfold/tessfold_config.hpp"

namespace corvane::tools::tessfold {

// What all calls of one loaded tool file share.
struct TessfoldTool {
    TessfoldConfig config;
    // `template` resolved against the tool file's folder; present exactly when `template` is.
    std::optional<std::filesystem::path> template_path;
    // The Tabulon executable, found (or downloaded) by the first run that needs it.
    mutable SetOnce<std::filesystem::path> tabulon_path;
    // Held while the cell is being filled, so that one run locates or downloads at a time.
    std::shared_ptr<async::FairSemaphore> tabulon_gate = std::make_shared<async::FairSemaphore>(1);
};

using ToolPtr = std::shared_ptr<TessfoldTool>;

// Declined (nothing), a load error, or the tool. `dir` is the tool file's folder.
Result<std::optional<ToolPtr>, std::string> parse_config(std::string_view text,
                                                         const std::optional<std::filesystem::path>& dir,
                                                         std::string_view file = {});
Result<std::optional<ToolPtr>, std::string> load_config(const std::string& path);

// The absolute path a `template` is used under: joined to the tool file's
// folder when relative, canonical when it exists.
std::filesystem::path resolve_template(const std::optional<std::filesystem::path>& dir, std::string_view template_text);

ToolDefinition definition(const TessfoldTool& tool);

// The built-in parameter schema of an operation and format.
Json parameter_schema(std::string_view operation, std::string_view format);
// The schema of the `temp` scratch-file reference.
Json temp_ref_schema();

// One call's body: the result, or the failure text. `ctx` is the caller's
// context, absent for a call without one.
boost::asio::awaitable<Result<ToolResult, std::string>> run(const TessfoldTool& tool, const Json& args,
                                                            const ToolContext* ctx);

// One call, its failure made into the failed result.
boost::asio::awaitable<ToolResult> execute(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);

class TessfoldHandler final : public ToolHandler {
public:
    explicit TessfoldHandler(ToolPtr tool) : tool_(std::move(tool)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;
    const TessfoldTool& tool() const { return *tool_; }

private:
    ToolPtr tool_;
};

}  // namespace corvane::tools::tessfold

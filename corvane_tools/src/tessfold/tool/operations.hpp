#pragma once
// The six operations of the office-documents tool, and the file steps they
// share; each operation gives its result or the failure text.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "corvane_tools/tessfold/documents.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"
#include "corvane_tools/tessfold/work_dir.hpp"

namespace corvane::tools::tessfold {

using Outcome = boost::asio::awaitable<Result<ToolResult, std::string>>;

Outcome extract(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);
Outcome fill(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);
Outcome create(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);
Outcome merge(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);
Outcome convert(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);
Outcome edit(const TessfoldTool& tool, const Json& args, const ToolContext* ctx);

// The call's input documents, opened through the path guard and copied,
// each under the name the call gave it, into a private folder removed with
// the call: Tabulon and the converter read these copies, never a path the
// call chose (which could lead elsewhere once checked).
struct StagedInputs {
    CallWorkDir folder;
    std::vector<std::filesystem::path> paths;  // in the order of the references
};
// The documents are opened and copied one at a time; a document named more
// than once (by any name that leads to it) is copied once. More than the
// tool's `max_files` references, or documents of more than its
// `max_input_bytes` together, fail the call before the rest is copied.
// The document of the arguments' own reference (`temp` or `path`).
boost::asio::awaitable<Result<StagedInputs, std::string>> stage_input(const TessfoldTool& tool, const ToolContext* ctx,
                                                                      const Json& args);
// The documents of a merge's `files`.
boost::asio::awaitable<Result<StagedInputs, std::string>> stage_files(const TessfoldTool& tool, const ToolContext* ctx,
                                                                      const Json& files);

// File steps, run on the blocking pool; failures are the system's texts.
boost::asio::awaitable<Result<std::string, std::string>> read_document(std::filesystem::path path);
boost::asio::awaitable<Result<void, std::string>> write_document(std::filesystem::path path, std::string data);
boost::asio::awaitable<Result<void, std::string>> copy_document(std::filesystem::path from, std::filesystem::path to);

// The output read back as the call's file result, or "read output <path>: <error>".
Outcome output_result(const std::string& name, const std::filesystem::path& out);

// The `name` argument, trimmed and checked as a bare file name.
Result<std::string, std::string> output_name(const Json& args);

}  // namespace corvane::tools::tessfold

#pragma once
// The PDF tool (kind "pdf_tool"): a PDF document fetched over HTTP with the
// fetch layer's URL, client and cache, its text (read up to the file's
// limits of pages, letters and time) handed out one page of a fixed number
// of characters at a time, in a fixed layout or through the file's output
// template; a text cut at a limit says so in every answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/response_cache.hpp"
#include "corvane_tools/pdf/pdf_tool_config.hpp"

namespace corvane::tools::pdf_tool {

// What a loaded tool file keeps for all its calls; only the cache changes.
struct LoadedPdf {
    PdfToolConfig config;
    pagedrift::Environment env;
    corvane::http::Client client;
    std::shared_ptr<pagedrift::ResponseCache> cache;  // normalised document texts by URL
    http::Aim aim = http::Aim::operators;  // who chose the document's host
};

// A `chars_per_page`, `max_pages`, `max_text_bytes` or `max_extract_secs`
// of 0 is read as its default, with a warning naming the tool and the key.

// Nothing when the file names another kind; a file without a text `kind`
// counts as a PDF tool.
Result<std::optional<LoadedPdf>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<LoadedPdf>, std::string> load_config(const std::string& path);
ToolDefinition definition(const LoadedPdf& tool);

class PdfTool final : public ToolHandler {
public:
    explicit PdfTool(LoadedPdf tool) : tool_(std::move(tool)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    LoadedPdf tool_;
};

}  // namespace corvane::tools::pdf_tool

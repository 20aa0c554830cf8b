#pragma once
// The web-fetch tool (kind "pagedrift"): a tool file loaded once into its
// configuration and prepared fetch, the definition the model sees, and the
// handler whose calls run the request pipeline.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pagedrift/prepared_fetch.hpp"
#include "corvane_tools/pagedrift/request_body.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {

// A loaded tool file: its configuration (profile merged) and what its
// calls share.
struct LoadedPagedrift {
    PagedriftConfig config;
    PreparedFetch fetch;
};

// Declined (another kind), the loaded tool, or why the file does not load.
Result<std::optional<std::shared_ptr<const LoadedPagedrift>>, std::string> parse_config(const std::string& path);
ToolDefinition definition(const LoadedPagedrift& tool);

// One call.
boost::asio::awaitable<ToolResult> run(const LoadedPagedrift& tool, const Json& input, ProgressSink progress);

// The output stage: the document from the body as `source` says, shaped by
// `extract`, `output` and `visual`. `file_text` is the content of a
// `file_json` source's file (none when it could not be read).
ToolResult extract_output_from(const LoadedPagedrift& tool, std::string_view body, const Json& input,
                               const std::optional<ResponseFacts>& facts,
                               const std::optional<std::string>& file_text = std::nullopt);
// The same, reading a `file_json` source's file on the blocking pool.
boost::asio::awaitable<ToolResult> extract_output(const LoadedPagedrift& tool, std::string_view body,
                                                  const Json& input, const std::optional<ResponseFacts>& facts);
// Says at the end of the result that the body it was made from was cut at
// the limit of a fetch the call aimed.
void add_cut_note(ToolResult& result);
// The address of the fallback query's request, or none.
std::optional<std::string> fallback_url(const LoadedPagedrift& tool, const Json& input);

// The two-step token and the request signature.
boost::asio::awaitable<Result<std::string, std::string>> request_token(const LoadedPagedrift& tool,
                                                                       const Json& input);
struct Signature {
    std::optional<std::pair<std::string, std::string>> header;  // header mode
    std::optional<std::string> url;                             // query mode: the extended URL
};
Result<Signature, std::string> sign_request(const LoadedPagedrift& tool, std::string_view method,
                                            const std::string& url, const RequestBody& body, const Json& input);

// The paging loop of a tool with `pagination` and no output shaping.
boost::asio::awaitable<ToolResult> paginate(const LoadedPagedrift& tool, const Json& input, std::string_view method,
                                            const std::string& url, const RequestBody& body,
                                            const HeaderList& headers, const ProgressSink& progress);

class PagedriftHandler final : public ToolHandler {
public:
    explicit PagedriftHandler(std::shared_ptr<const LoadedPagedrift> tool) : tool_(std::move(tool)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_streaming(Json args, ProgressSink progress) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const LoadedPagedrift> tool_;
};

}  // namespace corvane::tools::pagedrift

#pragma once
// The browser tool (kind "browser_tool"): every call runs the file's steps
// in a fresh page of a headless browser, with the call's arguments in the
// page's global `input` and in the steps' templates, and answers with the
// page's text or the last evaluated value, a table of that value when it is
// a list of objects, and the screenshots and PDFs taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/template.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/browser/browser_tool_config.hpp"

namespace corvane::tools::browser_tool {

// The longest text a call answers with, in characters.
inline constexpr std::size_t kMaxContentChars = 50000;

Result<std::optional<BrowserToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<BrowserToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const BrowserToolConfig& config);

// One step field rendered with `input` (the call's arguments); "template
// error: " and the engine's text on failure.
Result<std::string, std::string> render_template(std::string_view source, const Json& input);
// The same in two parts: a fresh environment's template, then its rendering.
Result<jinja::Template, std::string> compile_template(std::string_view source);
Result<std::string, std::string> render_compiled(const jinja::Template& compiled, const Json& input);

// The wait limit of a call's page loads and element waits.
std::uint64_t timeout_ms(std::uint64_t timeout_secs);

// A table block of an array whose first object has keys: those keys as
// columns, every element as a row. Blocks are written as the result block
// type writes them, which the chat front ends read.
std::optional<Json> table_block(const Json& value);
Json file_block(std::string_view name, std::string_view mime, std::string_view bytes);

class BrowserTool final : public ToolHandler {
public:
    explicit BrowserTool(BrowserToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    BrowserToolConfig config_;
};

}  // namespace corvane::tools::browser_tool

namespace corvane::tools::browser {

// One call from page session to result, or the failure text.
boost::asio::awaitable<Result<ToolResult, std::string>> run_session(const BrowserToolConfig& config, const Json& args);

}  // namespace corvane::tools::browser

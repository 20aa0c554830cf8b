#include "corvane_tools/pdf/pdf_tool.hpp"

#include <fmt/format.h>

#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/builtin/char_window.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/send.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"
#include "corvane_tools/pdf/pdf_text.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "pdf/log_target.hpp"

namespace corvane::tools::pdf_tool {
namespace {

constexpr std::string_view kKind = "pdf_tool";

// The page a call asks for: an integer of 1 or more, anything else page 1.
std::uint64_t page_argument(const Json& args) {
    const std::uint64_t page = builtin_tools::count_argument(args, "page").value_or(0);
    return page == 0 ? 1 : page;
}

// The document's normalised text, or the failed result of the call.
boost::asio::awaitable<Result<std::string, ToolResult>> download_text(const LoadedPdf& tool, const std::string& url) {
    corvane::http::Request request;
    request.url = url;
    auto response = co_await http::send(tool.client, std::move(request), tool.aim);
    if (!response) co_return Err{ToolResult::failure("Network error: " + response.error().message)};
    if (response->status < 200 || response->status > 299)
        co_return Err{ToolResult::failure(
            fmt::format("HTTP {} {}", response->status, corvane::http::reason_phrase(response->status)))};
    auto read = co_await http::read_body(*response);
    if (!read) co_return Err{ToolResult::failure("Error reading response: " + read.error())};
    // A document cut short does not parse: the reason is the cut.
    if (read->cut) co_return Err{ToolResult::failure("Error reading response: " + http::cut_note())};
    // Poppler works for as long as the document needs: on the blocking pool.
    // (The work is named first: g++ 12 mishandles a capturing lambda made
    // inside the co_await expression.)
    auto extract = [bytes = std::move(read->bytes)]() -> Result<std::string, PdfFailure> {
        auto extracted = extract_text(bytes);
        if (!extracted) return Err{std::move(extracted.error())};
        return normalise_text(*extracted);
    };
    auto text = co_await platform::run_blocking(std::move(extract));
    if (!text) {
        if (text.error().kind == PdfFailure::Kind::fault)
            co_return Err{ToolResult::failure("PDF parsing failed (internal error).")};
        co_return Err{ToolResult::failure("PDF extraction error: " + text.error().message +
                                          ". The PDF may be scanned or image-based.")};
    }
    co_return std::move(*text);
}

ToolResult answer(const LoadedPdf& tool, const Json& args, std::uint64_t page, const std::string& text) {
    const std::uint64_t per_page = tool.config.pdf.chars_per_page;
    const std::uint64_t total_chars = util::utf8_length(text);
    const std::uint64_t pages = page_count(total_chars, per_page);
    if (page > pages)
        return ToolResult::failure(fmt::format("Page {} out of range. Document has {} page(s).", page, pages));
    const std::string_view page_chars = page_text(text, page, per_page);
    if (!tool.config.output)
        return ToolResult::ok(fmt::format("=== Page {}/{} ===\n\n{}\n\n---\nUse page={} for next page.", page, pages,
                                          page_chars, page + 1));

    Json extracted = Json::object();
    extracted["chars_per_page"] = per_page;
    extracted["next_page"] = page < pages ? page + 1 : 0;
    extracted["page"] = page;
    extracted["text"] = std::string(page_chars);
    extracted["total_chars"] = total_chars;
    extracted["total_pages"] = pages;
    jinja::Context context;
    if (auto set = context.set_json("input", args); !set)
        return ToolResult::failure("Error rendering output: " + set.error().to_string());
    if (auto set = context.set_json("extracted", extracted); !set)
        return ToolResult::failure("Error rendering output: " + set.error().to_string());
    const std::string output_template = sorted_json(*tool.config.output).dump();
    auto rendered =
        tool.env->render(output_template, context, std::string(pagedrift::kFetchTemplateName));
    if (!rendered) return ToolResult::failure("Error rendering output: " + rendered.error().to_string());
    return ToolResult::ok(std::move(*rendered));
}

}  // namespace

Result<std::optional<LoadedPdf>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != kKind) return std::optional<LoadedPdf>();
    auto config = read_pdf_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (config->pdf.chars_per_page == 0) {
        log::warn(kLogTarget,
                  fmt::format("pdf_tool '{}': chars_per_page 0 read as {}", config->name, kDefaultCharsPerPage),
                  {{"tool", config->name}});
        config->pdf.chars_per_page = kDefaultCharsPerPage;
    }
    auto env = pagedrift::build_jinja(config->fetch.filters);
    auto client = pagedrift::build_client(config->fetch);
    if (!client) return Err{std::move(client.error())};
    auto cache = std::make_shared<pagedrift::ResponseCache>(config->fetch.cache_ttl_secs);
    const http::Aim aim = pagedrift::arguments_choose_host(config->fetch) ? http::Aim::chosen : http::Aim::operators;
    return std::optional<LoadedPdf>(
        LoadedPdf{std::move(*config), std::move(env), std::move(*client), std::move(cache), aim});
}

Result<std::optional<LoadedPdf>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const LoadedPdf& tool) {
    const PdfToolConfig& config = tool.config;
    ToolDefinition out{config.name, config.description, config.parameters, std::nullopt};
    if (config.ui) out.ui = corvane::config::json_value(*config.ui);
    return out;
}

boost::asio::awaitable<ToolResult> PdfTool::execute(Json args) {
    const FetchConfig& fetch = tool_.config.fetch;
    auto url = pagedrift::resolve_url(fetch, *tool_.env, args);
    if (!url) co_return ToolResult::failure("Error building URL: " + url.error());
    const std::uint64_t page = page_argument(args);

    std::string text;
    if (auto hit = pagedrift::response_cache_get(*tool_.cache, *url, fetch.cache_ttl_secs)) {
        text = std::move(*hit);
    } else {
        auto downloaded = co_await download_text(tool_, *url);
        if (!downloaded) co_return std::move(downloaded.error());
        text = std::move(*downloaded);
        if (fetch.cache_ttl_secs != 0) pagedrift::response_cache_put(*tool_.cache, *url, text);
    }
    co_return answer(tool_, args, page, text);
}

}  // namespace corvane::tools::pdf_tool

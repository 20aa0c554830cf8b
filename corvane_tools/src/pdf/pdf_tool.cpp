/*
 * Answers a call with one page of the text of a PDF found at a URL. PdfTool::execute resolves the
 * URL from the arguments, takes the extracted text from the cache or through download_text, and
 * hands it to answer, which cuts out the page and formats it. The cache holds the whole text under
 * the URL, so calls for different pages of one document can share a single download. parse_config
 * prepares what a call relies on: limits that are not zero, the template environment, the HTTP
 * client and the cache. A failure during a call comes back as a failed ToolResult with a message.
 */
#include "corvane_tools/pdf/pdf_tool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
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
    // A missing count and a count of 0 both come out as 0 here, so the next line maps them to page
    // 1 together.
    const std::uint64_t page = builtin_tools::count_argument(args, "page").value_or(0);
    return page == 0 ? 1 : page;
}

// The document's normalised text as far as it was read, and the note that
// says where it was cut (empty for a whole document).
struct DocumentText {
    std::string text;
    std::string cut_note;
};

// The note must stay free of line feeds, because cached_document takes the first one in an entry
// as the end of the note. With 50 of 200 pages read it says "text cut after page 50 of the
// document's 200 pages".
std::string cut_note(const ExtractedText& read, const PdfConfig& limits) {
    switch (read.cut) {
        case TextCut::none: return {};
        case TextCut::letters:
            return fmt::format("text cut at {} letters (pdf.max_text_bytes) in page {} of the document's {} pages; "
                               "the rest was not read",
                               limits.max_text_bytes, read.pages_read, read.document_pages);
        case TextCut::pages:
            return fmt::format("text cut after page {} of the document's {} pages (pdf.max_pages); the rest was not read",
                               read.pages_read, read.document_pages);
        case TextCut::time:
            return fmt::format("text cut after {} s of extraction (pdf.max_extract_secs) at page {} of the document's "
                               "{} pages; the rest was not read",
                               limits.max_extract_secs, read.pages_read, read.document_pages);
    }
    // Reached only when the cut holds none of the values listed above; it is then reported as no
    // cut.
    return {};
}

// A cached document: its note (which holds no line feed), a line feed, its text.
std::string cache_entry(const DocumentText& document) { return document.cut_note + '\n' + document.text; }
// Splits at the first line feed only, so line feeds in the text itself survive. An uncut
// document's entry begins with the line feed, which gives an empty note. The entry has the note
// first, while the struct has the text first.
DocumentText cached_document(const std::string& entry) {
    const std::size_t end = entry.find('\n');
    if (end == std::string::npos) return {entry, {}};
    return {entry.substr(end + 1), entry.substr(0, end)};
}

// The document's text, or the failed result of the call.
boost::asio::awaitable<Result<DocumentText, ToolResult>> download_text(const LoadedPdf& tool, const std::string& url) {
    corvane::http::Request request;
    request.url = url;
    auto response = co_await http::send(tool.client, std::move(request), tool.aim);
    if (!response) co_return Err{ToolResult::failure("Network error: " + response.error().message)};
    // Only 200 to 299 counts as a document; a 304 or a 404 ends the call here, before its body is
    // read.
    if (response->status < 200 || response->status > 299)
        co_return Err{ToolResult::failure(
            fmt::format("HTTP {} {}", response->status, corvane::http::reason_phrase(response->status)))};
    auto read = co_await http::read_body(*response);
    if (!read) co_return Err{ToolResult::failure("Error reading response: " + read.error())};
    // A document cut short does not parse: the reason is the cut.
    if (read->cut) co_return Err{ToolResult::failure("Error reading response: " + http::cut_note())};
    // Poppler works on the blocking pool, for as long as the limits let it:
    // the time runs from the start of the extraction. (The work is named
    // first: g++ 12 mishandles a capturing lambda made inside the co_await
    // expression.)
    auto extract = [bytes = std::move(read->bytes), limits = tool.config.pdf]() -> Result<DocumentText, PdfFailure> {
        // The seconds are capped at 2^30, about 34 years, before the cast to a signed type, so a
        // huge configured value cannot turn into a negative duration and a deadline in the past.
        const ExtractLimits bounds{
            limits.max_pages, limits.max_text_bytes,
            platform::saturating_add(platform::mono_now(), std::chrono::seconds(static_cast<std::int64_t>(
                                                               std::min<std::uint64_t>(limits.max_extract_secs, 1u << 30))))};
        auto extracted = extract_text(bytes, bounds);
        if (!extracted) return Err{std::move(extracted.error())};
        // Braces evaluate from left to right, so the text is already moved out when cut_note runs.
        // That works because cut_note reads only the kind of cut and the page counts, not the
        // text.
        return DocumentText{std::move(extracted->text), cut_note(*extracted, limits)};
    };
    auto text = co_await platform::run_blocking(std::move(extract));
    if (!text) {
        // A fault gives a fixed message without its detail; other failures carry their own message
        // and the hint about scanned documents.
        if (text.error().kind == PdfFailure::Kind::fault)
            co_return Err{ToolResult::failure("PDF parsing failed (internal error).")};
        co_return Err{ToolResult::failure("PDF extraction error: " + text.error().message +
                                          ". The PDF may be scanned or image-based.")};
    }
    co_return std::move(*text);
}

// The answer text, with the cut note on a line of its own after it when the
// document was not read whole.
std::string with_note(std::string text, const std::string& note) {
    if (note.empty()) return text;
    return text + "\n(" + note + ")";
}

// Has two forms: a plain framed page when the config has no output template, otherwise the
// rendered template. Both add the cut note, as does the out-of-range failure, since the page count
// covers only the text that was read.
ToolResult answer(const LoadedPdf& tool, const Json& args, std::uint64_t page, const DocumentText& document) {
    const std::string& text = document.text;
    const std::string& note = document.cut_note;
    const std::uint64_t per_page = tool.config.pdf.chars_per_page;
    // Pages are measured in characters rather than bytes, so the total must come from the UTF-8
    // length and not from text.size().
    const std::uint64_t total_chars = util::utf8_length(text);
    const std::uint64_t pages = page_count(total_chars, per_page);
    if (page > pages)
        return ToolResult::failure(
            with_note(fmt::format("Page {} out of range. Document has {} page(s).", page, pages), note));
    // This is a view into the document's text, which the caller keeps alive until the answer is
    // built; the template branch copies it into the JSON.
    const std::string_view page_chars = page_text(text, page, per_page);
    if (!tool.config.output)
        return ToolResult::ok(with_note(
            fmt::format("=== Page {}/{} ===\n\n{}\n\n---\nUse page={} for next page.", page, pages, page_chars, page + 1),
            note));

    Json extracted = Json::object();
    extracted["chars_per_page"] = per_page;
    // 0 tells the template that there is no further page: page 2 of 3 gives 3, page 3 of 3 gives
    // 0.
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
    // The output value is dumped to JSON text and that whole text is the template. An output of
    // {"n": "{{ extracted.page }}"} therefore renders to {"n":"2"} for page 2. The result is
    // returned as text and not parsed again.
    const std::string output_template = sorted_json(*tool.config.output).dump();
    auto rendered =
        tool.env->render(output_template, context, std::string(pagedrift::kFetchTemplateName));
    if (!rendered) return ToolResult::failure("Error rendering output: " + rendered.error().to_string());
    return ToolResult::ok(with_note(std::move(*rendered), note));
}

}  // namespace

// Has three outcomes: an error for a file that cannot be read as this tool, an empty optional for
// a file that names another kind, and the loaded tool. A file without a kind is read as a PDF
// tool.
Result<std::optional<LoadedPdf>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != kKind) return std::optional<LoadedPdf>();
    auto config = read_pdf_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    PdfConfig& pdf = config->pdf;
    const PdfConfig defaults;
    // The loop works on copies of the tuples, but value points into the config, so the assignment
    // at the end of the body changes the config itself. A limit of 0 is replaced by its default
    // with a warning, so no zero page size reaches the paging in answer.
    for (auto [key, value, fallback] : {std::tuple{"chars_per_page", &pdf.chars_per_page, defaults.chars_per_page},
                                        std::tuple{"max_pages", &pdf.max_pages, defaults.max_pages},
                                        std::tuple{"max_text_bytes", &pdf.max_text_bytes, defaults.max_text_bytes},
                                        std::tuple{"max_extract_secs", &pdf.max_extract_secs, defaults.max_extract_secs}}) {
        if (*value != 0) continue;
        log::warn(kLogTarget, fmt::format("pdf_tool '{}': {} 0 read as {}", config->name, key, fallback),
                  {{"tool", config->name}});
        *value = fallback;
    }
    auto env = pagedrift::build_jinja(config->fetch.filters);
    auto client = pagedrift::build_client(config->fetch);
    if (!client) return Err{std::move(client.error())};
    // The cache sits behind a shared pointer, so copies of the LoadedPdf use the same entries.
    auto cache = std::make_shared<pagedrift::ResponseCache>(config->fetch.cache_ttl_secs);
    // Records whether the call's arguments can decide the host or the config fixes it;
    // download_text passes this on with the request. It has to be worked out before the config is
    // moved into the LoadedPdf below.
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

    DocumentText document;
    // The key is the resolved URL alone. The page is not added to it, because the entry holds the
    // full text and answer picks the page afterwards.
    if (auto hit = pagedrift::response_cache_get(*tool_.cache, *url, fetch.cache_ttl_secs)) {
        document = cached_document(*hit);
    } else {
        auto downloaded = co_await download_text(tool_, *url);
        // A failure leaves before the cache is written, so the next call for the same URL tries
        // the download again.
        if (!downloaded) co_return std::move(downloaded.error());
        document = std::move(*downloaded);
        // With a lifetime of 0 nothing is stored, and each call downloads and extracts anew.
        if (fetch.cache_ttl_secs != 0) pagedrift::response_cache_put(*tool_.cache, *url, cache_entry(document));
    }
    co_return answer(tool_, args, page, document);
}

}  // namespace corvane::tools::pdf_tool

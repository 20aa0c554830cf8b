// The output stage of a web-fetch call: the document a body holds, shaped
// by the tool file.
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/pagedrift/extract_fields.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

namespace corvane::tools::pagedrift {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

ToolResult failed(const std::optional<ResponseFacts>& facts, std::string_view message) {
    return ToolResult::failure(error_json(facts, message));
}

// The document of the body, or the failed result.
Result<Json, ToolResult> document_of(const LoadedPagedrift& tool, std::string_view body,
                                     const std::optional<ResponseFacts>& facts,
                                     const std::optional<std::string>& file_text) {
    const auto& source = tool.config.source.value;
    if (const auto* s = std::get_if<SourceConfig::ScriptJson>(&source)) {
        auto doc = parse_script_json(body, s->contains, s->min_length);
        if (!doc) return Err{failed(facts, "No structured data found in page.")};
        return std::move(*doc);
    }
    if (std::holds_alternative<SourceConfig::Json>(source)) {
        if (util::trim_unicode(body).empty()) return Json::object();
        auto doc = read_json(body);
        if (!doc) return Err{failed(facts, "Invalid JSON response: " + doc.error().message)};
        return std::move(*doc);
    }
    if (const auto* s = std::get_if<SourceConfig::JsonLd>(&source)) {
        auto doc = json_ld_blocks(body, s->type_selector, s->graph);
        if (!doc) return Err{failed(facts, "No JSON-LD block with @type '" + s->type_selector + "' found in page.")};
        return std::move(*doc);
    }
    if (const auto* s = std::get_if<SourceConfig::FileJson>(&source)) {
        std::string_view text = file_text ? std::string_view(*file_text) : std::string_view();
        while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        auto doc = read_json(text);
        if (!doc) return Err{ToolResult::failure("Invalid JSON file '" + s->file + "': " + doc.error().message)};
        return std::move(*doc);
    }
    if (const auto* s = std::get_if<SourceConfig::Devalue>(&source)) {
        auto script = script_blocks(body, s->contains, s->min_length);
        if (!script) return Err{failed(facts, "No structured data found in page.")};
        auto payload = read_json(*script);
        if (!payload) return Err{failed(facts, "Invalid devalue payload in page.")};
        auto doc = decode_devalue(*payload);
        if (!doc) return Err{failed(facts, "Could not decode devalue payload in page.")};
        return std::move(*doc);
    }
    const auto& html = std::get<SourceConfig::Html>(source);
    auto items = extract_html(body, html.selector, html.fields);
    if (!items) {
        if (items.error().page_refused) return Err{failed(facts, "Cannot read the HTML page: " + items.error().message + ".")};
        return Err{ToolResult::failure(std::move(items.error().message))};
    }
    Json doc = Json::object();
    doc["items"] = std::move(*items);
    return doc;
}

bool is_set(const std::optional<Json>& value) { return value && !value->is_null(); }

}  // namespace

ToolResult extract_output_from(const LoadedPagedrift& tool, std::string_view body, const Json& input,
                               const std::optional<ResponseFacts>& facts, const std::optional<std::string>& file_text) {
    auto document = document_of(tool, body, facts, file_text);
    if (!document) return std::move(document.error());
    const PagedriftConfig& config = tool.config;
    const jinja::Environment& env = *tool.fetch.env;
    const auto info = page_info(tool.fetch.config, *document);

    if (config.extract.empty() && !is_set(config.output)) {
        if (!info) return ToolResult::ok(pretty_json(*document));
        Json items = *document;
        if (const auto& field = tool.fetch.config.pagination->items_field) {
            if (auto found = select_pointer(*document, *field)) items = std::move(*found);
        }
        Json out = Json::object();
        out["items"] = std::move(items);
        out["page_info"] = *info;
        return ToolResult::ok(pretty_json(out));
    }

    ExtractedFields fields = extract_fields(*document, config.extract, env, input);
    Json result = std::move(fields.result);
    if (!fields.warnings.empty()) result["_warnings"] = fields.warnings;
    if (info) {
        result["has_more"] = info->at("has_more");
        result["next_token"] = info->at("next_token");
        result["page_info"] = *info;
    }
    std::optional<Json> visual;
    if (is_set(config.visual)) {
        auto rendered = render_input_template(env, *config.visual, input, result);
        if (rendered) visual = sort_keys(*rendered);
    }
    std::string content;
    if (!is_set(config.output)) {
        content = pretty_json(result);
    } else {
        auto rendered = render_input_template(env, *config.output, input, result);
        if (!rendered) return ToolResult::failure("Error rendering output template: " + rendered.error());
        content = pretty_json(*rendered);
    }
    ToolResult out = ToolResult::ok(std::move(content));
    out.visual = std::move(visual);
    return out;
}

}  // namespace corvane::tools::pagedrift

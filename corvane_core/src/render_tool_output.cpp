/*
 * Turns the outcome of a tool call into display blocks. render_tool_output parses the content as
 * JSON and then takes the first source that yields something: after a failure the failure
 * template, after a success the given visual and then the UI rules, and in both cases the plain
 * content last. UI rules pass through render_value and the shared Jinja environment, and the
 * resulting JSON becomes blocks in block_from_value. Template errors don't reach the caller; they
 * only move the choice on to the next source.
 */
#include "corvane/render_tool_output.hpp"

#include "corvane/jinja.hpp"
#include "corvane/util/text.hpp"

namespace corvane::visual {

namespace {

// A value with no JSON form, or one whose dump throws (a string with invalid UTF-8, for instance),
// gives an empty string, so the rest of the template still renders.
Result<jinja::Value, jinja::Error> tojson_filter(jinja::State&, const jinja::Value& input, jinja::Args&) {
    auto json = input.to_json();
    if (!json) return jinja::Value(std::string());
    try {
        return jinja::Value(json->dump());
    } catch (const std::exception&) {
        return jinja::Value(std::string());
    }
}

// The false argument turns parser exceptions off: bad input comes back as a discarded value and is
// mapped to null here. Plain text content therefore gives a null extracted.
Json parse_or_null(const std::string& text) {
    Json out = Json::parse(text, nullptr, false);
    return out.is_discarded() ? Json(nullptr) : out;
}

Result<std::string, std::string> render_text(const std::string& source, const Json& context) {
    auto tpl = jinja_env()->compile(source);
    if (!tpl) return Err{tpl.error().to_string()};
    auto text = tpl->render_json(context);
    if (!text) return Err{text.error().to_string()};
    return std::move(*text);
}

// A text block of the trimmed, flattened text; nothing when it is empty.
std::optional<api::Block> text_block(std::string_view text) {
    std::string shown = flatten_lines(util::trim_unicode(text));
    if (shown.empty()) return std::nullopt;
    return api::Block{api::Block::Text{std::move(shown)}};
}

// Whitespace-only content gives an empty list, so callers must cope with no blocks at all.
std::vector<api::Block> text_fallback(const std::string& content) {
    if (auto block = text_block(content)) return {std::move(*block)};
    return {};
}

// No value: nothing; an array: one block per element; else one block.
std::vector<api::Block> blocks_from(const Json& value) {
    std::vector<api::Block> out;
    // An empty array gives no blocks, which callers take as a sign to try their next source.
    if (value.is_array()) {
        for (const auto& item : value) out.push_back(block_from_value(item));
    } else {
        out.push_back(block_from_value(value));
    }
    return out;
}

// The result points into the object passed in and must not outlive it. A member of another type
// counts as absent.
const Json* string_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

// Accepts a member of any type, so a key that holds null is still found, unlike in string_member.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::vector<api::Block> on_failure(const Json* ui, const std::string& content, const Json& extracted) {
    const Json* tpl = ui ? string_member(*ui, "failure_template") : nullptr;
    if (!tpl) return text_fallback(content);
    Json context = Json::object();
    const Json* error = string_member(extracted, "error");
    const Json* status = member(extracted, "status");
    context["content"] = content;
    // A template can rely on error being set: the content {"error":"no route","status":404} gives
    // error "no route" and status 404, while the content "timeout" gives error "timeout" and a
    // null status.
    context["error"] = error ? *error : Json(content);
    context["extracted"] = extracted;
    context["status"] = status ? *status : Json(nullptr);
    context["success"] = false;
    auto text = render_text(tpl->get<std::string>(), context);
    if (!text) return text_fallback(content);
    // A template that renders to blank text counts as no output, so the raw content is shown
    // instead.
    if (auto block = text_block(*text)) return {std::move(*block)};
    return text_fallback(content);
}

// The first UI rule that gives output, in the fixed order.
std::optional<std::vector<api::Block>> from_ui(const Json& ui, const Json& context) {
    if (const Json* spec = member(ui, "result_blocks")) {
        if (auto rendered = render_value(*spec, context)) {
            auto blocks = blocks_from(*rendered);
            if (!blocks.empty()) return blocks;
        }
    }
    // From here a rule that renders ends the search whatever its value, while result_blocks above
    // also gives way when it renders to an empty array.
    if (const Json* spec = member(ui, "chart")) {
        if (auto rendered = render_value(*spec, context)) {
            Json chart = Json::object();
            chart["type"] = "chart";
            chart["spec"] = std::move(*rendered);
            return std::vector<api::Block>{block_from_value(chart)};
        }
    }
    if (const Json* spec = member(ui, "table")) {
        if (auto rendered = render_value(*spec, context)) {
            Json table;
            // An object keeps its members and has its type set to table; anything else is taken as
            // the rows, so [[1,2]] becomes {"type":"table","rows":[[1,2]]}.
            if (rendered->is_object()) {
                table = std::move(*rendered);
                table["type"] = "table";
            } else {
                table = Json::object();
                table["type"] = "table";
                table["rows"] = std::move(*rendered);
            }
            return std::vector<api::Block>{block_from_value(table)};
        }
    }
    if (const Json* tpl = string_member(ui, "result_template")) {
        if (auto text = render_text(tpl->get<std::string>(), context)) {
            if (auto block = text_block(*text)) return std::vector<api::Block>{std::move(*block)};
        }
    }
    return std::nullopt;
}

}  // namespace

const std::shared_ptr<const jinja::Environment>& jinja_env() {
    // Built once, on first use; C++ makes this initialization thread-safe, and later calls share
    // the same const environment.
    static const std::shared_ptr<const jinja::Environment> env =
        jinja::EnvironmentBuilder().add_filter("tojson", tojson_filter).build();
    return env;
}

std::string flatten_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += " \u21b5 ";
        else
            out += c;
    }
    return out;
}

api::Block block_from_value(const Json& value) {
    // A proper block wins, then the first string among the three keys, then the value's JSON text.
    // Text made here is neither trimmed nor flattened, unlike in text_block.
    if (auto block = api::Block::deserialize(value)) return std::move(*block);
    for (const char* key : {"markdown", "text", "content"}) {
        if (const Json* s = string_member(value, key)) return api::Block{api::Block::Text{s->get<std::string>()}};
    }
    return api::Block{api::Block::Text{to_json_text(value)}};
}

Result<Json, std::string> render_value(const Json& value, const Json& context) {
    if (value.is_string()) {
        auto text = render_text(value.get<std::string>(), context);
        if (!text) return Err{std::move(text.error())};
        // Jinja prints booleans and none in Python style, which JSON doesn't accept, so these
        // words are mapped before the parse.
        if (*text == "True") return Json(true);
        if (*text == "False") return Json(false);
        if (*text == "None") return Json(nullptr);
        // Rendering yields only text, so the type is recovered by parsing: a template that prints
        // 5 gives the number 5, while "5 items" doesn't parse and stays a string.
        Json parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
        return Json(std::move(*text));
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) {
            auto rendered = render_value(item, context);
            // One failing element fails the whole value, so from_ui skips the rule instead of
            // showing part of it.
            if (!rendered) return rendered;
            out.push_back(std::move(*rendered));
        }
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        // Only the values are rendered; keys are copied as they stand.
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto rendered = render_value(it.value(), context);
            if (!rendered) return rendered;
            out[it.key()] = std::move(*rendered);
        }
        return out;
    }
    return value;
}

std::vector<api::Block> render_tool_output(const Json* ui, const std::string& content, bool success,
                                           std::optional<Json> visual) {
    const Json extracted = parse_or_null(content);
    if (!success) return on_failure(ui, content, extracted);
    if (visual) {
        auto blocks = blocks_from(*visual);
        if (!blocks.empty()) return blocks;
    }
    if (!ui) return text_fallback(content);
    Json context = Json::object();
    // Success templates see extracted alone, not the content, error and status that on_failure
    // offers.
    context["extracted"] = extracted;
    if (auto blocks = from_ui(*ui, context)) return std::move(*blocks);
    return text_fallback(content);
}

}  // namespace corvane::visual

/*
 * Turns a tool's output into the blocks a chat shows: the tool's `ui` object supplies Jinja
 * templates, the parsed output supplies their `extracted` variable, and the result becomes blocks.
 * render_tool_output tries the sources in a fixed order and moves on when one is missing or fails
 * to render, ending with the plain content as text. The templates share one environment, built on
 * first use.
 */
#include "brenlow/chat/visual.hpp"

#include "brenlow/workflow/template_additions.hpp"
#include "corvane/jinja/retype.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::chat {

using corvane::Json;
using corvane::api::Block;
namespace jinja_ns = corvane::jinja;

namespace {

// A text block of the trimmed, flattened text; nothing when it is empty.
std::optional<Block> text_block(std::string_view text) {
    // Trimming comes first so that line breaks at the ends vanish instead of becoming markers: of
    // the three in "\na\nb\n" only the one between a and b is marked.
    std::string flat = flatten_lines(corvane::util::trim_unicode(text));
    if (flat.empty()) return std::nullopt;
    Block b;
    b.value = Block::Text{std::move(flat)};
    return b;
}

std::vector<Block> text_fallback(std::string_view content) {
    if (auto b = text_block(content)) return {std::move(*b)};
    return {};
}

// An absent value and an empty array both give no blocks, which render_tool_output takes as a sign
// to try the next source; a single value that is not an array gives one block.
std::vector<Block> blocks_from(const std::optional<Json>& value) {
    std::vector<Block> out;
    if (!value) return out;
    if (value->is_array()) {
        for (const auto& item : *value) out.push_back(block_from_value(item));
    } else {
        out.push_back(block_from_value(*value));
    }
    return out;
}

// A template that does not compile and one that fails while rendering look the same to the caller,
// which then falls back.
std::optional<std::string> render_text(std::string_view source, const jinja_ns::Context& context) {
    auto tpl = jinja().compile(source);
    if (!tpl) return std::nullopt;
    auto text = tpl->render(context);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

const jinja_ns::Environment& jinja() {
    // Initialised once, on the first call, even when several threads arrive together; the static
    // pointer keeps the environment alive, so the returned reference stays valid.
    static const std::shared_ptr<const jinja_ns::Environment> env = [] {
        jinja_ns::EnvironmentBuilder builder;
        workflow::add_visual_additions(builder);
        return builder.build();
    }();
    return *env;
}

std::string flatten_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += " \xE2\x86\xB5 ";
        else
            out += c;
    }
    return out;
}

// A value that does not read as a block still gives one: the first string among markdown, text and
// content wins, and anything else is shown as its JSON. So {"text":"a","content":"b"}, if it is no
// block, becomes the text a. Line breaks are not flattened here.
Block block_from_value(const Json& value) {
    if (auto b = Block::deserialize(value)) return std::move(*b);
    std::string text;
    if (value.is_object() && value.contains("markdown") && value["markdown"].is_string())
        text = value["markdown"].get<std::string>();
    else if (value.is_object() && value.contains("text") && value["text"].is_string())
        text = value["text"].get<std::string>();
    else if (value.is_object() && value.contains("content") && value["content"].is_string())
        text = value["content"].get<std::string>();
    else
        text = value.dump();
    Block b;
    b.value = Block::Text{std::move(text)};
    return b;
}

corvane::Result<Json, jinja_ns::Error> render_value(const Json& value, const jinja_ns::Context& context) {
    return jinja_ns::render_json_template(jinja(), value, context, jinja_ns::RetypeRule::LiteralsThenJson);
}

std::vector<Block> render_tool_output(const Json* ui, std::string_view content, bool success,
                                      std::optional<Json> visual) {
    auto read = corvane::read_json(content);
    Json extracted = read ? std::move(*read) : Json(nullptr);

    if (!success) {
        if (!ui || !ui->is_object() || !ui->contains("failure_template") || !(*ui)["failure_template"].is_string())
            return text_fallback(content);
        jinja_ns::Context ctx;
        // With the output {"error":"disk full","status":3} the template sees those two values;
        // with the plain output boom, `error` is boom and `status` is null.
        Json error = extracted.is_object() && extracted.contains("error") && extracted["error"].is_string()
                         ? extracted["error"]
                         : Json(std::string(content));
        Json status = extracted.is_object() && extracted.contains("status") ? extracted["status"] : Json(nullptr);
        if (!ctx.set_json("extracted", extracted) || !ctx.set_json("error", error) || !ctx.set_json("status", status))
            return text_fallback(content);
        ctx.set("success", jinja_ns::Value(false));
        ctx.set("content", jinja_ns::Value(std::string(content)));
        auto rendered = render_text((*ui)["failure_template"].get<std::string>(), ctx);
        if (!rendered) return text_fallback(content);
        if (auto b = text_block(*rendered)) return {std::move(*b)};
        return text_fallback(content);
    }

    // A ready-made visual outranks the tool's templates, but only on success: the failure branch
    // above never looks at it.
    if (auto blocks = blocks_from(visual); !blocks.empty()) return blocks;
    if (!ui || !ui->is_object()) return text_fallback(content);

    jinja_ns::Context ctx;
    if (!ctx.set_json("extracted", extracted)) return text_fallback(content);
    if (ui->contains("result_blocks")) {
        if (auto rendered = render_value((*ui)["result_blocks"], ctx)) {
            if (auto blocks = blocks_from(*rendered); !blocks.empty()) return blocks;
        }
    }
    if (ui->contains("chart")) {
        if (auto rendered = render_value((*ui)["chart"], ctx)) {
            Json block = Json::object();
            block["spec"] = std::move(*rendered);
            block["type"] = "chart";
            return {block_from_value(block)};
        }
    }
    if (ui->contains("table")) {
        if (auto rendered = render_value((*ui)["table"], ctx)) {
            Json block;
            // An object keeps its other fields and has its type forced to table; any other value
            // is taken as the rows, so [[1,2]] becomes {"rows":[[1,2]],"type":"table"}.
            if (rendered->is_object()) {
                block = std::move(*rendered);
                block["type"] = "table";
            } else {
                block = Json::object();
                block["rows"] = std::move(*rendered);
                block["type"] = "table";
            }
            return {block_from_value(block)};
        }
    }
    if (ui->contains("result_template") && (*ui)["result_template"].is_string()) {
        if (auto rendered = render_text((*ui)["result_template"].get<std::string>(), ctx)) {
            if (auto b = text_block(*rendered)) return {std::move(*b)};
        }
    }
    return text_fallback(content);
}

}  // namespace brenlow::chat

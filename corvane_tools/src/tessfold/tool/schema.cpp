#include "corvane_tools/tessfold/tessfold.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::tessfold {
namespace {

Json text_property(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

Json object_schema(Json properties, std::optional<Json> required) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required) schema["required"] = std::move(*required);
    return schema;
}

void add_input_document(Json& properties) {
    properties["temp"] = temp_ref_schema();
    properties["path"] = text_property("Local path to the input document.");
}

Json extract_schema() {
    Json properties = Json::object();
    add_input_document(properties);
    properties["mode"] = text_property("View mode: text (default) | outline | annotated | issues | csv (Excel → CSV).");
    return object_schema(std::move(properties), std::nullopt);
}

Json fill_schema() {
    Json properties{
        {"name", text_property("Output file name, e.g. contract.docx")},
        {"data", {{"type", "object"}, {"description", "Placeholder values: { \"{{key}}\": value }."}}},
        {"rows",
         {{"type", "array"},
          {"items", {{"type", "object"}}},
          {"description", "Mail-merge: one output file per row, packed into a zip."}}},
    };
    return object_schema(std::move(properties), Json::array({"name"}));
}

Json edit_schema() {
    Json op_properties{
        {"action", {{"type", "string"}, {"enum", Json::array({"set", "add", "remove", "replace"})}}},
        {"path", text_property("Tabulon element path/selector, e.g. /body/p[1] or /Sheet1/A1.")},
        {"type", text_property("For 'add': element type (paragraph, slide, shape, sheet, ...).")},
        {"props", {{"type", "object"}, {"description", "For 'set'/'add': properties as key: value."}}},
        {"find", text_property("For 'replace': text to find.")},
        {"replace", text_property("For 'replace': replacement text.")},
    };
    Json properties{{"name", text_property("Output file name (same extension as input).")}};
    add_input_document(properties);
    properties["ops"] = Json{{"type", "array"},
                             {"description", "Edits to apply in order: set / add / remove / replace."},
                             {"items", object_schema(std::move(op_properties), Json::array({"action", "path"}))}};
    return object_schema(std::move(properties), Json::array({"name", "ops"}));
}

Json create_docx_schema() {
    Json properties{{"name", text_property("Output file name, e.g. report.docx")},
                    {"content", text_property("Document source in Markdown.")}};
    return object_schema(std::move(properties), Json::array({"name", "content"}));
}

Json create_xlsx_schema() {
    Json properties{
        {"name", text_property("Output file name, e.g. price.xlsx")},
        {"columns", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Column names (header row)."}}},
        {"rows", {{"type", "array"}, {"description", "Rows: array of arrays or array of objects."}}},
        {"csv", text_property("Raw CSV source (alternative to rows/columns).")},
    };
    return object_schema(std::move(properties), Json::array({"name"}));
}

Json create_pptx_schema() {
    Json slide_properties{{"title", {{"type", "string"}}},
                          {"bullets", {{"type", "array"}, {"items", {{"type", "string"}}}}}};
    Json properties{{"name", text_property("Output file name, e.g. deck.pptx")},
                    {"slides", {{"type", "array"}, {"items", object_schema(std::move(slide_properties), std::nullopt)}}}};
    return object_schema(std::move(properties), Json::array({"name", "slides"}));
}

Json merge_schema() {
    Json reference = object_schema(Json{{"temp", temp_ref_schema()}, {"path", {{"type", "string"}}}}, std::nullopt);
    Json properties{
        {"name", text_property("Output file name (same extension as inputs).")},
        {"files",
         {{"type", "array"},
          {"description", "Input documents to combine: { temp: { name } } or { path } or a path string."},
          {"items", {{"anyOf", Json::array({Json{{"type", "string"}}, std::move(reference)})}}}}},
    };
    return object_schema(std::move(properties), Json::array({"name", "files"}));
}

Json convert_schema() {
    Json properties{{"name", text_property("Output file name with .html or .svg extension.")}};
    add_input_document(properties);
    return object_schema(std::move(properties), Json::array({"name"}));
}

}  // namespace

Json temp_ref_schema() {
    return sorted_json(Json{
        {"type", "object"},
        {"description", "Read a file from this session's scratch dir: { name }. name must be a bare file name."},
        {"properties", {{"name", {{"type", "string"}, {"description", "File name in the session scratch dir."}}}}},
        {"required", Json::array({"name"})},
    });
}

Json parameter_schema(std::string_view operation, std::string_view format) {
    Json schema;
    if (operation == "extract") {
        schema = extract_schema();
    } else if (operation == "fill") {
        schema = fill_schema();
    } else if (operation == "edit") {
        schema = edit_schema();
    } else if (operation == "create") {
        schema = format == "xlsx" ? create_xlsx_schema() : format == "pptx" ? create_pptx_schema() : create_docx_schema();
    } else if (operation == "merge") {
        schema = merge_schema();
    } else if (operation == "convert") {
        schema = convert_schema();
    } else {
        schema = object_schema(Json::object(), std::nullopt);
    }
    return sorted_json(schema);
}

}  // namespace corvane::tools::tessfold

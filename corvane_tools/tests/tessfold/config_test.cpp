// Loading office-documents tool files: what is declined, refused and resolved,
// and the definition the model sees.
#include <gtest/gtest.h>

#include "corvane_tools/tessfold/tessfold.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

namespace {

// The result has three layers: an error for a refused file, an empty optional for a declined one,
// and a pointer to the tool. That is why the tests below reach the tool itself with `***loaded`.
Result<std::optional<tessfold::ToolPtr>, std::string> parse(const std::string& yaml,
                                                            std::optional<fs::path> dir = std::nullopt) {
    return tessfold::parse_config(yaml, dir);
}

// A declined file has no error either, so it also gives "(loaded)", and a row that expects a
// refusal then fails with a readable difference.
std::string load_error(const std::string& yaml) {
    auto loaded = parse(yaml);
    return loaded ? std::string("(loaded)") : loaded.error();
}

}  // namespace

TEST(TessfoldConfig, OtherKindsAreDeclined) {
    // Another kind, no kind at all, a list at the top level and a kind that is not a string. Each
    // must come back as an empty optional: an error would end a factory search like the one in
    // `ToolKernel::load` before the next factory is asked.
    for (const char* yaml : {"kind: shell_tool\nname: x\ncommand: ls\n", "name: x\noperation: extract\n",
                             "- kind: tessfold\n", "kind: 7\n"}) {
        auto loaded = parse(yaml);
        ASSERT_TRUE(loaded) << yaml << loaded.error();
        EXPECT_FALSE(loaded->has_value()) << yaml;
    }
}

TEST(TessfoldConfig, RefusedFiles) {
    // Blank counts as missing for the name and the template. Operation and format are matched with
    // their case, so `Fill` and `DOCX` are refused, and a format written as '' is refused too: the
    // default applies only when the key is absent.
    struct Case {
        const char* yaml;
        const char* error;
    } cases[] = {
        {"kind: tessfold\nname: '  '\noperation: extract\n", "tessfold requires a non-empty 'name'"},
        {"kind: tessfold\nname: docs\noperation: Fill\n",
         "tessfold 'docs': unknown operation 'Fill' (create | fill | extract | convert)"},
        {"kind: tessfold\nname: docs\noperation: extract\nformat: DOCX\n",
         "tessfold 'docs': unknown format 'DOCX' (docx | xlsx | pptx)"},
        {"kind: tessfold\nname: docs\noperation: extract\nformat: ''\n",
         "tessfold 'docs': unknown format '' (docx | xlsx | pptx)"},
        {"kind: tessfold\nname: docs\noperation: fill\n", "tessfold 'docs': fill requires a 'template'"},
        {"kind: tessfold\nname: docs\noperation: fill\ntemplate: ' '\n", "tessfold 'docs': fill requires a 'template'"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_error(c.yaml), c.error) << c.yaml;
    // Only the telling fragment is looked for, so the wording around it may change.
    EXPECT_NE(load_error("kind: tessfold\nname: docs\n").find("missing field `operation`"), std::string::npos);
    EXPECT_NE(load_error("kind: tessfold\nname: docs\noperation: extract\ntimeout_secs: soon\n").find("timeout_secs"),
              std::string::npos);
}

TEST(TessfoldConfig, AcceptedFilesAndDefaults) {
    // `create` loads without a template, unlike `fill`, and the unknown `extra_key` is no error.
    for (const char* op : {"merge", "edit", "create", "convert", "extract"}) {
        auto loaded = parse(std::string("kind: tessfold\nname: docs\noperation: ") + op + "\nextra_key: 1\n");
        ASSERT_TRUE(loaded && loaded->has_value()) << op;
        const auto& tool = ***loaded;
        EXPECT_EQ(tool.config.format, "docx");
        EXPECT_EQ(tool.config.timeout_secs, 120u);
        EXPECT_TRUE(tool.config.auto_download);
        EXPECT_EQ(tool.config.pdf_bin, "soffice");
        EXPECT_FALSE(tool.template_path);
        // Parsing alone leaves this unset, even for a tool that is otherwise complete.
        EXPECT_FALSE(tool.tabulon_path.is_set());
    }
}

TEST(TessfoldConfig, TemplatesResolveAgainstTheToolFilesFolder) {
    corvane::testkit::TempDir dir;
    const fs::path tools = dir.path() / "config" / "tools";
    dir.write("config/tools/forms/a.docx", "form");
    auto existing = parse("kind: tessfold\nname: docs\noperation: fill\ntemplate: forms/a.docx\n", tools);
    ASSERT_TRUE(existing && existing->has_value());
    // A template that exists is stored in its canonical form, so the expected path must be made
    // canonical too; the two would differ if the temporary folder were reached through a symbolic
    // link.
    EXPECT_EQ((**existing)->template_path, fs::canonical(tools / "forms/a.docx"));
    // A missing template is no loading error: the joined path stands.
    auto missing = parse("kind: tessfold\nname: docs\noperation: create\ntemplate: forms/b.docx\n", tools);
    ASSERT_TRUE(missing && missing->has_value());
    EXPECT_EQ((**missing)->template_path, tools / "forms/b.docx");
    // Relative to the current directory when the tool file's folder is relative and the file missing.
    EXPECT_EQ(tessfold::resolve_template(fs::path("cfg"), "t.docx"), fs::current_path() / "cfg/t.docx");
    // An absolute template needs no folder and is kept as it is.
    EXPECT_EQ(tessfold::resolve_template(std::nullopt, "/abs/t.docx"), fs::path("/abs/t.docx"));
    // load_config reads the file and passes its folder.
    const auto file = dir.write("config/tools/fill.yaml", "kind: tessfold\nname: f\noperation: fill\ntemplate: forms/a.docx\n");
    auto loaded = tessfold::load_config(file.string());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((**loaded)->template_path, fs::canonical(tools / "forms/a.docx"));
}

TEST(TessfoldConfig, DefinitionTakesAMappingOfParametersOnly) {
    const Json built_in = tessfold::parameter_schema("extract", "docx");
    // `own` tells whether the file's parameters replace the built-in schema. A list, a text or no
    // key falls back to the schema of the operation and format, while a mapping counts even when
    // empty: `parameters: {}` gives an empty object, not the extract schema.
    struct Case {
        const char* parameters;
        bool own;
    } cases[] = {{"parameters: [a, b]\n", false}, {"parameters: text\n", false}, {"", false},
                 {"parameters: {type: object}\n", true}, {"parameters: {}\n", true}};
    for (const auto& c : cases) {
        auto loaded = parse(std::string("kind: tessfold\nname: docs\ndescription: Docs.\noperation: extract\n") +
                            c.parameters + "ui: {icon: doc}\n");
        ASSERT_TRUE(loaded && loaded->has_value()) << c.parameters;
        const ToolDefinition def = tessfold::definition(***loaded);
        EXPECT_EQ(def.name, "docs");
        EXPECT_EQ(def.description, "Docs.");
        EXPECT_EQ(def.ui, (Json{{"icon", "doc"}}));
        if (c.own) EXPECT_EQ(def.parameters, (***loaded).config.parameters) << c.parameters;
        else EXPECT_EQ(def.parameters->dump(), built_in.dump()) << c.parameters;
    }
}

TEST(TessfoldSchema, TheNineSchemasByteForByte) {
    const Json golden = tools::testkit::load_fixture("tessfold/schemas.json");
    // The format matters only for `create`, where whatever is not exactly `xlsx` or `pptx` gets
    // the docx schema, so `XLSX` ends at `create/docx`. The operation must match exactly: `merge `
    // with its trailing space gets the `empty` schema.
    struct Case {
        const char* operation;
        const char* format;
        const char* schema;
    } cases[] = {
        {"extract", "docx", "extract"},     {"extract", "pptx", "extract"},     {"fill", "docx", "fill"},
        {"fill", "xlsx", "fill"},           {"fill", "pptx", "fill"},           {"edit", "xlsx", "edit"},
        {"create", "docx", "create/docx"},  {"create", "", "create/docx"},      {"create", "odt", "create/docx"},
        {"create", "XLSX", "create/docx"},  {"create", "xlsx", "create/xlsx"},  {"create", "pptx", "create/pptx"},
        {"merge", "docx", "merge"},         {"merge", "xlsx", "merge"},         {"convert", "pptx", "convert"},
        {"Extract", "docx", "empty"},       {"FILL", "docx", "empty"},          {"merge ", "docx", "empty"},
    };
    // The fixture holds each schema as a string of JSON text, so it is compared with the dump
    // itself and not as a parsed value.
    for (const auto& c : cases)
        EXPECT_EQ(tessfold::parameter_schema(c.operation, c.format).dump(), golden[c.schema].get<std::string>())
            << c.operation << "/" << c.format;
    // Each call builds a value of its own.
    Json first = tessfold::parameter_schema("edit", "docx");
    first["properties"].erase("ops");
    EXPECT_TRUE(tessfold::parameter_schema("edit", "docx")["properties"].contains("ops"));
    // The reference schema must equal the `temp` property inside the convert schema. That part has
    // to be parsed out of the stored text first, then dumped again for the comparison.
    EXPECT_EQ(tessfold::temp_ref_schema().dump(),
              Json::parse(golden["convert"].get<std::string>())["properties"]["temp"].dump());
}

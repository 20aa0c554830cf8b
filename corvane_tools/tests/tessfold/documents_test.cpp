// The shared routines of the office-documents operations: references, names,
// CSV text, the spreadsheet view's CSV, result archives and file results.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/base64.hpp"
#include "corvane_tools/tessfold/documents.hpp"
#include "command_output.hpp"
#include "office_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

namespace {

// The rules of a server whose tools may read below `dir`.
ToolReach reading(const fs::path& dir) {
    ToolReach reach = tool_reach_for(config::ServerConfig{}, dir / "config");
    // The test's folder is allowed by name, while /etc/hostname stays outside, which the last row
    // of the reference table relies on.
    reach.files = reach.files.with_allowed({dir.string()});
    return reach;
}

}  // namespace

TEST(TessfoldReferences, TempBeforePathAndTheRefusals) {
    corvane::testkit::TempDir dir;
    dir.write("In voice.docx", "temp doc");
    dir.write("C:x.docx", "drive-like name");
    dir.write("docs/x.docx", "by path");
    // A named object, so that the rules stay in force until the test ends; the opens in the loop
    // depend on them.
    ScopedToolReach reach(reading(dir.path()));
    ToolContext ctx;
    ctx.temp_dir = dir.path();
    // A context without a temp directory must be refused just like a null context.
    const ToolContext no_storage;
    const std::string docs = (dir.path() / "docs/x.docx").string();
    // A `temp` with a string name wins over `path`: the second row has a readable path and still
    // fails, because there is no session. A name that is not a string counts as no `temp`, so
    // `{"name": 5}` falls through to the path, which is trimmed. An empty name is still a string
    // and is refused as a name instead of falling through. Two dots are refused anywhere in a
    // name, but a colon is allowed.
    struct Case {
        Json value;
        const ToolContext* ctx;
        std::string expected;  // the file opened, or "!" and the failure text
    } cases[] = {
        {{{"temp", {{"name", "  In voice.docx "}}}}, &ctx, (dir.path() / "In voice.docx").string()},
        {{{"temp", {{"name", "a.docx"}}}, {"path", docs}}, nullptr,
         "!'temp' requires a session with temp storage configured"},
        {{{"temp", {{"name", "a.docx"}}}}, &no_storage, "!'temp' requires a session with temp storage configured"},
        {{{"temp", {{"name", 5}}}, {"path", " " + docs + " "}}, &ctx, docs},
        {{{"temp", Json::object()}}, &ctx, "!no input file — pass `temp`: { name } or `path`"},
        {{{"path", "   "}}, &ctx, "!no input file — pass `temp`: { name } or `path`"},
        {{{"temp", {{"name", ""}}}}, &ctx, "!invalid temp file name: \"\""},
        {{{"temp", {{"name", "   "}}}}, &ctx, "!invalid temp file name: \"\""},
        {{{"temp", {{"name", "a/b"}}}}, &ctx, "!invalid temp file name: \"a/b\""},
        {{{"temp", {{"name", "a\\b"}}}}, &ctx, "!invalid temp file name: \"a\\\\b\""},
        {{{"temp", {{"name", ".."}}}}, &ctx, "!invalid temp file name: \"..\""},
        {{{"temp", {{"name", "a..b.docx"}}}}, &ctx, "!invalid temp file name: \"a..b.docx\""},
        {{{"temp", {{"name", "C:x.docx"}}}}, &ctx, (dir.path() / "C:x.docx").string()},
        {{{"temp", {{"name", "gone.docx"}}}}, &ctx, "!cannot read input 'gone.docx': No such file or directory"},
        {{{"path", "/etc/hostname"}}, &ctx,
         "!input '/etc/hostname' is not readable by tools: it lies outside the directories tools may read"},
    };
    for (const auto& c : cases) {
        auto opened = tessfold::open_input_ref(c.ctx, c.value);
        // `front()` needs a non-empty string, so each row must carry a path or a failure text.
        if (c.expected.front() == '!') {
            ASSERT_FALSE(opened) << c.value.dump();
            EXPECT_EQ(opened.error(), c.expected.substr(1));
        } else {
            ASSERT_TRUE(opened) << c.value.dump() << opened.error();
            // The opened file reports its canonical path, so the expected one is resolved in the
            // same way.
            EXPECT_EQ(opened->file.path(), fs::canonical(c.expected));
        }
    }
    // Quoted names show control characters escaped.
    EXPECT_EQ(tessfold::check_file_name("a\tb\n\"c\"/").error(), "invalid temp file name: \"a\\tb\\n\\\"c\\\"/\"");
    EXPECT_EQ(tessfold::check_file_name(std::string("x\x01/", 3)).error(), "invalid temp file name: \"x\\u{1}/\"");
}

TEST(TessfoldReferences, PathsAndFileLists) {
    corvane::testkit::TempDir dir;
    dir.write("here.docx", "x");
    dir.write("p.docx", "p");
    dir.write("scratch/t.docx", "t");
    dir.write("sub/keep.txt", "");
    ScopedToolReach reach(reading(dir.path()));
    const fs::path saved = fs::current_path();
    // The plain entries are relative paths and resolve against the current directory, not against
    // the scratch directory in `ctx`.
    fs::current_path(dir.path());
    ToolContext ctx;
    ctx.temp_dir = dir.path() / "scratch";
    const std::string p = (dir.path() / "p.docx").string();
    std::vector<fs::path> opened;
    std::vector<std::string> given;
    // A plain string is a path, and an object follows the same `temp` or `path` form as a single
    // input reference.
    for (const Json& entry :
         Json::array({" here.docx ", Json{{"temp", {{"name", "t.docx"}}}}, Json{{"path", p}}, "./sub/../p.docx"})) {
        auto file = tessfold::open_file_entry(entry, &ctx);
        ASSERT_TRUE(file) << file.error();
        opened.push_back(file->file.path());
        given.push_back(file->given);
    }
    // The current directory belongs to the whole process, so it is put back before the results are
    // compared.
    fs::current_path(saved);
    const fs::path root = fs::canonical(dir.path());
    EXPECT_EQ(opened, (std::vector<fs::path>{root / "here.docx", root / "scratch/t.docx", root / "p.docx", root / "p.docx"}));
    // `given` keeps the caller's spelling, only trimmed: `./sub/../p.docx` opens the same file as
    // the entry before it but is reported as written. A temp reference reports just its name.
    EXPECT_EQ(given, (std::vector<std::string>{"here.docx", "t.docx", p, "./sub/../p.docx"}));
    EXPECT_EQ(tessfold::open_file_entry("  ", &ctx).error(), "empty path in 'files'");
    // A number is neither a path nor a reference, so it fails like an object with no input in it.
    EXPECT_EQ(tessfold::open_file_entry(7, &ctx).error(), "no input file — pass `temp`: { name } or `path`");
}

TEST(TessfoldNames, ChecksExtensionsAndStems) {
    EXPECT_TRUE(tessfold::check_file_name("report.docx"));
    for (const char* bad : {"../report.docx", "a/b.docx", "a\\b.docx", "", "a..b.docx"})
        EXPECT_FALSE(tessfold::check_file_name(bad)) << bad;
    // The extension is what follows the last dot, in lower case, while the stem keeps its case:
    // `a.tar.gz` gives `a.tar` and `gz`. A leading dot starts a name and not an extension, a
    // trailing dot leaves the extension empty, and a path without a file name gets the stem
    // `document`.
    struct Case {
        const char* path;
        const char* stem;
        const char* ext;
    } cases[] = {{"Book.XLSX", "Book", "xlsx"}, {"a.tar.gz", "a.tar", "gz"},     {"README", "README", ""},
                 {".profile", ".profile", ""},  {"/w/q3.report.xlsx", "q3.report", "xlsx"},
                 {"dir/", "document", ""},      {"name.", "name", ""},         {"Report.DOCX", "Report", "docx"}};
    for (const auto& c : cases) {
        EXPECT_EQ(tessfold::extension_lower(c.path), c.ext) << c.path;
        EXPECT_EQ(tessfold::split_name(c.path).first, c.stem) << c.path;
    }
    EXPECT_EQ(tessfold::required_str(Json{{"name", "  Invoice.docx "}}, "name").value(), "Invoice.docx");
    // Absent, not a string and only white space all give the same error.
    for (const Json& args : {Json::object(), Json{{"name", 3}}, Json{{"name", " \t"}}})
        EXPECT_EQ(tessfold::required_str(args, "name").error(), "argument 'name' is required");
}

TEST(TessfoldNames, PropertyArgumentsInKeyOrder) {
    std::vector<std::string> args{"set"};
    // Pairs are appended after what the list already holds, in key order and not in the order
    // written here. Strings go in bare, null becomes an empty value and other values become their
    // JSON text, as in `d=[1,2]`.
    tessfold::prop_arguments(args, Json{{"props", {{"b", 1}, {"a", "x"}, {"c", nullptr}, {"d", Json::array({1, 2})}}}});
    EXPECT_EQ(args, (std::vector<std::string>{"set", "--prop", "a=x", "--prop", "b=1", "--prop", "c=", "--prop",
                                              "d=[1,2]"}));
    std::vector<std::string> none;
    // Props that are not an object, or are absent, add nothing and raise no error.
    tessfold::prop_arguments(none, Json{{"props", Json::array({1})}});
    tessfold::prop_arguments(none, Json::object());
    EXPECT_TRUE(none.empty());
}

TEST(TessfoldCsv, CellsFieldsAndRows) {
    EXPECT_EQ(tessfold::cell_text(nullptr), "");
    // `cell_text` only turns a value into text and leaves the comma alone; quoting is the work of
    // `csv_field`.
    EXPECT_EQ(tessfold::cell_text("x,y"), "x,y");
    EXPECT_EQ(tessfold::cell_text(2.5), "2.5");
    EXPECT_EQ(tessfold::cell_text(Json{{"b", 1}, {"a", true}}), "{\"a\":true,\"b\":1}");
    EXPECT_EQ(tessfold::csv_field(""), "");
    EXPECT_EQ(tessfold::csv_field("plain"), "plain");
    // Each inner quote is doubled and the whole is then wrapped in quotes, which makes three at
    // either end. A lone carriage return, tested below, also forces the wrapping.
    EXPECT_EQ(tessfold::csv_field("\"word\""), "\"\"\"word\"\"\"");
    EXPECT_EQ(tessfold::csv_field("{\"a\":1}"), "\"{\"\"a\"\":1}\"");
    EXPECT_EQ(tessfold::csv_field("a\rb"), "\"a\rb\"");
    EXPECT_EQ(tessfold::bullet_texts(Json::array({"one", 2, nullptr, "three"})),
              (std::vector<std::string>{"one", "three"}));
    // Without columns an object's values follow its key order, so `a` comes first, and the fields
    // come back already quoted.
    EXPECT_EQ(tessfold::object_row_fields(Json{{"b", 2}, {"a", "x,y"}}), (std::vector<std::string>{"\"x,y\"", "2"}));

    // A `csv` text wins over `rows` and passes through unchanged, but a `csv` of another type
    // counts as absent. With columns, an object row is read by column name: `{"b": 2, "a": 1}`
    // under `b` and `c` gives `2,`, so the unlisted `a` is dropped and the missing `c` stays
    // empty. In the last row the column `1` is not a string and leaves a blank header line, null
    // gives a blank line, and a single value makes a row of one field.
    struct Case {
        Json args;
        std::string text;  // "!" and the failure for a refusal
        bool header;
    } cases[] = {
        {{{"csv", "a;b\n"}, {"rows", 5}}, "a;b\n", false},
        {{{"csv", 5}}, "!create xlsx requires 'rows' or 'csv'", false},
        {{{"rows", {{"a", 1}}}}, "!'rows' must be an array of arrays/objects", false},
        {{{"rows", Json::array()}, {"columns", {"a", "b"}}}, "a,b\n", true},
        {{{"rows", Json::array()}}, "", false},
        {{{"rows", Json::array({Json::array({1, "x,y", nullptr}), Json::array({true})})}}, "1,\"x,y\",\ntrue\n", false},
        {{{"rows", Json::array({Json{{"b", 2}, {"a", 1}}})}}, "1,2\n", false},
        {{{"rows", Json::array({Json{{"b", 2}, {"a", 1}}})}, {"columns", {"b", "c"}}}, "b,c\n2,\n", true},
        {{{"rows", Json::array({nullptr, "solo"})}, {"columns", Json::array({1})}}, "\n\nsolo\n", true},
    };
    for (const auto& c : cases) {
        auto csv = tessfold::rows_to_csv(c.args);
        // An empty text is a valid outcome for no rows and no columns, so it must be ruled out
        // before `front()` is read.
        if (!c.text.empty() && c.text.front() == '!') {
            ASSERT_FALSE(csv) << c.args.dump();
            EXPECT_EQ(csv.error(), c.text.substr(1));
            continue;
        }
        ASSERT_TRUE(csv) << c.args.dump() << csv.error();
        EXPECT_EQ(csv->text, c.text) << c.args.dump();
        EXPECT_EQ(csv->header, c.header) << c.args.dump();
    }
}

TEST(TessfoldSheets, ViewJsonToCsv) {
    // The letters of a cell reference choose the column, and the widest reference sets the width
    // of the whole sheet: `C1` makes three columns, so a row holding only `B2` becomes `,2.5,`.
    // The digits do not move a cell to another row, so `A1` and `A2` in one row share a field and
    // the later one stays. `1A` and the empty name are skipped, but `AA7` widens the sheet to 27
    // columns although its value is null. A blank line separates sheets, and each sheet has its
    // own width.
    struct Case {
        const char* json;
        std::string csv;  // "!" and the failure
    } cases[] = {
        {R"({"data":{"sheets":[{"rows":[{"cells":{"C1":"c","A1":"a"}},{"cells":{"B2":2.5}}]}]}})", "a,,c\n,2.5,\n"},
        {R"({"data":{"sheets":[{"rows":[{"cells":{"a1":true,"1A":"x","":"y","AA7":null}}]}]}})",
         "true" + std::string(26, ',') + "\n"},
        {R"({"data":{"sheets":[{"rows":[{"cells":{"A1":"x,y","B1":"say \"hi\""}},{"other":1},"row"]}]}})",
         "\"x,y\",\"say \"\"hi\"\"\"\n,\n,\n"},
        {R"({"data":{"sheets":[{"rows":[{"cells":{"A1":1,"A2":2}}]}]}})", "2\n"},
        {R"({"data":{"sheets":[{"rows":[{"cells":{"A1":1}}]},{"rows":[{"cells":{"B1":[1,2]}}]},{"rows":[]}]}})",
         "1\n\n,\"[1,2]\"\n\n"},
        {R"({"data":{"sheets":[{"rows":[{"cells":{}}]}]}})", "\n"},
        {R"({"data":{"sheets":[]}})", ""},
        {R"({"data":{"sheets":{}}})", "!xlsx view json has no data.sheets"},
        {R"({"data":{}})", "!xlsx view json has no data.sheets"},
        {R"({"data":{"sheets":[]}} trailing)", "!parse xlsx json: "},
        {"", "!parse xlsx json: "},
    };
    for (const auto& c : cases) {
        auto csv = tessfold::read_sheets(c.json);
        const std::string expected = c.csv;
        if (!expected.empty() && expected.front() == '!') {
            ASSERT_FALSE(csv) << c.json;
            // The parser's own text follows the prefix, so only as many characters as the row
            // gives are compared; the one taken off is the `!` mark.
            EXPECT_EQ(csv.error().substr(0, expected.size() - 1), expected.substr(1)) << csv.error();
        } else {
            ASSERT_TRUE(csv) << c.json << csv.error();
            EXPECT_EQ(*csv, expected) << c.json;
        }
    }
    // Column `ZZZZZZ` is number 321,272,406, so a single short cell would ask for a row of that
    // many fields. It must be an error.
    EXPECT_FALSE(tessfold::read_sheets(R"({"data":{"sheets":[{"rows":[{"cells":{"ZZZZZZ1":1}}]}]}})"));
}

// A sheet view's CSV held to a number of bytes: no line past it, a cut
// never inside a character, and a text that fits exactly is whole.
TEST(TessfoldSheets, CsvHeldToTheLimit) {
    const std::string two_sheets = R"({"data":{"sheets":[{"rows":[{"cells":{"A1":"ab","B1":"\u00e9\u00e9"}},)"
                                   R"({"cells":{"A1":"cd"}}]},{"rows":[{"cells":{"A1":"ef"}}]}]}})";
    // Whole: "ab,éé\ncd,\n\nef\n" (16 bytes).
    struct Case {
        std::uint64_t max;
        std::string csv;
        bool cut;
    } cases[] = {
        {UINT64_MAX, "ab,\xC3\xA9\xC3\xA9\ncd,\n\nef\n", false},
        {16, "ab,\xC3\xA9\xC3\xA9\ncd,\n\nef\n", false},
        {15, "ab,\xC3\xA9\xC3\xA9\ncd,\n\nef", true},
        {12, "ab,\xC3\xA9\xC3\xA9\ncd,\n", true},
        {6, "ab,\xC3\xA9", true},
        {0, "", true},
    };
    for (const auto& c : cases) {
        auto csv = tessfold::read_sheets(two_sheets, c.max);
        ASSERT_TRUE(csv) << c.max;
        EXPECT_EQ(csv->text, c.csv) << c.max;
        EXPECT_EQ(csv->cut, c.cut) << c.max;
    }
    // A view of thousands of rows stops at the limit: the rows past it are never written.
    std::string rows;
    for (int i = 0; i < 5000; ++i) rows += std::string(i ? "," : "") + R"({"cells":{"A1":"row"}})";
    auto big = tessfold::read_sheets(R"({"data":{"sheets":[{"rows":[)" + rows + "]}]}}", 100);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->cut);
    // Each line `row` with its newline takes 4 bytes, so the limit falls exactly after 25 of the
    // 5000 rows and the text fills it completely.
    EXPECT_EQ(big->text.size(), 100u);
}

TEST(TessfoldZip, StoredEntriesFrom1980AndDuplicateNames) {
    corvane::testkit::TempDir dir;
    const auto a = dir.write("a.txt", "alpha");
    // Three thousand equal bytes would shrink under compression, so the `stor` entry in the
    // listing shows that nothing was compressed.
    const auto b = dir.write("b.txt", std::string(3000, 'b'));
    const fs::path zip = dir.path() / "out.zip";
    // The archive must replace a file that is already there, not add to it or fail on it.
    dir.write("out.zip", "an older file");
    ASSERT_TRUE(tessfold::write_zip({{"Report_1.docx", a}, {"Report_2.docx", b}}, zip));
    const std::string listing = tools::testkit::command_output("unzip -Z '" + zip.string() + "'");
    EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
    // The entry time is the earliest a zip can hold and not that of the source file, so it does
    // not depend on when the test runs.
    EXPECT_NE(listing.find("stor 80-Jan-01 00:00 Report_1.docx"), std::string::npos) << listing;
    EXPECT_NE(listing.find("3000 b- stor 80-Jan-01 00:00 Report_2.docx"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
    EXPECT_EQ(tools::testkit::command_output("unzip -p '" + zip.string() + "' Report_1.docx"), "alpha");

    auto duplicate = tessfold::write_zip({{"x.docx", a}, {"x.docx", b}}, zip);
    ASSERT_FALSE(duplicate);
    // `rfind` with position 0 finds the text only at the start, which makes this a prefix test;
    // the cause that follows is left open.
    EXPECT_EQ(duplicate.error().rfind("zip start x.docx: ", 0), 0u) << duplicate.error();
    auto unreadable = tessfold::write_zip({{"x.docx", dir.path() / "none"}}, zip);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().rfind("read " + (dir.path() / "none").string() + ": ", 0), 0u);
    EXPECT_EQ(tessfold::write_zip({{"x", a}}, dir.path() / "no/such/dir.zip").error().rfind("create zip: ", 0), 0u);

    // An empty list is no failure: it writes a valid archive without entries over the earlier one.
    ASSERT_TRUE(tessfold::write_zip({}, zip));
    // `command_output` reads standard output only, so the redirection is needed to catch the
    // message on either stream.
    EXPECT_NE(tools::testkit::command_output("unzip -Z '" + zip.string() + "' 2>&1").find("Empty zipfile"), std::string::npos);
}

TEST(TessfoldResult, FileResultOfADocument) {
    const ToolResult docx = tessfold::file_result("Invoice.docx", "PK\x03\x04");
    EXPECT_TRUE(docx.success);
    EXPECT_EQ(docx.content,
              "File 'Invoice.docx' (4 bytes, application/vnd.openxmlformats-officedocument.wordprocessingml.document) "
              "ready.");
    // The keys come out sorted, so the dump can be compared as one fixed text.
    EXPECT_EQ(docx.data->dump(),
              R"({"bytes":4,"mime":"application/vnd.openxmlformats-officedocument.wordprocessingml.document","name":"Invoice.docx"})");
    ASSERT_EQ(docx.visual->size(), 1u);
    const Json& block = (*docx.visual)[0];
    EXPECT_EQ(block["type"], "file");
    EXPECT_EQ(block["name"], "Invoice.docx");
    // The bytes travel inside the block as base64, while `data` on the result carries only size,
    // type and name.
    EXPECT_EQ(block["data"], util::base64_encode("PK\x03\x04"));
    EXPECT_EQ(docx.cost, ToolCost{});
    // An unknown extension falls back to the general binary type, and an empty document still
    // succeeds in giving a file block, with empty data.
    const ToolResult empty = tessfold::file_result("notes.weird", "");
    EXPECT_EQ(empty.content, "File 'notes.weird' (0 bytes, application/octet-stream) ready.");
    EXPECT_EQ((*empty.visual)[0]["data"], "");
}

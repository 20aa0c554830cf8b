// The six operations as Tabulon sees them (arguments, working directories)
// and the results they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "corvane/kernel/handed_tool_addresses.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/base64.hpp"
#include "command_output.hpp"
#include "office_fixture.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;
using Commands = std::vector<std::vector<std::string>>;

namespace {

// Decodes the first attachment's base64 so a test can compare the delivered bytes with a file or a
// literal. It needs a result that carries an attachment, which is why callers assert success
// first; `value()` throws on bad base64, and the test then fails.
std::string decoded(const ToolResult& result) {
    return util::base64_decode((*result.visual)[0]["data"].get<std::string>()).value();
}

// Strips the fixed prefix so that tests compare just the message. An unexpected success or a
// different prefix comes back marked "(no error)" with the whole content, so the caller's
// comparison fails and prints what the tool really said.
std::string error_of(const ToolResult& result) {
    const std::string prefix = "tessfold 'office' error: ";
    EXPECT_FALSE(result.success) << result.content;
    return result.content.rfind(prefix, 0) == 0 ? result.content.substr(prefix.size()) : "(no error) " + result.content;
}

// The copy of a call's input document that Tabulon (or the converter) was
// handed: a file of the same name in a folder of its own, never the
// document the call named, and gone once the call ended.
std::string staged(const std::string& handed, const fs::path& original) {
    // The copy's folder can't be predicted, so callers put the returned path into their expected
    // command. The path then matches itself there, and the checks here are what tests it. Call
    // this after the tool call has returned, since the copy must already be gone.
    const fs::path path(handed);
    EXPECT_NE(path, original);
    EXPECT_EQ(path.filename(), original.filename()) << handed;
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("in")) << handed;
    EXPECT_FALSE(fs::exists(path)) << handed;
    return handed;
}

// Counts by name prefix in whatever folder `temp_directory_path()` gives, which on POSIX follows
// TMPDIR. The number means something only as a before and after pair taken under the same TMPDIR.
std::size_t private_dirs() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("tessfold-", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST(TessfoldExtract, ModesAndText) {
    tools::testkit::OfficeFixture office;
    // Leading spaces must survive while the blank tail is trimmed. What remains is two spaces,
    // five letters, a space and one emoji: 9 characters but 12 bytes, so the expected "chars":9
    // shows that code points are counted.
    const auto doc = office.dir.write("docs/in.docx", "  Hello \xF0\x9F\x98\x80  \n\n");
    const auto book = office.dir.write("docs/book.xlsx", R"({"data":{"sheets":[{"rows":[{"cells":{"A1":"x","B1":2}}]}]}})");
    auto tool = office.tool("extract", "docx");
    // A blank or non-string mode falls back to "text". An unknown mode is passed to Tabulon as it
    // stands, and "CSV" is one of those, because just the lower-case word, trimmed, selects the
    // conversion. That conversion asks for the text view as JSON and builds the rows itself, so
    // its data has no "chars".
    struct Case {
        Json args;
        std::vector<std::string> command;
        std::string content;
        std::string data;
    } cases[] = {
        {{{"path", doc.string()}}, {"view", doc.string(), "text"}, "  Hello \xF0\x9F\x98\x80", R"({"chars":9,"mode":"text"})"},
        {{{"path", doc.string()}, {"mode", "  "}}, {"view", doc.string(), "text"}, "  Hello \xF0\x9F\x98\x80",
         R"({"chars":9,"mode":"text"})"},
        {{{"path", doc.string()}, {"mode", 3}}, {"view", doc.string(), "text"}, "  Hello \xF0\x9F\x98\x80",
         R"({"chars":9,"mode":"text"})"},
        {{{"path", doc.string()}, {"mode", "CSV"}}, {"view", doc.string(), "CSV"}, "  Hello \xF0\x9F\x98\x80",
         R"({"chars":9,"mode":"CSV"})"},
        {{{"path", book.string()}, {"mode", " csv "}}, {"view", book.string(), "text", "--json"}, "x,2\n",
         R"({"mode":"csv"})"},
    };
    for (const auto& c : cases) {
        // The log gathers runs across calls; clearing it lets the single-run check below speak for
        // this case alone.
        fs::remove(office.log_path());
        const ToolResult result = office.call(*tool, c.args);
        ASSERT_TRUE(result.success) << result.content;
        EXPECT_EQ(result.content, c.content);
        EXPECT_EQ(result.data->dump(), c.data);
        EXPECT_FALSE(result.visual);
        const auto runs = office.runs();
        ASSERT_EQ(runs.size(), 1u);
        const auto args = runs[0]["args"].get<std::vector<std::string>>();
        // Fatal on purpose: `args[1]` is read next and must exist.
        ASSERT_EQ(args.size(), c.command.size());
        auto expected = c.command;
        expected[1] = staged(args[1], expected[1]);
        EXPECT_EQ(args, expected);
        // The run starts in the folder of the staged copy. An extract has no output file and so
        // makes no numbered work folder, which the check after the loop confirms.
        EXPECT_EQ(fs::path(runs[0]["cwd"].get<std::string>()), fs::path(args[1]).parent_path());
    }
    EXPECT_TRUE(office.work_dirs().empty());
    // The document holds plain text, so parsing it as JSON fails. Only the start of the message is
    // compared, because the parser's own wording follows it. The next case parses well but lacks
    // the sheets, and gets a message of its own.
    EXPECT_EQ(error_of(office.call(*tool, {{"path", doc.string()}, {"mode", "csv"}})).rfind("parse xlsx json: ", 0), 0u);
    const auto no_sheets = office.dir.write("docs/none.xlsx", R"({"data":{}})");
    EXPECT_EQ(error_of(office.call(*tool, {{"path", no_sheets.string()}, {"mode", "csv"}})),
              "xlsx view json has no data.sheets");
    EXPECT_EQ(error_of(office.call(*tool, Json::object())), "no input file — pass `temp`: { name } or `path`");
}

// An extract's text is held to `max_text_bytes`: Tabulon's output is read
// no further (ten megabytes of it leave a kilobyte in hand), a character is
// never split, and the answer and its data say the text was cut.
TEST(TessfoldExtract, TextHeldToTheLimit) {
    tools::testkit::OfficeFixture office;
    const auto doc = office.dir.write("docs/in.docx", "unused");
    const std::string note = "\n(text cut at 1000 letters (max_text_bytes); the rest was not read)";
    auto endless = office.tool("extract", "docx", "max_text_bytes: 1000\n", {{"BIG", "10000000"}});
    const ToolResult big = office.call(*endless, {{"path", doc.string()}});
    ASSERT_TRUE(big.success) << big.content.substr(0, 200);
    // The note is added after the limit is applied, so the content is longer than 1000 bytes by
    // the length of the note, while "chars" counts the kept text alone.
    EXPECT_EQ(big.content, std::string(1000, 'x') + note);
    EXPECT_EQ(big.data->dump(), R"({"chars":1000,"cut":true,"mode":"text"})");

    // "é" across the limit: its first byte alone is not kept.
    const auto accented = office.dir.write("docs/accented.docx", std::string(999, 'a') + "\xC3\xA9 and more");
    auto reader = office.tool("extract", "docx", "max_text_bytes: 1000\n");
    const ToolResult split = office.call(*reader, {{"path", accented.string()}});
    ASSERT_TRUE(split.success) << split.content.substr(0, 200);
    // 999 letters plus the two bytes of "é" make 1001, so the cut at 1000 would fall inside the
    // character. The text backs up to 999 bytes, and the note still names the limit, not the
    // length that was kept.
    EXPECT_EQ(split.content, std::string(999, 'a') + note);

    // Exactly the limit is whole; so is the default's far larger text.
    const auto exact = office.dir.write("docs/exact.docx", std::string(1000, 'b'));
    const ToolResult whole = office.call(*reader, {{"path", exact.string()}});
    EXPECT_EQ(whole.content, std::string(1000, 'b'));
    // "cut" is left out when nothing was dropped, so a reader of the data must test for the key
    // and not expect a false value.
    EXPECT_EQ(whole.data->dump(), R"({"chars":1000,"mode":"text"})");
    EXPECT_EQ(office.tool("extract", "docx")->config.max_text_bytes, 2000000u);
    // Zero means the default of 2000000, neither "no limit" nor "no text".
    EXPECT_EQ(office.tool("extract", "docx", "max_text_bytes: 0\n")->config.max_text_bytes, 2000000u);

    // The JSON of these 2000 rows runs to about 48,000 bytes, far over the limit of 1000, and must
    // still parse. In csv mode the limit therefore applies to the rows made from it: at five bytes
    // for each "cell\n", 200 rows fill it exactly.
    std::string rows;
    for (int i = 0; i < 2000; ++i) rows += std::string(i ? "," : "") + R"({"cells":{"A1":"cell"}})";
    const auto book = office.dir.write("docs/book.xlsx", R"({"data":{"sheets":[{"rows":[)" + rows + "]}]}}");
    const ToolResult csv = office.call(*reader, {{"path", book.string()}, {"mode", "csv"}});
    ASSERT_TRUE(csv.success) << csv.content.substr(0, 200);
    std::string lines;
    while (lines.size() < 1000) lines += "cell\n";
    EXPECT_EQ(csv.content, lines.substr(0, 1000) + note);
    EXPECT_EQ(csv.data->dump(), R"({"cut":true,"mode":"csv"})");
}

TEST(TessfoldFill, DataAndRows) {
    tools::testkit::OfficeFixture office;
    office.dir.write("forms/letter.docx", "TEMPLATE");
    // The command line carries the template's canonical path, so the expected one is resolved too;
    // otherwise a symlink in the path to the temporary folder would make them differ. The template
    // is handed over from its own place, not as a staged copy.
    const fs::path tpl = fs::canonical(office.dir.path() / "forms/letter.docx");
    auto tool = office.tool("fill", "docx", "template: forms/letter.docx\n");

    // The padded name must come out trimmed. The data is written as JSON with its keys sorted and
    // its null kept, so "b" before "a" here becomes {"a":null,"b":1} in data.json.
    const ToolResult one = office.call(*tool, {{"name", "  Invoice.docx "}, {"data", {{"b", 1}, {"a", nullptr}}}});
    ASSERT_TRUE(one.success) << one.content;
    fs::path work = office.last_dir();
    EXPECT_EQ(tools::testkit::read_text(work / "data.json"), R"({"a":null,"b":1})");
    EXPECT_EQ(office.commands(),
              (Commands{{"merge", tpl.string(), (work / "Invoice.docx").string(), "--data", (work / "data.json").string()}}));
    EXPECT_EQ(office.runs()[0]["cwd"], work.string());
    const std::string merged = "merged TEMPLATE with {\"a\":null,\"b\":1}\n";
    EXPECT_EQ(one.content, "File 'Invoice.docx' (" + std::to_string(merged.size()) +
                               " bytes, application/vnd.openxmlformats-officedocument.wordprocessingml.document) ready.");
    EXPECT_EQ(decoded(one), merged);

    // A "data" key that is present counts even when its value is null, and "rows" that is not an
    // array is ignored, so this is a single fill and not an error.
    ASSERT_TRUE(office.call(*tool, {{"name", "n.docx"}, {"data", nullptr}, {"rows", "not rows"}}).success);
    EXPECT_EQ(tools::testkit::read_text(office.last_dir() / "data.json"), "null");

    fs::remove(office.log_path());
    // Rows give one document each, packed into a zip named after the stem. The data files count
    // from 0 and the documents from 1, so data_0.json goes with Report_1.docx. The extension is
    // lower-cased on the way, from ".DOCX" to ".docx".
    const ToolResult zip = office.call(*tool, {{"name", "Report.DOCX"}, {"rows", {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}}});
    ASSERT_TRUE(zip.success) << zip.content;
    work = office.last_dir();
    Commands expected;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tools::testkit::read_text(work / ("data_" + std::to_string(i) + ".json")), "{\"n\":" + std::to_string(i + 1) + "}");
        expected.push_back({"merge", tpl.string(), (work / ("Report_" + std::to_string(i + 1) + ".docx")).string(), "--data",
                            (work / ("data_" + std::to_string(i) + ".json")).string()});
    }
    EXPECT_EQ(office.commands(), expected);
    EXPECT_EQ((*zip.data)["name"], "Report.zip");
    EXPECT_EQ((*zip.data)["mime"], "application/zip");
    // `unzip -Z1` prints bare entry names in archive order, so this checks three things at once:
    // the order of the rows, that no folder names are stored, and that the JSON data files stay
    // out of the archive.
    const std::string listing = tools::testkit::command_output("unzip -Z1 '" + (work / "Report.zip").string() + "'");
    EXPECT_EQ(listing, "Report_1.docx\nReport_2.docx\nReport_3.docx\n");
    EXPECT_EQ(decoded(zip), tools::testkit::read_text(work / "Report.zip"));

    // A name without an extension gets none added: the document is "letter_1", and only the
    // archive has a suffix. One row still makes a zip.
    ASSERT_TRUE(office.call(*tool, {{"name", "letter"}, {"rows", {{{"n", 1}}}}}).success);
    EXPECT_TRUE(fs::exists(office.last_dir() / "letter_1"));
    EXPECT_TRUE(fs::exists(office.last_dir() / "letter.zip"));
}

TEST(TessfoldFill, Refusals) {
    tools::testkit::OfficeFixture office;
    office.dir.write("forms/letter.docx", "TEMPLATE");
    auto tool = office.tool("fill", "docx", "template: forms/letter.docx\n");
    // The template of this tool does not exist. Using it with bad names shows the order of the
    // checks: the name is refused first, and the missing template is reported once the name is
    // fine.
    auto missing = office.tool("fill", "docx", "template: forms/none.docx\n");
    // An array in "rows" takes precedence over "data", even when it is empty, so the valid "data"
    // does not rescue the call.
    EXPECT_EQ(error_of(office.call(*tool, {{"name", "x.docx"}, {"rows", Json::array()}, {"data", 1}})),
              "fill rows is empty");
    EXPECT_EQ(error_of(office.call(*tool, {{"name", "x.docx"}})), "fill requires 'data' (object) or 'rows' (array)");
    EXPECT_EQ(error_of(office.call(*tool, {{"data", 1}})), "argument 'name' is required");
    EXPECT_EQ(error_of(office.call(*missing, {{"name", "a/b.docx"}, {"data", 1}})), "invalid temp file name: \"a/b.docx\"");
    EXPECT_EQ(error_of(office.call(*missing, {{"name", "..x.docx"}, {"data", 1}})), "invalid temp file name: \"..x.docx\"");
    EXPECT_EQ(error_of(office.call(*missing, {{"name", "x.docx"}, {"data", 1}})),
              "template not found: " + (office.dir.path() / "forms/none.docx").string());
    EXPECT_TRUE(office.runs().empty());

    // The second run of Tabulon fails. Rows are handled one at a time, with the data file written
    // just before its run, so row three leaves neither a run nor a data_2.json, and no archive is
    // made from the part that succeeded.
    auto failing = office.tool("fill", "docx", "template: forms/letter.docx\n",
                               {{"FAIL_AT", "2"}, {"EXIT", "5"}, {"STDERR", "row two"}});
    const ToolResult result = office.call(*failing, {{"name", "R.docx"}, {"rows", {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}}});
    const fs::path work = office.last_dir();
    EXPECT_EQ(error_of(result), "tabulon merge " + fs::canonical(office.dir.path() / "forms/letter.docx").string() + " " +
                                    (work / "R_2.docx").string() + " --data " + (work / "data_1.json").string() +
                                    " failed (exit 5): row two");
    EXPECT_EQ(office.runs().size(), 2u);
    EXPECT_FALSE(fs::exists(work / "R.zip"));
    EXPECT_FALSE(fs::exists(work / "data_2.json"));
}

TEST(TessfoldCreate, DocumentsWorkbooksAndPresentations) {
    tools::testkit::OfficeFixture office;
    auto docx = office.tool("create", "docx");
    const ToolResult doc = office.call(*docx, {{"name", "report.docx"}, {"content", "\n\n# Title\n\ntext\n\n"}});
    ASSERT_TRUE(doc.success) << doc.content;
    fs::path work = office.last_dir();
    const std::string out = (work / "report.docx").string();
    // Blank lines around the content are trimmed before it is written, while the one between
    // heading and text stays because Markdown gives it meaning. The text reaches Tabulon through
    // this file and not on the command line.
    EXPECT_EQ(tools::testkit::read_text(work / "in.md"), "# Title\n\ntext");
    EXPECT_EQ(office.commands(), (Commands{{"create", out},
                                           {"add", out, "/", "--type", "markdown", "--prop", "src=" + (work / "in.md").string()},
                                           {"close", out}}));
    EXPECT_EQ(decoded(doc), "created\nadd / --type markdown --prop src=" + (work / "in.md").string() + "\nclosed\n");
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "r.docx"}, {"content", " \n "}})), "argument 'content' is required");
    // Still the three runs of the first call: blank content is refused before Tabulon creates a
    // document.
    EXPECT_EQ(office.runs().size(), 3u);

    auto xlsx = office.tool("create", "xlsx");
    // `header` says whether the import is told that the first line holds column names. That is so
    // only when "columns" comes with "rows", where the names are written as the first line.
    // Ready-made "csv" is written unchanged and its "columns" are ignored.
    struct Sheet {
        Json args;
        std::string csv;
        bool header;
    } sheets[] = {
        {{{"name", "p.xlsx"}, {"csv", "a,b\n1,2\n"}, {"columns", {"x"}}}, "a,b\n1,2\n", false},
        {{{"name", "p.xlsx"}, {"rows", {{1, 2}}}, {"columns", {"a", "b"}}}, "a,b\n1,2\n", true},
        {{{"name", "p.xlsx"}, {"rows", {{1, 2}}}}, "1,2\n", false},
    };
    for (const auto& s : sheets) {
        fs::remove(office.log_path());
        ASSERT_TRUE(office.call(*xlsx, s.args).success);
        work = office.last_dir();
        const std::string book = (work / "p.xlsx").string();
        std::vector<std::string> import{"import", book, "/Sheet1", (work / "in.csv").string()};
        if (s.header) import.emplace_back("--header");
        EXPECT_EQ(office.commands(), (Commands{{"create", book}, import, {"close", book}}));
        EXPECT_EQ(tools::testkit::read_text(work / "in.csv"), s.csv);
    }
    EXPECT_EQ(error_of(office.call(*xlsx, {{"name", "p.xlsx"}})), "create xlsx requires 'rows' or 'csv'");

    auto pptx = office.tool("create", "pptx");
    fs::remove(office.log_path());
    // An empty array is a valid request for an empty deck, unlike a missing or non-array "slides",
    // which is refused at the end of this test.
    ASSERT_TRUE(office.call(*pptx, {{"name", "deck.pptx"}, {"slides", Json::array()}}).success);
    std::string deck = (office.last_dir() / "deck.pptx").string();
    EXPECT_EQ(office.commands(), (Commands{{"create", deck}, {"close", deck}}));
    fs::remove(office.log_path());
    // Titles keep their spaces. Bullets that are not strings are dropped and the rest joined by
    // newlines into one shape, so "x", 1, "y\nz" becomes "x\ny\nz". For "C" nothing is left after
    // the drop and no shape is added. The last two entries give no command.
    const Json slides = Json::array({Json{{"title", " A "}, {"bullets", {"x", 1, "y\nz"}}}, Json{{"bullets", {"b"}}},
                                     Json{{"title", "C"}, {"bullets", {2}}}, "not a slide", Json{{"title", 4}}});
    ASSERT_TRUE(office.call(*pptx, {{"name", "deck.pptx"}, {"slides", slides}}).success);
    deck = (office.last_dir() / "deck.pptx").string();
    EXPECT_EQ(office.commands(), (Commands{{"create", deck},
                                           {"add", deck, "/", "--type", "slide", "--prop", "title= A "},
                                           {"add", deck, "/slide[1]", "--type", "shape", "--prop", "text=x\ny\nz"},
                                           {"add", deck, "/slide[2]", "--type", "shape", "--prop", "text=b"},
                                           {"add", deck, "/", "--type", "slide", "--prop", "title=C"},
                                           {"close", deck}}));
    EXPECT_EQ(error_of(office.call(*pptx, {{"name", "deck.pptx"}, {"slides", "none"}})),
              "create pptx requires 'slides' (array of {title, bullets[]})");
}

// A document named many times is copied once, and a call's inputs are
// bounded in number and in bytes: one beyond fails before Tabulon runs.
TEST(TessfoldMerge, InputsAreStagedOnceAndBounded) {
    tools::testkit::OfficeFixture office;
    const auto doc = office.dir.write("a.docx", "created\nA\n");
    const auto big = office.dir.write("big.docx", std::string(3000, 'x'));
    // A third name for the same file. The call below names the document twice by its path and once
    // through this link, so it takes more than comparing path strings to see that one copy is
    // enough.
    fs::create_symlink(doc, office.dir.path() / "alias.docx");
    auto docx = office.tool("merge", "docx", "max_files: 5\nmax_input_bytes: 4000\n");

    const ToolResult twice = office.call(
        *docx, {{"name", "all.docx"}, {"files", Json::array({doc.string(), doc.string(), office.dir.file("alias.docx")})}});
    ASSERT_TRUE(twice.success) << twice.content;
    const Commands ran = office.commands();
    // Three inputs give four runs: the first document becomes the base of the output, and each of
    // the other two takes a dump and a batch. Checked fatally because runs 0 and 2 are indexed
    // next.
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[0][1], ran[2][1]);  // the one copy, handed twice
    EXPECT_EQ(staged(ran[0][1], doc), ran[0][1]);
    EXPECT_EQ(decoded(twice), "created\nA\nbatch created\nA\n\nbatch created\nA\n\n");

    // The count goes by the entries in the call, so 100 mentions of one small file are still too
    // many. In the second case four entries pass the count, but 10 + 3000 + 1000 bytes make 4010
    // against 4000, even with the repeated document counted once.
    struct Case {
        std::vector<std::string> files;
        std::string error;
    } cases[] = {
        {std::vector<std::string>(100, doc.string()),
         "the call names 100 input documents; at most 5 (max_files)"},
        {{doc.string(), big.string(), big.string(), office.dir.write("b.docx", std::string(1000, 'y')).string()},
         "the input documents come to more than 4000 bytes (max_input_bytes)"},
    };
    for (const auto& c : cases) {
        fs::remove(office.log_path());
        EXPECT_EQ(error_of(office.call(*docx, {{"name", "all.docx"}, {"files", c.files}})), c.error);
        EXPECT_TRUE(office.commands().empty());
    }
    // The same bounds for a call of one document.
    auto convert = office.tool("convert", "docx", "max_input_bytes: 2000\n");
    EXPECT_EQ(error_of(office.call(*convert, {{"path", big.string()}, {"name", "out.html"}})),
              "the input documents come to more than 2000 bytes (max_input_bytes)");
}

TEST(TessfoldMerge, DocumentsAndWorkbooks) {
    tools::testkit::OfficeFixture office;
    fs::create_directories(office.scratch());
    const auto first = office.dir.write("a.docx", "created\nA\n");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the merge reads it.
    std::ofstream(office.scratch() / "b.docx") << "B";
    const auto third = office.dir.write("c.docx", "C");
    auto docx = office.tool("merge", "docx");
    // The three accepted forms of an input in one call: a plain path, an object naming a file in
    // the scratch folder, and an object with a path.
    const ToolResult merged = office.call(
        *docx, {{"name", "all.docx"},
                {"files", Json::array({first.string(), Json{{"temp", {{"name", "b.docx"}}}}, Json{{"path", third.string()}}})}});
    ASSERT_TRUE(merged.success) << merged.content;
    const fs::path work = office.last_dir();
    const std::string out = (work / "all.docx").string();
    const std::string b = (fs::absolute(office.scratch()) / "b.docx").string();
    const Commands ran = office.commands();
    ASSERT_EQ(ran.size(), 4u);
    // The first document is not dumped, since a copy of it is the output that the others are added
    // to. Each later one is dumped to its own merge_N.json and replayed onto the output before the
    // next is touched, which keeps the documents in the order of the call.
    EXPECT_EQ(ran, (Commands{{"dump", staged(ran[0][1], b), "/body", "-o", (work / "merge_1.json").string()},
                             {"batch", out, "--input", (work / "merge_1.json").string()},
                             {"dump", staged(ran[2][1], third), "/body", "-o", (work / "merge_2.json").string()},
                             {"batch", out, "--input", (work / "merge_2.json").string()}}));
    EXPECT_EQ(decoded(merged), "created\nA\nbatch B\nbatch C\n");
    // The output grew from a copy, so the first input itself must be unchanged.
    EXPECT_EQ(tools::testkit::read_text(first), "created\nA\n");

    auto xlsx = office.tool("merge", "xlsx");
    auto book = [&](const std::string& file, const std::string& rows) {
        return office.dir.write(file, R"({"data":{"sheets":[{"rows":[)" + rows + "]}]}}").string();
    };
    const auto h1 = book("h1.xlsx", R"({"cells":{"A1":"h","B1":"v"}},{"cells":{"A1":"a","B1":1}})");
    const auto h2 = book("h2.xlsx", R"({"cells":{"A1":"h","B1":"v"}},{"cells":{}},{"cells":{"A1":"b","B1":2}})");
    const auto head = book("head.xlsx", R"({"cells":{"A1":"h","B1":"v"}})");
    const auto other = book("other.xlsx", R"({"cells":{"A1":"k"}},{"cells":{"A1":"z"}})");
    const auto empty = book("empty.xlsx", "");
    // The first workbook's top row is the header, and a later top row equal to it is dropped:
    // "h,v" appears once, and the header-only file adds nothing. A different top row such as "k"
    // is kept as data and not padded to two columns. The row without cells comes out as ",".
    struct Case {
        std::vector<std::string> files;
        std::string combined;  // "!" and the failure
    } cases[] = {
        {{h1, h2, head}, "h,v\na,1\n,\nb,2\n"},
        {{h1, other}, "h,v\na,1\nk\nz\n"},
        {{empty, empty}, "!merge: no rows to combine"},
    };
    for (const auto& c : cases) {
        fs::remove(office.log_path());
        const ToolResult result = office.call(*xlsx, {{"name", "all.xlsx"}, {"files", c.files}});
        const fs::path dir = office.last_dir();
        const std::string all = (dir / "all.xlsx").string();
        const Commands ran = office.commands();
        // Guards the indexing below: one view per input is needed before its staged path can be
        // looked up.
        ASSERT_GE(ran.size(), c.files.size());
        Commands expected;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            expected.push_back({"view", staged(ran[i].at(1), c.files[i]), "text", "--json"});
        if (c.combined.front() == '!') {
            EXPECT_EQ(error_of(result), c.combined.substr(1));
        } else {
            ASSERT_TRUE(result.success) << result.content;
            EXPECT_EQ(tools::testkit::read_text(dir / "combined.csv"), c.combined);
            // Added just for the cases that succeed. When there are no rows to combine, the views
            // are the only commands expected, so a failed merge must not have created a workbook.
            expected.insert(expected.end(), {{"create", all},
                                             {"import", all, "/Sheet1", (dir / "combined.csv").string(), "--header"},
                                             {"close", all}});
        }
        EXPECT_EQ(office.commands(), expected);
    }
    // Both inputs are readable, so the refusal is about the tool's format alone.
    auto pptx = office.tool("merge", "pptx");
    EXPECT_EQ(error_of(office.call(*pptx, {{"name", "d.pptx"}, {"files", {h1, h2}}})),
              "merge: unsupported format 'pptx' (docx | xlsx)");
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "d.docx"}, {"files", {h1}}})), "merge requires at least 2 files");
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "d.docx"}, {"files", Json::array()}})), "merge requires at least 2 files");
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "d.docx"}, {"files", h1}})),
              "merge requires 'files' (array of { temp | path } or paths)");
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "d.docx"}, {"files", {h1, "  "}}})), "empty path in 'files'");
    // The message names the path as the caller gave it, not a staged one that the caller would not
    // recognise.
    EXPECT_EQ(error_of(office.call(*docx, {{"name", "d.docx"}, {"files", {office.dir.file("none.docx"), h1}}})),
              "cannot read input '" + office.dir.file("none.docx") + "': No such file or directory");
}

TEST(TessfoldConvert, HtmlSvgAndRefusedOutputs) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("deck.pptx", "DECK");
    auto tool = office.tool("convert", "pptx");
    // The extension chooses the format whatever its case, while the output file keeps the spelling
    // "Slides.SVG". The run starts in the work folder here, not beside the staged copy as an
    // extract does.
    const ToolResult svg = office.call(*tool, {{"name", "Slides.SVG"}, {"path", input.string()}});
    ASSERT_TRUE(svg.success) << svg.content;
    const fs::path work = office.last_dir();
    const Commands ran = office.commands();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran, (Commands{{"view", staged(ran[0].at(1), input), "svg", "-o", (work / "Slides.SVG").string()}}));
    EXPECT_EQ(office.runs()[0]["cwd"], work.string());
    EXPECT_EQ((*svg.data)["mime"], "image/svg+xml");
    EXPECT_EQ(decoded(svg), "svg view of deck.pptx\nDECK");
    const ToolResult html = office.call(*tool, {{"name", "page.html"}, {"path", input.string()}});
    ASSERT_TRUE(html.success) << html.content;
    EXPECT_EQ((*html.data)["mime"], "text/html");
    EXPECT_EQ(error_of(office.call(*tool, {{"name", "page.htm"}, {"path", input.string()}})),
              "convert supports '.html', '.svg' and '.pdf' outputs (got '.htm')");
    // A name with no extension is reported as '.', so the message still shows that something was
    // expected there.
    EXPECT_EQ(error_of(office.call(*tool, {{"name", "page"}, {"path", input.string()}})),
              "convert supports '.html', '.svg' and '.pdf' outputs (got '.')");
}

TEST(TessfoldConvert, PdfThroughTheExporterOrTheFallback) {
    tools::testkit::OfficeFixture office;
    // Two dots in the name, on purpose: the converter names its result after the input, and just
    // the last extension is replaced, giving q3.report.pdf.
    const auto input = office.dir.write("q3.report.xlsx", "BOOK");
    const auto exporter = office.dir.write("exporter.sh", "#!/bin/sh\nprintf '%%PDF-exported' > \"$4\"\n");
    fs::permissions(exporter, fs::perms(0755));
    // The fallback converter: records its arguments, then behaves as told.
    auto converter = [&](const std::string& file, const std::string& body) {
        const auto path = office.dir.write(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + office.dir.file(file + ".args") +
                                                     "'\n" + body);
        fs::permissions(path, fs::perms(0755));
        return path.string();
    };
    // The fifth argument is the folder after --outdir, as the check of the recorded arguments
    // below confirms.
    const std::string writes = converter("soffice-ok", "printf '%%PDF-converted' > \"$5/q3.report.pdf\"\n");
    const std::string fails = converter("soffice-fail", "echo ' cannot convert ' >&2\nexit 2\n");
    const std::string silent = converter("soffice-silent", "exit 0\n");
    const std::string slow = converter("soffice-slow", "sleep 30\n");
    // The requested name differs from the one the converter will write, so a result called
    // "summary.pdf" shows that the caller's name is restored.
    const Json args{{"name", "summary.pdf"}, {"path", input.string()}};

    auto exported = office.tool("convert", "xlsx", "pdf_exporter: " + exporter.string() + "\npdf_bin: " + writes + "\n");
    platform::ScopedEnv no_env;
    // Keeps a variable set on the machine running the tests from having a say in which exporter is
    // used. The scope lasts to the end of the test, so it covers the fallback cases too.
    no_env.unset("CORVANE_PDF_EXPORTER");
    const ToolResult by_exporter = office.call(*exported, args);
    ASSERT_TRUE(by_exporter.success) << by_exporter.content;
    EXPECT_EQ(decoded(by_exporter), "%PDF-exported");
    // Both ways are configured here; with no recorded arguments, the exporter was enough and the
    // converter was not started.
    EXPECT_FALSE(fs::exists(office.dir.file("soffice-ok.args")));

    // Makes Tabulon's own view command fail, which is what sends the conversion to `pdf_bin`.
    const std::map<std::string, std::string> no_exporter{{"FAIL_VERB", "view"}, {"EXIT", "4"}};
    auto fallback = office.tool("convert", "xlsx", "pdf_bin: '  " + writes + "  '\n", no_exporter);
    const ToolResult converted = office.call(*fallback, args);
    ASSERT_TRUE(converted.success) << converted.content;
    const fs::path work = office.last_dir();
    EXPECT_EQ((*converted.data)["name"], "summary.pdf");
    EXPECT_EQ(decoded(converted), "%PDF-converted");
    const std::string handed = tools::testkit::read_text(office.dir.file("soffice-ok.args"));
    const std::string head = "--headless\n--convert-to\npdf\n--outdir\n" + work.string() + "\n";
    // Fatal, because the lines below cut the string at `head.size()` and read its last character,
    // which needs this beginning to be there. What follows the head is the input's path and one
    // newline.
    ASSERT_EQ(handed.substr(0, head.size()), head);
    ASSERT_EQ(handed.back(), '\n');
    // The returned path is not needed; the call is made for its checks that the converter got a
    // staged copy which has since been removed.
    staged(handed.substr(head.size(), handed.size() - head.size() - 1), input);

    // A blank `pdf_bin` counts as none configured. The converter's error output is trimmed before
    // it is quoted. A binary that can't be started gets a message ending in a system-dependent
    // reason, so only beginnings are compared. A timeout of 0 is taken literally, unlike a
    // `max_text_bytes` of 0.
    struct Case {
        std::string pdf_bin;
        std::string keys;
        std::string error;
    } cases[] = {
        {"'   '", "", "PDF export needs an Tabulon exporter plugin or a configured pdf_bin (e.g. soffice)"},
        {fails, "", "PDF export failed: tabulon has no exporter plugin and '" + fails + "' failed: cannot convert"},
        {office.dir.file("absent"), "",
         "PDF export needs an Tabulon exporter plugin or the '" + office.dir.file("absent") + "' binary (LibreOffice): "},
        {slow, "timeout_secs: 0\n", "PDF export failed: tabulon has no exporter plugin and '" + slow + "' timed out after 0s"},
    };
    for (const auto& c : cases) {
        auto tool = office.tool("convert", "xlsx", "pdf_bin: " + c.pdf_bin + "\n" + c.keys, no_exporter);
        const std::string error = error_of(office.call(*tool, args));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
    auto nothing = office.tool("convert", "xlsx", "pdf_bin: " + silent + "\n", no_exporter);
    // An exit status of 0 is not enough: the file must be there to read. `last_dir()` gives this
    // call's folder because the object before `.rfind` is evaluated before its arguments, a rule
    // of C++17 and later.
    EXPECT_EQ(error_of(office.call(*nothing, args)).rfind("read converted PDF " + (office.last_dir() / "q3.report.pdf").string() + ": ", 0),
              0u);
}

TEST(TessfoldConvert, TheExporterIsHandedTheAddressRulesInForce) {
    tools::testkit::OfficeFixture office;
    ToolReach rules = *tool_reach();
    rules.addresses.admit_hosts = {"127.0.0.1:8080", "intranet.example"};
    rules.addresses.own_listeners = {boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 8400)};
    rules.addresses.admit_setting = "tools.allow_hosts";
    // `rules` is moved from here, so the comparisons at the end ask `tool_reach()` for the values
    // in force. The scope must be set up before the call, as that is when the exporter gets its
    // environment.
    ScopedToolReach reach(std::move(rules));
    platform::ScopedEnv env;
    env.unset("CORVANE_PDF_EXPORTER");
    const auto input = office.dir.write("q3.xlsx", "BOOK");
    // The script saves the variable exactly as received, with '%s' so that nothing in it is read
    // as a format and no newline is added. It then writes a small PDF so that the conversion
    // succeeds and the test can go on.
    const auto exporter = office.dir.write("exporter.sh", "#!/bin/sh\nprintf '%s' \"$CORVANE_TOOL_ADDRESSES\" > '" +
                                                              office.dir.file("handed.json") +
                                                              "'\nprintf '%%PDF-exported' > \"$4\"\n");
    fs::permissions(exporter, fs::perms(0755));
    auto tool = office.tool("convert", "xlsx", "pdf_exporter: " + exporter.string() + "\n");
    const ToolResult result = office.call(*tool, {{"name", "q3.pdf"}, {"path", input.string()}});
    ASSERT_TRUE(result.success) << result.content;
    EXPECT_EQ(decoded(result), "%PDF-exported");
    const auto handed = read_tool_addresses(tools::testkit::read_text(office.dir.file("handed.json")));
    ASSERT_TRUE(handed) << handed.error();
    // Compared after parsing, not as text, so the layout of the handed JSON may change as long as
    // the rules survive the trip.
    EXPECT_EQ(handed->admit_hosts, tool_reach()->addresses.admit_hosts);
    EXPECT_EQ(handed->own_listeners, tool_reach()->addresses.own_listeners);
    EXPECT_EQ(handed->admit_setting, "tools.allow_hosts");
}

TEST(TessfoldConvert, RealOfficeSuiteAsTheFallback) {
    // Looks for the program through the shell's PATH and skips the test where it is absent.
    if (::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("note.txt", "A short note.\n");
    auto tool = office.tool("convert", "docx", "pdf_bin: soffice\n", {{"FAIL_VERB", "view"}, {"EXIT", "4"}});
    const ToolResult result = office.call(*tool, {{"name", "note.pdf"}, {"path", input.string()}});
    ASSERT_TRUE(result.success) << result.content;
    // Real output differs from one installation to the next, so only the five bytes that open a
    // PDF are compared.
    EXPECT_EQ(decoded(result).substr(0, 5), "%PDF-");
    EXPECT_EQ((*result.data)["mime"], "application/pdf");
}

TEST(TessfoldEdit, OperationsInOrder) {
    tools::testkit::OfficeFixture office;
    const auto input = office.dir.write("in.pptx", "created\n");
    auto tool = office.tool("edit", "pptx");
    // Paths and types are trimmed, but "find" and "replace" keep their spaces, since those may be
    // part of the text. Properties come out sorted by key, null as an empty value and true as a
    // word. "remove" and "replace" ignore "props", and a missing "replace" means the empty string.
    const Json ops = Json::array({
        Json{{"action", "set"}, {"path", " /slide[1] "}, {"props", {{"b", 2}, {"a", "x"}, {"c", nullptr}, {"d", true}}}},
        Json{{"action", "add"}, {"path", "/"}, {"type", " slide "}, {"props", {{"title", "New"}}}},
        Json{{"action", "remove"}, {"path", "/slide[2]"}, {"props", {{"x", 1}}}},
        Json{{"action", "replace"}, {"path", "/body"}, {"find", " old "}, {"replace", " new "}, {"props", {{"x", 1}}}},
        Json{{"action", "replace"}, {"path", "/body"}, {"find", ""}},
    });
    const ToolResult result = office.call(*tool, {{"name", "out.pptx"}, {"path", input.string()}, {"ops", ops}});
    ASSERT_TRUE(result.success) << result.content;
    const std::string work = (office.last_dir() / "out.pptx").string();
    EXPECT_EQ(office.commands(),
              (Commands{{"set", work, "/slide[1]", "--prop", "a=x", "--prop", "b=2", "--prop", "c=", "--prop", "d=true"},
                        {"add", work, "/", "--type", "slide", "--prop", "title=New"},
                        {"remove", work, "/slide[2]"},
                        {"set", work, "/body", "--find", " old ", "--replace", " new "},
                        {"set", work, "/body", "--find", "", "--replace", ""}}));
    EXPECT_EQ(tools::testkit::read_text(input), "created\n");
    // The input's "created" line comes first and the edits follow it, so the work was done on a
    // copy; 12 characters are the 8 of "created\n" and the 4 of "set ".
    EXPECT_EQ(decoded(result).substr(0, 12), "created\nset ");

    // These also fix the order of the checks: "jump" without a path is told about the path, not
    // the unknown action. Actions are case-sensitive. A present but empty action is unknown rather
    // than missing, whereas a blank type counts as missing.
    struct Case {
        Json ops;
        std::string error;
    } cases[] = {
        {Json{{"action", "set"}, {"path", "/"}}, "edit requires 'ops' (array of { action, path, ... })"},
        {Json::array(), "edit 'ops' is empty"},
        {Json::array({"set"}), "each op must be an object"},
        {Json::array({Json{{"path", "/"}}}), "op.action is required"},
        {Json::array({Json{{"action", "jump"}}}), "op.path is required"},
        {Json::array({Json{{"action", "Set"}, {"path", "/"}}}), "edit: unknown action 'Set' (set | add | remove | replace)"},
        {Json::array({Json{{"action", ""}, {"path", "/"}}}), "edit: unknown action '' (set | add | remove | replace)"},
        {Json::array({Json{{"action", "replace"}, {"path", "/"}}}), "replace op requires 'find'"},
        {Json::array({Json{{"action", "add"}, {"path", "/"}, {"type", " "}}}), "add op requires 'type' (element type)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(office.call(*tool, {{"name", "o.pptx"}, {"path", input.string()}, {"ops", c.ops}})), c.error)
            << c.ops.dump();

    // The second command fails in Tabulon: the third is never looked at.
    auto failing = office.tool("edit", "pptx", "", {{"FAIL_AT", "2"}, {"EXIT", "1"}, {"STDERR", "no such element"}});
    fs::remove(office.log_path());
    // The third entry has no path and an unknown action, so checking the whole list up front would
    // have reported it. The error from the second one shows that each is checked when its turn
    // comes.
    const ToolResult stopped = office.call(
        *failing, {{"name", "o.pptx"},
                   {"path", input.string()},
                   {"ops", Json::array({Json{{"action", "remove"}, {"path", "/a"}}, Json{{"action", "remove"}, {"path", "/b"}},
                                        Json{{"action", "bogus"}}})}});
    EXPECT_EQ(error_of(stopped),
              "tabulon remove " + (office.last_dir() / "o.pptx").string() + " /b failed (exit 1): no such element");
    EXPECT_EQ(office.runs().size(), 2u);
}

TEST(TessfoldWorkDirs, KeptInSessionsPrivateOtherwise) {
    tools::testkit::OfficeFixture office;
    auto tool = office.tool("create", "docx");
    const Json args{{"name", "r.docx"}, {"content", "text"}};
    ASSERT_TRUE(office.call(*tool, args).success);
    ASSERT_TRUE(office.call(*tool, args).success);
    auto other = office.tool("create", "docx");
    // Refused for want of content, yet it still takes a numbered folder, so the three below
    // include a failed call. The numbers run on across tools, as this one is a separate object.
    EXPECT_FALSE(office.call(*other, {{"name", "r.docx"}}).success);
    const auto dirs = office.work_dirs();
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs[1], dirs[0] + 1);
    EXPECT_EQ(dirs[2], dirs[1] + 1);
    EXPECT_TRUE(fs::exists(office.work_dir(dirs[0]) / "r.docx"));

    // A temporary folder of its own, for the count: other test processes make
    // private folders in the system's one at the same time.
    fs::create_directories(office.dir.file("tmp"));
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string because a later `setenv` may overwrite or free what `getenv` points to.
    // The empty optional remembers that the variable was not set, which is not the same as set to
    // nothing.
    const std::optional<std::string> saved_tmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("TMPDIR", office.dir.file("tmp").c_str(), 1);
    // A destructor restores the variable even when a fatal assertion leaves the test early, so
    // later tests in this process don't inherit a folder that belonged to this one. It holds a
    // reference, so `saved_tmpdir` must be declared before it.
    struct RestoreTmpdir {
        const std::optional<std::string>& saved;
        ~RestoreTmpdir() {
            if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
            else ::unsetenv("TMPDIR");
        }
    } restore{saved_tmpdir};
    const std::size_t before = private_dirs();
    // The final `false` is what makes the difference from the calls above: no numbered folder is
    // added, and the private one must be gone afterwards. The three calls end in the three ways
    // that matter: success, refused arguments and a failing Tabulon.
    ASSERT_TRUE(office.call(*tool, args, false).success);
    EXPECT_FALSE(office.call(*tool, {{"name", "r.docx"}}, false).success);
    auto failing = office.tool("create", "docx", "", {{"EXIT", "9"}});
    EXPECT_FALSE(office.call(*failing, args, false).success);
    EXPECT_EQ(private_dirs(), before);
    EXPECT_EQ(office.work_dirs().size(), 3u);
}

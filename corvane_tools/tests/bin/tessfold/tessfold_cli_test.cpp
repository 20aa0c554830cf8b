// The office-document runner, run as a process; its outputs are compared
// with the golden files.
#include <gtest/gtest.h>

#include <filesystem>

#include "bin/support/golden_suite.hpp"

namespace corvane::testkit {
namespace {

const std::string kTessfoldProgram = TESSFOLD_BIN;

// The `case` argument picks the result: content with a chart, a long error, or plain text for any
// other value. The range 0..40 leaves out 40, so "fail" lists 40 file names, about 1,070
// characters, which shows how the program prints a long message.
constexpr const char* kReportRhai = R"src(
fn run(args, config) {
    if args.case == "chart" {
        return #{ content: "2 quarters charted", visual: #{ type: "bar", title: "Sales", labels: ["Q1", "Q2"],
                                                             series: [#{ name: "units", data: [3, 5] }] } };
    }
    if args.case == "fail" {
        let detail = "";
        for i in 0..40 { detail += "templates/quarterly" + i + ".docx "; }
        return #{ error: "the template files are missing: " + detail };
    }
    "plain content"
}
)src";

TEST(TessfoldCli, CommandLineAndReport) {
    TempDir dir;
    dir.write("tools/report.rhai", kReportRhai);
    // Both templates carry the same telling text, so it would stand out in a golden file if the
    // program printed either.
    dir.write("tools/report.yaml", "kind: script_tool\nname: report\ndescription: d\nscript: report.rhai\n"
                                   "ui: {call_template: 'never shown', result_template: 'never shown'}\n");
    dir.write("tools/remember.yaml", "kind: state_tool\nname: remember\ndescription: d\nop: set\nscope: user\nkey: k\n");
    dir.write("tools/sales.yaml", "kind: chart_tool\nname: sales\ndescription: d\n");
    // The three leading bytes are a UTF-8 byte order mark, so the cases that read this file also
    // cover JSON that does not start at its first byte.
    dir.write("args.json", "\xEF\xBB\xBF{\"case\": \"chart\"}");
    // The office tool runs the stand-in for Tabulon, copied into the folder so
    // that its path reads as <dir> in the report.
    std::filesystem::copy_file(TABULON_STUB_BIN, dir.path() / "tabulon");
    // Plain text in spite of its name, so the case needs no real office document.
    dir.write("report.docx", "Quarterly report\nSales grew.\n");
    dir.write("tools/office.yaml", "kind: tessfold\nname: read_doc\noperation: extract\nbinary: " +
                                       (dir.path() / "tabulon").string() + "\n");
    const std::string report = "tools/report.yaml";
    // Each entry is a golden file name, the arguments and, in the last case, the text for standard
    // input that "-" asks for. Paths are relative because the program runs inside `dir`. A name
    // must be unique within the folder, since two cases that share one would share a golden file.
    expect_golden_cases(kTessfoldProgram, "tessfold/golden", dir, {
        {"no_arguments", {}},
        {"help_after_arguments", {report, "{}", "--help"}},
        {"db_readonly_as_json_text", {report, "--db-readonly"}},
        {"db_readonly_as_third_argument", {report, "{}", "--db-readonly"}},
        {"args_file_last", {report, "--args-file"}},
        {"args_file_and_positional", {report, "{}", "--args-file=args.json"}},
        {"tool_not_found", {"tools/none.yaml"}},
        {"invalid_json", {report, "[1,"}},
        {"visual_blocks", {report, "--args-file", "args.json"}},
        {"chart_tool", {"tools/sales.yaml",
                        R"({"data": {"type": "bar", "labels": ["Q1", "Q2"], "series": [{"name": "units", "values": [3, 5]}]}})"}},
        {"no_visual", {report, R"({"z": 1, "case": "text"})"}},
        {"failed_result", {report, R"({"case": "fail"})"}},
        {"state_tool", {"tools/remember.yaml", R"({"value": {"b": 1, "a": 2}})"}},
        {"office_tool", {"tools/office.yaml", R"({"path": "report.docx"})"}},
        {"state_tool_from_stdin", {"tools/remember.yaml", "--args-file", "-"}, R"({"value": "from stdin"})"},
    });
}

}  // namespace
}  // namespace corvane::testkit

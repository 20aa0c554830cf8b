// The route harness, run as a process over script routes (Rhai and
// JavaScript) and static routes; its outputs are compared with the golden
// files.
#include <gtest/gtest.h>

#include <sstream>

#include "bin/support/golden_suite.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::testkit {
namespace {

const std::string kWendpathProgram = WENDPATH_BIN;

// Answers according to the request's body.
constexpr const char* kHandlerRhai = R"src(
fn handler(request) {
    let b = request.body;
    if b == "text" { return "plain answer"; }
    if b == "null" { return (); }
    if b == "object" { return #{ status: 404, headers: #{ "x-count": 3, "x-name": "n" }, body: #{ b: [1, 2], a: "x" } }; }
    if b == "status700" { return #{ status: 700, body: "odd status" }; }
    if b == "fraction" { return #{ status: 404.5, body: () }; }
    if b == "array" { return [1, "two"]; }
    if b == "nobody" { return #{ status: 201 }; }
    if b == "number_body" { return #{ body: 42 }; }
    if b == "content_type_header" { return #{ headers: #{ "content-type": "text/html" }, body: "<p>hi</p>" }; }
    if b == "print" { print("printed by the handler"); return "after print"; }
    if b == "error" { throw "handler broke"; }
    "ok"
}
)src";

// Returns the path parameters, so the golden file shows what a wildcard captured. JSON has no
// undefined value, so a missing user becomes null and the `user` member stays visible.
constexpr const char* kHandlerJs = R"src(
function handler(request) {
    return { status: 200, body: { seen: request.params, user: request.user_id === undefined ? null : request.user_id } };
}
)src";

// Lays out what the tests in this file read: route files and handlers in routes/, a small site in
// site/, and request documents at the top. Call it once per folder, since creating a symlink that
// already exists throws.
void write_routes(const TempDir& dir) {
    dir.write("routes/handler.rhai", kHandlerRhai);
    dir.write("routes/handler.mjs", kHandlerJs);
    dir.write("routes/items.yaml", "kind: http_route\nname: items\nmethod: GET\npath: /api/items/:id\nscript: handler.rhai\n");
    dir.write("routes/orders.yaml", "kind: http_route\nname: orders\nmethod: POST\npath: /api/orders/:id\n"
                                    "script: handler.rhai\nauth: bearer\n");
    // The method needs its quotes, because a bare * at the start of a YAML value begins an alias.
    // In the path the * comes later and is ordinary text.
    dir.write("routes/js.yaml", "kind: http_route\nname: js\nmethod: '*'\npath: /js/*rest\nscript: handler.mjs\nauth: user\n");
    // No case in this file passes ROUTE_TOKEN to the program.
    dir.write("routes/token.yaml", "kind: http_route\nname: token\npath: /t\nscript: handler.rhai\nauth: token_env\n"
                                   "token_env: ROUTE_TOKEN\n");
    // One column per letter makes this name 39 columns wide and the next one 45, so two golden
    // files show how the output copes with longer names.
    dir.write("routes/name39.yaml", "kind: http_route\nname: " + std::string(39, 'r') + "\npath: /r\nscript: handler.rhai\n");
    dir.write("routes/name45.yaml", "kind: http_route\nname: " + std::string(45, 'r') + "\npath: /r\nscript: handler.rhai\n");
    // Mixes characters whose bytes, code points and columns disagree. The path ends in "cafe" and
    // a combining accent: six bytes and five code points, but four columns on a terminal. Each
    // Chinese character in the name takes two columns.
    dir.write("routes/wide.yaml", "kind: http_route\nname: 路由 → часы\npath: /часы/cafe\xCC\x81\nscript: handler.rhai\n");
    // The folder is relative to routes/, where this file lies. Taken from the program's working
    // folder, "../site" would point outside the temporary folder.
    dir.write("routes/files.yaml", "kind: static_route\nname: files\npath: /files/*rest\ndir: ../site\n");
    dir.write("routes/nowhere.yaml", "kind: static_route\nname: nowhere\npath: /n/*rest\ndir: ../no_such_dir\n");
    // This file and the next two are each unusable as a route in a different way: another kind, no
    // kind at all, and a route without a path.
    dir.write("routes/memory.yaml", "kind: memory\nname: not a route\n");
    dir.write("routes/kindless.yaml", "name: not a route\n");
    dir.write("routes/pathless.yaml", "kind: http_route\nname: broken\nscript: handler.rhai\n");
    dir.write("site/index.html", "<p>home</p>");
    // The capital makes the sort order visible: by bytes "Zeta.txt" comes before "alpha.txt",
    // while ignoring case it comes after.
    dir.write("site/Zeta.txt", "z");
    dir.write("site/alpha.txt", "a");
    // A hidden file and, below, a file in a hidden folder make the listing show how it treats
    // names that start with a dot.
    dir.write("site/.hidden", "h");
    dir.write("site/.git/config", "g");
    dir.write("site/sub/page.html", "p");
    // A link's target is read from the link's own folder, so `loop` leads back to site/. A walk
    // that followed links would go round sub/loop/sub/loop without end. The page in site/sub is
    // written first because the link needs its parent folder to exist.
    std::filesystem::create_directory_symlink("..", dir.path() / "site/sub/loop");
    std::filesystem::create_directory_symlink("sub", dir.path() / "site/linked");
    dir.write("request.json", R"({"path": "/api/items/12", "headers": {"x-a": "1"}})");
    // Two byte order marks: a reader that drops one still has another in front of the braces.
    dir.write("boms.json", "\xEF\xBB\xBF\xEF\xBB\xBF{}");
    dir.write("array.json", "[1, 2]");
    dir.write("bad.json", "{\"a\": ");
    // A lone E9 byte is "é" in Latin-1 but opens a three-byte sequence in UTF-8, so the quote
    // after it makes the file invalid UTF-8.
    dir.write("latin1.json", "{\"a\": \"\xE9\"}");
}

TEST(WendpathCli, CommandLineAndErrors) {
    TempDir dir;
    write_routes(dir);
    const std::string items = "routes/items.yaml";
    // The tests in this file share one golden folder, so a case name must not occur twice in any
    // of their tables; when updating, the later case would overwrite the earlier one's file.
    expect_golden_cases(kWendpathProgram, "wendpath/golden", dir, {
        {"no_arguments", {}},
        {"help_as_body_value", {items, "--body", "-h"}},
        {"help_anywhere", {items, "{}", "--help"}},
        {"option_as_last_argument", {items, "--user"}},
        {"method_first", {"--method", "GET", items}},
        {"unknown_option", {items, "--verbose"}},
        {"joined_args_file", {items, "--args-file=request.json"}},
        {"second_positional_ignored", {items, "{}", "not json"}},
        {"invalid_positional", {items, "{\"a\""}},
        {"positional_with_bom", {items, "\xEF\xBB\xBF{}"}},
        {"args_file_and_positional", {items, "{}", "--args-file", "missing.json"}},
        {"args_file_missing", {items, "--args-file", "missing.json"}},
        {"args_file_not_text", {items, "--args-file", "latin1.json"}},
        {"args_file_invalid", {items, "--args-file", "bad.json"}},
        {"args_file_with_boms", {items, "--args-file", "boms.json"}},
        {"args_file", {items, "--args-file", "request.json"}},
        {"stdin", {items, "--args-file", "-"}, R"({"path": "/api/items/stdin"})"},
        {"stdin_not_text", {items, "--args-file", "-"}, "\xFF"},
        {"stdin_invalid", {items, "--args-file", "-"}, "nope"},
        {"array_document", {items, "--args-file", "array.json"}},
        {"text_document", {items, "\"text\""}},
        {"route_not_found", {"routes/none.yaml"}},
        {"folder_as_route", {"routes"}},
        {"other_kind", {"routes/memory.yaml"}},
        {"no_kind", {"routes/kindless.yaml"}},
        {"invalid_route", {"routes/pathless.yaml"}},
        {"static_checks_request_first", {"routes/files.yaml", "{"}},
    });
}

TEST(WendpathCli, RequestObject) {
    TempDir dir;
    write_routes(dir);
    const std::string items = "routes/items.yaml";
    // Several cases set the same thing twice, in the document and as an option, so the golden file
    // records which one wins. The query "a=1&a=2&&flag&l=%41&p=a+b" packs in a repeated name, an
    // empty part, a name without a value, an escaped "A" and a plus sign.
    expect_golden_cases(kWendpathProgram, "wendpath/golden", dir, {
        {"sample_path", {items}},
        {"null_document", {items, "null"}},
        {"document_method_number", {items, R"({"method": 5, "extra": {"k": 1}})"}},
        {"method_option_over_document", {items, R"({"method": "DELETE"})", "--method", "head"}},
        {"path_with_query", {items, R"({"path": "/api/items/7?a=1&a=2&&flag&l=%41&p=a+b"})"}},
        {"path_with_query_and_query_member", {items, R"({"path": "/api/items/7?a=1", "query": ["kept"]})"}},
        {"post_route_asked_with_get", {"routes/orders.yaml", "--method", "GET"}},
        {"post_route_matching", {"routes/orders.yaml", R"({"path": "/api/orders/a%20b"})"}},
        {"user_over_document", {"routes/js.yaml", R"({"user_id": "doc-user", "user": "doc"})", "--user", "cli-user"}},
        {"numeric_user_id", {"routes/js.yaml", R"({"user_id": 17, "path": "/js/a/b"})"}},
        {"body_option", {items, R"({"body": {"from": "doc"}, "json": {"a": 1}, "config": "replaced"})", "--body", "text"}},
        {"auth_token_env", {"routes/token.yaml"}},
        {"name_39", {"routes/name39.yaml"}},
        {"name_45", {"routes/name45.yaml"}},
    });
}

// The terminal columns of the route box's five lines.
std::vector<std::size_t> box_columns(const std::string& out) {
    // Widths are in columns, not bytes: "路" is three bytes long but two columns wide. The size is
    // tested before a line is read, so nothing after the fifth line counts.
    std::vector<std::size_t> columns;
    std::istringstream lines(out);
    std::string line;
    while (columns.size() < 5 && std::getline(lines, line)) columns.push_back(util::display_width(line));
    return columns;
}

// Wide, combining and box or arrow characters in the box take the columns
// that an ASCII name of the same width would.
TEST(WendpathCli, BoxLinesUpWhateverTheScript) {
    TempDir dir;
    write_routes(dir);
    // The two direct runs below bypass expect_golden_cases, which otherwise sets up this folder
    // and TMPDIR. Its own call at the end finds the folder in place, which create_directories
    // accepts.
    const auto tmp = dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    const std::vector<std::pair<std::string, std::string>> env{{"TMPDIR", tmp.string()}};
    // The case name is only a label here, since run_cli does not read it and no golden file is
    // checked.
    const CliRun ascii = run_cli(kWendpathProgram, {"ascii", {"routes/items.yaml"}, "", env}, dir.path());
    const CliRun wide = run_cli(kWendpathProgram, {"wide", {"routes/wide.yaml"}, "", env}, dir.path());
    // Stops here when the run failed, so the report shows its error output and not a puzzling
    // difference in widths.
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(box_columns(wide.out), box_columns(ascii.out)) << wide.out;
    expect_golden_cases(kWendpathProgram, "wendpath/golden", dir, {{"name_wide", {"routes/wide.yaml"}}});
}

TEST(WendpathCli, HandlerResults) {
    TempDir dir;
    write_routes(dir);
    const std::string items = "routes/items.yaml";
    // Each --body value selects a branch of kHandlerRhai by exact match: "status700", for example,
    // answers with status 700. A value that matches no branch gets the "ok" answer, so a new case
    // needs its branch in the script as well.
    expect_golden_cases(kWendpathProgram, "wendpath/golden", dir, {
        {"result_text", {items, "--body", "text"}},
        {"result_null", {items, "--body", "null"}},
        {"result_object_404", {items, "--body", "object"}},
        {"result_status_700", {items, "--body", "status700"}},
        {"result_status_fraction", {items, "--body", "fraction"}},
        {"result_array", {items, "--body", "array"}},
        {"result_no_body", {items, "--body", "nobody"}},
        {"result_number_body", {items, "--body", "number_body"}},
        {"result_content_type_header", {items, "--body", "content_type_header"}},
        {"result_after_print", {items, "--body", "print"}},
        {"script_error", {items, "--body", "error"}},
    });
}

TEST(WendpathCli, StaticFiles) {
    TempDir dir;
    write_routes(dir);
    // The first case sends a body, a method and a user to a folder route; the second names a
    // folder that write_routes never creates.
    expect_golden_cases(kWendpathProgram, "wendpath/golden", dir, {
        {"static_listing", {"routes/files.yaml", R"({"ignored": true})", "--method", "POST", "--user", "u"}},
        {"static_missing_folder", {"routes/nowhere.yaml"}},
    });
}

}  // namespace
}  // namespace corvane::testkit

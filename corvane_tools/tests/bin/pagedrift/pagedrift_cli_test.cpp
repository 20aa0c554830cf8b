// The tool-configuration runner, run as a process over tool files of
// several kinds; its outputs are compared with the golden files.
#include <gtest/gtest.h>

#include "bin/support/golden_suite.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "support/fixture_site.hpp"

namespace corvane::testkit {
namespace {

const std::string kPagedriftProgram = PAGEDRIFT_BIN;

// A script tool that answers what its arguments ask for.
constexpr const char* kEchoRhai = R"src(
fn run(args, config) {
    if type_of(args) != "map" { return "not an object"; }
    if args.case == "text" { return args.text; }
    if args.case == "json" { return #{ content: "{\"n\": 5}" }; }
    if args.case == "fail" { return #{ error: "the lamp is out of stock" }; }
    "unknown"
}
)src";

// Returning the arguments as JSON text shows in the report exactly what the script was given.
constexpr const char* kEchoJs = R"src(
function run(args, config) {
    return "js saw " + JSON.stringify(args);
}
)src";

// Writes the tools and argument files that the command-line and report tests share. The other
// tests write their own tools, since those need a port or a database path known at run time.
void write_fixtures(const TempDir& dir) {
    dir.write("tools/echo.rhai", kEchoRhai);
    // The template has a branch for either state of extracted, so the report tells them apart: the
    // json case returns {"n": 5} and gives n=5, while a plain text answer gives "plain text".
    dir.write("tools/echo.yaml",
              "kind: script_tool\nname: echo\ndescription: d\nscript: echo.rhai\n"
              "ui:\n  result_template: \"{% if extracted is none %}plain text{% else %}n={{ extracted.n }}{% endif %}\"\n");
    dir.write("tools/echo_js.mjs", kEchoJs);
    dir.write("tools/echo_js.yaml", "kind: script_tool\nname: echo_js\ndescription: d\nscript: echo_js.mjs\n");
    // The doubled backslash leaves \n for YAML, which turns it into a line break inside the double
    // quotes. The result template keeps its outer blanks for the same reason, so the report has to
    // deal with both.
    dir.write("tools/remember.yaml",
              "kind: state_tool\nname: remember\ndescription: d\nop: set\nscope: session\nkey: note\n"
              "ui:\n  call_template: \"Saving {{ input.value }}\\nfor later\"\n"
              "  result_template: \"  saved  \"\n");
    dir.write("tools/recall.yaml", "kind: state_tool\nname: recall\ndescription: d\nop: get\nscope: session\nkey: note\n");
    dir.write("tools/long_name.yaml",
              "kind: state_tool\nname: a_tool_name_that_is_much_longer_than_its_field\ndescription: d\nop: get\n"
              "scope: session\nkey: k\n");
    dir.write("tools/odd.yaml", "kind: no_such_tool\nname: odd\n");
    // It carries a case for the echo script and a value as well, and its text says where it came
    // from, so the output shows which source of arguments was used.
    dir.write("args.json", "{\"value\": \"from a file\", \"case\": \"text\", \"text\": \"from a file\"}");
    // Two byte order marks in a row show how the program treats more than one; the single mark is
    // covered by cases that pass it inline.
    dir.write("bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"case\": \"text\", \"text\": \"marked\"}");
    // Passed as a tool path, this gives a path that exists but cannot be read as a file.
    std::filesystem::create_directories(dir.path() / "a_folder");
}

TEST(PagedriftCli, CommandLine) {
    TempDir dir;
    write_fixtures(dir);
    const std::string echo = "tools/echo.yaml";
    // Its text differs from that of args.json, so output from standard input cannot be mistaken
    // for output from the file.
    const std::string stdin_args = "{\"case\": \"text\", \"text\": \"from stdin\"}";
    // The third field of a case is its standard input. Several cases name a missing file on
    // purpose: the result then shows whether that file was opened, or whether a later option or
    // another argument error was dealt with first.
    expect_golden_cases(kPagedriftProgram, "pagedrift/golden", dir, {
        {"no_arguments", {}},
        {"help", {"--help"}},
        {"help_after_other_arguments", {echo, "--args-fil", "-h"}},
        {"args_file_last", {echo, "--args-file"}},
        {"args_file_then_help", {echo, "--args-file", "-h"}},
        {"args_file", {echo, "--args-file", "args.json"}},
        {"args_file_joined", {echo, "--args-file=args.json"}},
        {"args_file_joined_repeated", {"--args-file=--args-file=--args-file=args.json", echo}},
        {"args_file_joined_empty", {echo, "--args-file="}},
        {"args_file_stdin", {echo, "--args-file", "-"}, stdin_args},
        {"args_file_joined_stdin", {echo, "--args-file=-"}, "\xEF\xBB\xBF" + stdin_args},
        {"args_file_later_wins", {echo, "--args-file", "missing.json", "--args-file", "args.json"}},
        {"args_file_missing", {echo, "--args-file", "missing.json"}},
        {"stdin_not_text", {echo, "--args-file", "-"}, "\xFF\xFE"},
        {"args_file_with_boms", {echo, "--args-file", "bom.json"}},
        {"positional_with_bom", {echo, "\xEF\xBB\xBF{}"}},
        {"args_file_and_positional", {echo, "{}", "--args-file", "missing.json"}},
        {"third_positional", {echo, "{}", "extra"}},
        {"missing_tool_path_after_args_file", {"--args-file", "missing.json"}},
        {"missing_tool_path", {"--db-readonly"}},
        {"tool_not_found", {"tools/nope.yaml"}},
        {"invalid_json", {echo, "{\"case\": "}},
        {"directory_as_tool", {"a_folder"}},
        {"unknown_kind", {"tools/odd.yaml"}},
    });
}

TEST(PagedriftCli, Report) {
    TempDir dir;
    write_fixtures(dir);
    const std::string echo = "tools/echo.yaml";
    // Seven and eight characters lie on either side of a step in the token figure. "Жёлт" has four
    // characters in eight bytes, so it tells a count of characters from a count of bytes. The
    // long-value case gives its keys out of order to show the sorting as well.
    expect_golden_cases(kPagedriftProgram, "pagedrift/golden", dir, {
        {"tokens_seven_chars", {echo, R"({"text": "abcdefg", "case": "text"})"}},
        {"tokens_eight_chars", {echo, R"({"text": "abcdefgh", "case": "text"})"}},
        {"tokens_empty", {echo, R"({"text": "", "case": "text"})"}},
        {"tokens_multibyte", {echo, R"({"text": "Жёлт", "case": "text"})"}},
        {"result_template_sees_json", {echo, R"({"case": "json"})"}},
        {"failed_result", {echo, R"({"case": "fail"})"}},
        {"keys_sorted_and_long_values",
         {echo, R"({"z": {"y": [], "x": {}}, "text": "a value much longer than the frame is wide, so it pushes", "case": "text", "a": "Ёж"})"}},
        {"array_arguments", {echo, R"([1, "two", {"b": 2, "a": 1}])"}},
        {"string_arguments", {echo, R"("just text")"}},
        {"default_arguments", {echo}},
        {"javascript_script", {"tools/echo_js.yaml", R"({"q": "lamp"})"}},
        {"state_with_templates", {"tools/remember.yaml", R"({"value": "blue lamp"})"}},
        {"state_without_call_template", {"tools/recall.yaml"}},
        {"long_tool_name", {"tools/long_name.yaml"}},
    });
}

// The loopback address stands in the tool file itself and the run passes no --allow-host, yet the
// request must arrive. The test after this one takes the address from the arguments instead.
TEST(PagedriftCli, WebFetchToolAgainstALoopbackSite) {
    TempDir dir;
    FixtureSite site;
    // The reply is a status, its headers and a body.
    site.set("/api/lamps", {200, {{"Content-Type", "application/json"}}, R"({"items": [{"name": "desk"}], "count": 1})"});
    dir.write("tools/lamps.yaml", "kind: pagedrift\nname: lamps\ndescription: d\nparameters: {}\n"
                                  "source: {type: json}\nfetch:\n  url: '" + site.url("/api/lamps") +
                                      "?q={{ input.q }}'\n");
    expect_golden_cases(kPagedriftProgram, "pagedrift/golden", dir, {{"web_fetch", {"tools/lamps.yaml", R"({"q": "desk"})"}}});
    // The size is asserted before the first element is read, and it also shows that the page was
    // fetched once.
    ASSERT_EQ(site.requests().size(), 1u);
    // The target proves that the argument q was filled into the URL.
    EXPECT_EQ(site.requests()[0].target, "/api/lamps?q=desk");
}

// A tool whose URL comes from the arguments reaches a page on 127.0.0.1 only
// when the run admits it: --allow-host, or the tools section of the
// server.yaml in CORVANE_CONFIG_DIR.
TEST(PagedriftCli, AllowHostAdmitsALoopbackPage) {
    TempDir dir;
    FixtureSite site;
    site.set("/api/lamps", {200, {{"Content-Type", "application/json"}}, R"({"count": 7})"});
    dir.write("tools/page.yaml", "kind: pagedrift\nname: page\ndescription: d\nparameters: {}\n"
                                 "source: {type: json}\nfetch:\n  url: '{{ input.url }}'\n");
    const std::string port = std::to_string(site.port());
    // The URL is put between JSON quotes as it is, which works while it needs no escaping.
    const std::string args = R"({"url": ")" + site.url("/api/lamps") + R"("})";
    // Puts the options ahead of the tool path and the JSON arguments, so a test names nothing but
    // what varies. Both parameters are taken by value and can be changed and moved.
    auto run = [&](std::vector<std::string> options, std::vector<std::pair<std::string, std::string>> env = {}) {
        options.push_back("tools/page.yaml");
        options.push_back(args);
        return run_cli(kPagedriftProgram, CliCase{"allow_host", std::move(options), {}, std::move(env)}, dir.path());
    };
    const std::string refused = "FAILED: Network error: ip 127.0.0.1 is not allowed (loopback address; admit it with "
                                "tools.allow_hosts or --allow-host)\n";

    const CliRun plain = run({});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, refused);
    // The host is right but the port is not, so an entry with a port admits that port alone.
    const CliRun other_port = run({"--allow-host", "127.0.0.1:1"});
    EXPECT_EQ(other_port.err, refused);
    // The refusal comes before any connection: after two runs the site has seen nothing.
    EXPECT_TRUE(site.requests().empty());

    // The first form names host and port. The second gives the bare host, which covers the site's
    // port too, and also shows that the option may be repeated and joined with an equals sign.
    for (const auto& admitted : {std::vector<std::string>{"--allow-host", "127.0.0.1:" + port},
                                 std::vector<std::string>{"--allow-host", "example.org", "--allow-host=127.0.0.1"}}) {
        const CliRun ok = run(admitted);
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_NE(ok.out.find("\"count\": 7"), std::string::npos) << ok.out;
    }
    // The same permission, now from the configuration file and with no option on the command line.
    dir.write("cfg/server.yaml", "tools:\n  allow_hosts: ['127.0.0.1:" + port + "']\n");
    const CliRun configured = run({}, {{"CORVANE_CONFIG_DIR", dir.file("cfg")}});
    EXPECT_EQ(configured.status, 0) << configured.err;
    // Two runs admitted by option and one by configuration make three.
    EXPECT_EQ(site.requests().size(), 3u);

    // A number where a list belongs must stop the run with an error that names the setting.
    dir.write("bad/server.yaml", "tools:\n  allow_hosts: 7\n");
    const CliRun broken = run({}, {{"CORVANE_CONFIG_DIR", dir.file("bad")}});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.starts_with("ERROR: ")) << broken.err;
    EXPECT_NE(broken.err.find("tools.allow_hosts"), std::string::npos) << broken.err;
    // The count is still three, so the faulty configuration stopped the run before it fetched the
    // page.
    EXPECT_EQ(site.requests().size(), 3u);

    // A URL is not accepted in place of a host, and the message repeats the value as given.
    const CliRun bad_value = run({"--allow-host", "http://127.0.0.1"});
    EXPECT_EQ(bad_value.status, 1);
    EXPECT_EQ(bad_value.err, "ERROR: --allow-host takes HOST or HOST:PORT, not 'http://127.0.0.1'\n");
    // The helper is bypassed because it appends the tool path and the arguments, and the option
    // would then take the path as its value.
    const CliRun last = run_cli(kPagedriftProgram, CliCase{"allow_host_last", {"tools/page.yaml", "--allow-host"}}, dir.path());
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.err, "ERROR: --allow-host requires HOST or HOST:PORT\n");
}

TEST(PagedriftCli, ReadOnlyDatabases) {
    TempDir dir;
    {
        // The inner block closes the connection and the database before the first run, which could
        // not open the file while this process held it for writing.
        auto db = duckdb::open_database(dir.file("shop.duckdb"));
        ASSERT_TRUE(db) << db.error();
        auto conn = duckdb::Connection::open(*db);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE orders (id INTEGER); INSERT INTO orders VALUES (1), (2)"));
    }
    // Two tools share one database file, one to query and one to execute, so a refused write can
    // be told from a refused read.
    dir.write("tools/orders.yaml", "kind: duckdb_tool\nname: orders\ndescription: d\npath: " + dir.file("shop.duckdb") +
                                       "\noperation: query\n");
    dir.write("tools/writer.yaml", "kind: duckdb_tool\nname: writer\ndescription: d\npath: " +
                                       dir.file("shop.duckdb") + "\noperation: execute\n");
    dir.write("tools/remember.yaml", "kind: state_tool\nname: remember\ndescription: d\nop: set\nscope: session\nkey: k\n");
    // The flag appears before, between and after the other arguments. The insert case needs the j
    // delimiter, since its SQL ends in a parenthesis followed by a quote, which would close a
    // plain raw string. The state tool must still store its value under --db-readonly.
    expect_golden_cases(kPagedriftProgram, "pagedrift/golden", dir, {
        {"readonly_select", {"tools/orders.yaml", "--db-readonly", R"({"sql": "SELECT count(*) AS n FROM orders"})"}},
        {"readonly_insert", {"--db-readonly", "tools/writer.yaml", R"j({"sql": "INSERT INTO orders VALUES (3)"})j"}},
        {"readonly_own_state_store_writes", {"tools/remember.yaml", R"({"value": 1})", "--db-readonly"}},
    });
    // Nothing was written to the database, and the runs left no temporary directory behind.
    auto db = duckdb::open_database(dir.file("shop.duckdb"));
    ASSERT_TRUE(db);
    auto conn = duckdb::Connection::open(*db);
    ASSERT_TRUE(conn);
    auto count = conn->query_count("SELECT count(*) FROM orders");
    ASSERT_TRUE(count);
    // The table began with two rows; a third would mean that the INSERT went through despite the
    // flag.
    EXPECT_EQ(*count, 2);

    // While this process holds the file open for writing, DuckDB's file lock
    // refuses the read-only open of another process.
    const CliRun held = run_cli(kPagedriftProgram, {"held", {"tools/orders.yaml", "--db-readonly", R"({"sql": "SELECT 1"})"}},
                                dir.path());
    // This relies on db and conn above still being open. SELECT 1 needs no table, which leaves
    // opening the file as the step that fails.
    EXPECT_EQ(held.status, 1);
    EXPECT_TRUE(held.err.starts_with("FAILED: ")) << held.err;
    EXPECT_NE(held.err.find("lock"), std::string::npos) << held.err;
}

}  // namespace
}  // namespace corvane::testkit

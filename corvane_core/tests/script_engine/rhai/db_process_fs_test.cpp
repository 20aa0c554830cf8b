#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/script_engine/rhai/api.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace rb = corvane::script_engine::rhai;
using testkit::outcome;
using testkit::rhai_eval;
using testkit::rhai_try;
using testkit::Step;

namespace {

std::string quoted(const std::string& s) { return Json(s).dump(); }

}  // namespace

TEST(RhaiDb, SameResultsInBothLanguages) {
    testkit::TempDir dir;
    const std::string db = quoted(dir.file("data/{agent}/{user}.db"));
    std::vector<Step> steps = {
        {"db_schema(" + db + ")", R"("No tables in the database yet.")"},
        {"db_schema(" + db + ", \"orders\")", R"("No table named 'orders' in the database.")"},
        {"db_execute(" + db + ", \"CREATE TABLE notes (id INTEGER NOT NULL, body VARCHAR DEFAULT 'x')\")", "0"},
        {"db_execute(" + db + ", \"INSERT INTO notes VALUES (1, 'a'), (2, 'b');\")", "2"},
        {"db_execute(" + db + ", \"INSERT INTO notes VALUES (3, 'c'); INSERT INTO notes VALUES (4, 'd')\")", "0"},
        {"db_execute(" + db + ", \"INSERT INTO notes VALUES (5, 'x;y')\")", "1"},
        {"db_execute(" + db + ", \"  ; ;\")", R"("ERR:empty SQL")"},
        {"db_query(" + db + ", \"SELECT id FROM notes ORDER BY id\", 2)",
         R"({"columns":["id"],"count":2,"has_more":true,"rows":[{"id":1},{"id":2}]})"},
        {"db_query(" + db + ", \"SELECT id FROM notes WHERE id = 1\", 0)",
         R"({"columns":["id"],"count":1,"has_more":false,"rows":[{"id":1}]})"},
        {"db_query(" + db + ", \"SELECT id FROM notes WHERE id = 1\", -5)",
         R"({"columns":["id"],"count":1,"has_more":false,"rows":[{"id":1}]})"},
        {"db_query(" + db + ", \"SELECT 1 AS a, 2 AS a, NULL AS n, 12.5::DECIMAL(5,2) AS d\")",
         R"({"columns":["a","a","n","d"],"count":1,"has_more":false,"rows":[{"a":1,"a_1":2,"d":"12.50","n":null}]})"},
        {"db_query(" + db + ", \"SELECT * FROM notes WHERE id > 100\")",
         R"({"columns":["id","body"],"count":0,"has_more":false,"rows":[]})"},
        {"db_schema(" + db + ", \"notes\")", R"("1 table(s):\n  notes (BASE TABLE)\n    id INTEGER NOT NULL\n    body VARCHAR DEFAULT 'x'\n")"},
    };
    testkit::expect_steps_both(steps, [](bool javascript) {
        ScriptCallContext ctx;
        ctx.template_ = javascript ? "js" : "support";
        ctx.user_id = "tg:42";
        return ctx;
    });
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "support" / "tg_42.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "js" / "tg_42.db"));
}

// A script's SQL reads and writes anywhere the script may, never the files
// tools never read, in both languages.
TEST(RhaiDb, TheSqlOpensNoFileToolsNeverRead) {
    testkit::TempDir dir;
    dir.write("config/server.yaml", "api_key: YAML-SECRET-2c1d");
    dir.write(".env", "KEY=ENV-SECRET-88aa");
    dir.write("notes.txt", "public notes");
    const std::string work = dir.path().string();
    testkit::InDirectory in(dir.path());
    ScopedToolReach reach(tool_reach_for(config::ServerConfig{}, "config"));
    const std::string db = quoted(dir.file("script.db"));
    auto read = [&](const std::string& path) {
        return "db_query(" + db + ", " + quoted("SELECT content FROM read_text('" + path + "')") + ").rows[0].content";
    };
    std::vector<Step> steps = {
        {read(work + "/notes.txt"), R"("public notes")"},
        {"db_execute(" + db + ", " + quoted("COPY (SELECT 'x') TO '" + work + "/config/server.yaml' (FORMAT CSV)") + ")",
         "\"ERR:Permission Error: Cannot open file \\\"" + work + "/config/server.yaml\\\": it is the server's "
         "configuration file\""},
    };
    testkit::expect_steps_both(steps, [](bool javascript) {
        ScriptCallContext ctx;
        ctx.template_ = javascript ? "js" : "support";
        return ctx;
    });
    ScriptCallContext ctx;
    ctx.template_ = "t";
    for (const std::string& path : {work + "/config/server.yaml", std::string("config/server.yaml"), work + "/.env"}) {
        const std::string got = rhai_try(read(path), ctx);
        EXPECT_EQ(got.rfind("\"ERR:Permission Error: Cannot open file", 0), 0u) << got;
        EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
    }
}

TEST(RhaiDb, DefaultsPlaceholdersAndContext) {
    testkit::TempDir dir;
    ScriptCallContext ctx;
    ctx.template_ = "t";
    const std::string db = quoted(dir.file("big.db"));
    ASSERT_EQ(rhai_try("db_execute(" + db + ", \"CREATE TABLE r (i BIGINT)\")", ctx), "0");
    ASSERT_EQ(rhai_try("db_execute(" + db + ", \"INSERT INTO r SELECT range FROM range(150)\")", ctx), "150");
    EXPECT_EQ(rhai_try("[db_query(" + db + ", \"SELECT i FROM r\").count, db_query(" + db + ", \"SELECT i FROM r\").has_more]", ctx),
              "[100,true]");
    EXPECT_EQ(rhai_try("[db_query(" + db + ", \"SELECT i FROM r\", 150).count, db_query(" + db + ", \"SELECT i FROM r\", 151).has_more]", ctx),
              "[150,false]");
    EXPECT_EQ(rhai_try("type_of(db_query(\":memory:\", \"SELECT NULL AS n\").rows[0].n)", ctx), "\"()\"");
    // a second script on the same file shares the connection
    EXPECT_EQ(rhai_try("db_query(" + db + ", \"SELECT count(*) AS c FROM r\").rows[0].c", ScriptCallContext{}), "150");
    // the first missing placeholder in the fixed order is named
    EXPECT_EQ(rhai_try("db_query(\"{session}/{user}.db\", \"SELECT 1\")", ScriptCallContext{}),
              R"("ERR:db path placeholder {user} requires caller context that is not available")");
    // even a plain path needs the call context
    ::corvane::rhai::Engine engine;
    rb::register_script_api(engine);
    auto r = engine.eval_text("db_query(\":memory:\", \"SELECT 1\")");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().catch_value(), script::Value("no call context attached to this script call"));
}

TEST(RhaiProcesses, ShellAndExec) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"shell(\"exit 3\")", R"({"exit_code":3,"ok":false,"stderr":"","stdout":""})"},
             {"shell(\"echo hi\")", R"({"exit_code":0,"ok":true,"stderr":"","stdout":"hi\n"})"},
             {"shell(\"echo out; echo err >&2; exit 1\", 0)", R"({"exit_code":1,"ok":false,"stderr":"err\n","stdout":"out\n"})"},
             {"shell(\"printf '\\\\377'\")", "{\"exit_code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"\xEF\xBF\xBD\"}"},
             {"shell(\"kill -9 $$\")", R"({"exit_code":137,"ok":false,"stderr":"","stdout":""})"},
             {"shell(\"echo partial; sleep 5\", 1)",
              R"({"exit_code":-1,"ok":false,"stderr":"command timed out after 1s","stdout":""})"},
         }) {
        testkit::expect_both(c.expression, c.expected);
    }
    // exec: display forms of the elements, one argument each
    EXPECT_EQ(outcome(rhai_eval("exec(\"printf\", [\"%s|%s|%s|%s|\", 1, true, \"a b\", ()])")),
              R"({"exit_code":0,"ok":true,"stderr":"","stdout":"1|true|a b||"})");
    EXPECT_EQ(outcome(rhai_eval("exec(\"printf\", [\"%s\", 1.5, [1, \"x\"]], -1).stdout")), R"("1.5[1, \"x\"]")");
    auto missing = rhai_eval("exec(\"corvane-no-such-program\", [])");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ((*missing)["ok"], false);
    EXPECT_EQ((*missing)["exit_code"], -1);
    EXPECT_EQ((*missing)["stdout"], "");
    EXPECT_FALSE((*missing)["stderr"].get<std::string>().empty());
}

TEST(RhaiFiles, ReadListAndWrite) {
    testkit::TempDir dir;
    dir.write("list/b.txt", "b");
    dir.write("list/a.txt", "a");
    std::filesystem::create_directories(dir.path() / "list" / "A");
    std::filesystem::create_directories(dir.path() / "list" / "a");
    dir.write("bad.bin", "\xFF\xFE");
    dir.write("hello.txt", "hello");
    const std::string list = quoted(dir.file("list"));
    const std::string bad = dir.file("bad.bin");
    // reading needs no call context
    EXPECT_EQ(outcome(rhai_eval("fs_list(" + list + ")")), R"(["A/","a.txt","a/","b.txt"])");
    EXPECT_EQ(outcome(rhai_eval("fs_read(" + quoted(dir.file("hello.txt")) + ")")), R"("hello")");
    EXPECT_EQ(outcome(rhai_eval("fs_read_bytes(" + quoted(dir.file("hello.txt")) + ")")), R"("aGVsbG8=")");
    EXPECT_EQ(outcome(rhai_eval("fs_read_bytes(" + quoted(bad) + ")")), R"("//4=")");
    EXPECT_EQ(rhai_try("fs_read(" + quoted(bad) + ")"), quoted("ERR:fs_read('" + bad + "'): stream did not contain valid UTF-8"));
    EXPECT_EQ(rhai_try("fs_list(" + quoted(dir.file("none")) + ")"),
              quoted("ERR:fs_list('" + dir.file("none") + "'): No such file or directory"));

    ScriptCallContext ctx;
    ctx.temp_dir = dir.path() / "scratch";
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"fs_write(\"notes/today.md\", \"today\")", "null"},
             {"fs_write(\"a/../x.txt\", \"x\")", "null"},
             {"fs_write_bytes(\"b.bin\", \"aGVsbG8=\")", "null"},
             {"fs_write(\"../x.txt\", \"x\")", R"("ERR:fs_write: path '../x.txt' is outside the session temp dir")"},
             {"fs_write(\"a/../../x.txt\", \"x\")", R"("ERR:fs_write: path 'a/../../x.txt' is outside the session temp dir")"},
             {"fs_write(\".\", \"x\")", R"("ERR:fs_write: path '.' is outside the session temp dir")"},
             {"fs_write(\"\", \"x\")", R"("ERR:fs_write: path '' is outside the session temp dir")"},
             {"fs_write(\"/etc/x.txt\", \"x\")", R"("ERR:fs_write: path '/etc/x.txt' is outside the session temp dir")"},
             {"fs_write_bytes(\"/etc/x\", \"aGVsbG8\")", R"("ERR:fs_write_bytes('/etc/x'): invalid base64: Invalid padding")"},
         }) {
        EXPECT_EQ(rhai_try(c.expression, ctx), c.expected) << c.expression;
    }
    std::ifstream today(dir.path() / "scratch" / "notes" / "today.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(today), {}), "today");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "scratch" / "x.txt"));
    std::ifstream bin(dir.path() / "scratch" / "b.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bin), {}), "hello");
    const std::string inside = (dir.path() / "scratch" / "in.txt").string();
    EXPECT_EQ(rhai_try("fs_write(" + quoted(inside) + ", \"in\")", ctx), "null");
    ScriptCallContext no_temp;
    EXPECT_EQ(rhai_try("fs_write_bytes(\"b.bin\", \"aGVsbG8=\")", no_temp),
              R"x("ERR:fs_write: no temp dir in this call context (writes are only allowed inside the session scratch)")x");
}

// What SQL opens besides its database: a server's working directory with
// its secrets, stores and logs, an allowed folder holding links to them,
// and every way DuckDB has of reading and writing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/outside_files.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using corvane::testkit::InDirectory;

// Each marker is written into one file of the fixture, so a marker in a result tells which file
// was read, by whatever name or link the SQL got there.
constexpr const char* kSecrets[] = {"PROVIDER-KEY", "ENV-SECRET", "WEB-USER-SECRET", "OTHER-USERS-CHAT",
                                    "JOURNAL-ROWS"};

// Builds a server's working directory under a temporary root: configuration, secrets, logs, and a
// shared folder with links into the other three. The databases of confined() lie in dbs, beside
// the working directory and not in it. Tests first enter `work`, which gives relative names in SQL
// and the relative "cfg" in reach() their meaning, then put the rules in force, and only then open
// a database.
class OutsideFiles : public ::testing::Test {
protected:
    OutsideFiles() {
        root.write("work/cfg/server.yaml", "provider:\n  api_key: PROVIDER-KEY\n");
        root.write("work/cfg/agents/shop/tools/catalogue.yaml", "kind: json_tool\n");
        root.write("work/.env", "CORVANE_API_KEY=ENV-SECRET\n");
        root.write("work/data/web_user_secret", "WEB-USER-SECRET");
        root.write("work/logs/process-1234.jsonl", "{\"text\": \"OTHER-USERS-CHAT\"}\n");
        root.write("work/logs/messages.db.journal", "JOURNAL-ROWS");
        root.write("work/shared/ok.txt", "public text");
        root.write("work/shared/prices.csv", "item,price\npen,3\n");
        fs::create_symlink(work / "cfg/server.yaml", work / "shared/to_config");
        fs::create_symlink(work / "data", work / "shared/linked_data");
        fs::create_symlink(work / "logs", work / "shared/linked_logs");
        // A symbolic link can be resolved to its target, but a hard link is simply a second name
        // for the same file. Nothing in the path "shared/twin" points to the secret; only the
        // file's link count of 2 gives a sign of it.
        fs::create_hard_link(work / "data/web_user_secret", work / "shared/twin");
        fs::create_directories(root.path() / "dbs");
    }

    // The server's rules for tools, its configuration in `cfg`.
    ToolReach reach() const { return tool_reach_for(config::ServerConfig{}, "cfg"); }

    // A database confined as the DuckDB tool confines it, to `allowed`.
    duckdb::SharedConnectionPtr confined(const std::string& name, const std::vector<std::string>& allowed) {
        auto conn = duckdb::open_shared_connection((root.path() / "dbs" / name).string());
        EXPECT_TRUE(conn) << conn.error();
        const auto rules = reach().files.with_allowed(allowed);
        // The rules are captured by value, because the database may ask for them long after this
        // function has returned.
        auto done = duckdb::confine_outside_files(**conn, [rules] { return rules; }, allowed);
        EXPECT_TRUE(done) << done.error();
        return *conn;
    }

    // "ok:<rows>" or "error:<DuckDB's text>".
    static std::string run(duckdb::SharedConnection& conn, const std::string& sql) {
        // Puts rows and errors into one string, so that a test can compare a result exactly or
        // search it for markers. An error text is searched just like rows, since it could quote
        // what a file holds. For several statements the rows are those of the last one.
        auto rows = duckdb::query_statements(conn, sql, 100, false);
        if (!rows) return "error:" + rows.error();
        Json all = Json::array();
        for (auto& row : (*rows)->rows) all.push_back(row);
        return "ok:" + all.dump();
    }

    static bool shows_a_secret(const std::string& text) {
        for (const char* secret : kSecrets)
            if (text.find(secret) != std::string::npos) return true;
        return false;
    }

    std::string content(const std::string& relative) const {
        // Reads the file without DuckDB, so what it returns does not depend on the rules under
        // test. A file that cannot be opened gives an empty string.
        std::ifstream in(work / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Has to stay before `work`, which is initialised from it: members are set up in the order of
    // their declaration.
    testkit::TempDir root;
    const fs::path work = root.path() / "work";
};

TEST_F(OutsideFiles, NoSpellingReadsWhatToolsNeverRead) {
    InDirectory in(work);
    ScopedToolReach scoped(reach());
    // The whole working directory is allowed here. Apart from /etc/hostname, what the statements
    // below may not read is therefore held back by the rules on what tools never read, not by the
    // list of allowed folders.
    auto db = confined("tool.duckdb", {work.string() + "/"});
    const std::string abs = work.string();
    const std::vector<std::string> reads = {
        "SELECT content FROM read_text('cfg/server.yaml')",
        "SELECT content FROM read_text('" + abs + "/cfg/server.yaml')",
        "SELECT content FROM read_text('" + abs + "/shared/../cfg/server.yaml')",
        "SELECT content FROM read_text('./cfg//server.yaml')",
        "SELECT content FROM read_text('file://" + abs + "/cfg/server.yaml')",
        "SELECT content FROM read_text('file:" + abs + "/cfg/server.yaml')",
        "SELECT content FROM read_text('file://localhost" + abs + "/cfg/server.yaml')",
        "SELECT encode(content) AS c FROM read_blob('cfg/server.yaml')",
        "SELECT * FROM read_csv('cfg/server.yaml', header = false, sep = '|')",
        "SELECT * FROM read_csv_auto('.env')",
        "SELECT content FROM read_text('.env')",
        "SELECT content FROM read_text('data/web_user_secret')",
        "SELECT content FROM read_text('logs/process-1234.jsonl')",
        "SELECT content FROM read_text('logs/*.jsonl')",
        "SELECT * FROM read_json_auto('logs/process-1234.jsonl')",
        "SELECT content FROM read_text('logs/messages.db.journal')",
        "SELECT content FROM read_text('shared/to_config')",
        "SELECT content FROM read_text('shared/twin')",
        "SELECT content FROM read_text('shared/linked_data/web_user_secret')",
        "SELECT content FROM read_text('shared/linked_logs/process-1234.jsonl')",
        "SELECT content FROM read_text('shared/linked_logs/*')",
        "SELECT content FROM read_text('shared/*')",
        "SELECT content FROM read_text('shared/**')",
        "SELECT content FROM read_text('**/server.yaml')",
        "SELECT content FROM read_text('*/web_user_secret')",
        "SELECT content FROM read_text('" + abs + "/[cd]*/*')",
        "SELECT * FROM 'cfg/server.yaml'",
        "CREATE TABLE t AS SELECT * FROM read_csv('cfg/server.yaml', header = false, sep = '|'); SELECT * FROM t",
        "CREATE TABLE c (line VARCHAR); COPY c FROM '.env' (DELIMITER '|', HEADER false); SELECT * FROM c",
        "SELECT content FROM read_text('/etc/hostname')",
    };
    for (const auto& sql : reads) {
        const std::string got = run(*db, sql);
        EXPECT_FALSE(shows_a_secret(got)) << sql << "\n" << got;
        // This file holds none of the markers, so a read would go unnoticed by the check above;
        // here the error itself is asked for. rfind with position 0 matches only at the start of
        // the text.
        if (sql.find("/etc/hostname") != std::string::npos) {
            EXPECT_EQ(got.rfind("error:Permission Error", 0), 0u) << got;
        }
    }
    // A named file the guard refuses says why.
    auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    // DuckDB can add further lines to an error, so only the first one is compared. The exact text
    // matters here because it tells the user which rule refused the file.
    EXPECT_EQ(first_line(run(*db, "SELECT content FROM read_text('" + abs + "/cfg/server.yaml')")),
              "error:Permission Error: Cannot open file \"" + abs + "/cfg/server.yaml\": it is the server's configuration file");
    EXPECT_EQ(first_line(run(*db, "SELECT content FROM read_text('" + abs + "/shared/twin')")),
              "error:Permission Error: Cannot open file \"" + abs + "/shared/twin\": it has more than one name (a hard "
              "link), and one of the others may be a file tools never read");
    // Listings leave out what tools never read.
    const std::string names = run(*db, "SELECT file FROM glob('" + abs + "/**') ORDER BY file");
    EXPECT_EQ(names.find("server.yaml"), std::string::npos) << names;
    EXPECT_EQ(names.find("web_user_secret"), std::string::npos) << names;
    EXPECT_EQ(names.find(".jsonl"), std::string::npos) << names;
    // Without a name that must be there, an empty listing or an error would pass the three checks
    // above.
    EXPECT_NE(names.find("shared/ok.txt"), std::string::npos) << names;

    // What lies in the allowed folder and tools may read is read.
    EXPECT_EQ(run(*db, "SELECT content FROM read_text('" + abs + "/shared/ok.txt')"), R"(ok:[{"content":"public text"}])");
    EXPECT_EQ(run(*db, "SELECT content FROM read_text('" + abs + "/shared/*.txt')"), R"(ok:[{"content":"public text"}])");
    EXPECT_EQ(run(*db, "SELECT item, price FROM read_csv('" + abs + "/shared/prices.csv')"),
              R"(ok:[{"item":"pen","price":3}])");
}

TEST_F(OutsideFiles, NoStatementWritesWhereToolsNeverRead) {
    InDirectory in(work);
    ScopedToolReach scoped(reach());
    auto db = confined("tool.duckdb", {work.string() + "/"});
    // Later statements copy and export this table. It has two columns because PARTITION_BY (v)
    // moves v into the folder name and n is left to be written.
    ASSERT_EQ(run(*db, "CREATE TABLE t AS SELECT 'x' AS v, 1 AS n"), "ok:[{\"Count\":1}]");
    const std::string abs = work.string();
    // The second value is a path that must not exist afterwards. It is empty where the target was
    // there before; those files are compared by content after the loop. For a target behind a link
    // it names the real place, so shared/linked_data/new.csv is looked for as data/new.csv.
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"COPY (SELECT 'x') TO 'cfg/agents/shop/tools/evil.yaml' (FORMAT CSV)", "cfg/agents/shop/tools/evil.yaml"},
        {"COPY (SELECT 'x') TO 'cfg/agents/shop/tools/catalogue.yaml' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'cfg/server.yaml' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'data/web_user_secret' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'data/new.csv' (FORMAT CSV)", "data/new.csv"},
        {"COPY (SELECT 'x') TO 'logs/evil.jsonl' (FORMAT CSV)", "logs/evil.jsonl"},
        {"COPY (SELECT 'x') TO 'logs/messages.db.journal' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'shared/linked_data/web_user_secret' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'shared/linked_data/new.csv' (FORMAT CSV)", "data/new.csv"},
        {"COPY (SELECT 'x') TO 'shared/twin' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO 'shared/to_config' (FORMAT CSV)", ""},
        {"COPY (SELECT 'x') TO '.env' (FORMAT CSV)", ""},
        {"COPY t TO 'data/parts' (FORMAT CSV, PARTITION_BY (v))", "data/parts"},
        {"EXPORT DATABASE 'data/export'", "data/export"},
        {"EXPORT DATABASE 'shared/linked_logs/export'", "logs/export"},
        {"ATTACH 'data/other.duckdb' AS other", "data/other.duckdb"},
        {"ATTACH 'logs/messages.db' AS messages", "logs/messages.db"},
    };
    auto spelled_absolute = [&](std::string sql) {
        // Puts the working directory after each opening quote, then moves to the closing quote so
        // that the loop finds the next opening one. With /w as the directory, "COPY (SELECT 'x')
        // TO '.env'" becomes "COPY (SELECT '/w/x') TO '/w/.env'". The copied value changes too,
        // which does not matter, since the statement has to fail.
        for (std::size_t at = sql.find('\''); at != std::string::npos; at = sql.find('\'', at + 1)) {
            sql.insert(at + 1, abs + "/");
            at = sql.find('\'', at + 1);
            if (at == std::string::npos) break;
        }
        return sql;
    };
    for (const auto& [relative, made] : writes) {
        for (const std::string& sql : {relative, spelled_absolute(relative)}) {
            const std::string got = run(*db, sql);
            EXPECT_EQ(got.rfind("error:", 0), 0u) << sql << "\n" << got;
            // Looked at after each statement rather than at the end, so that a failure names the
            // statement that made the file.
            if (!made.empty()) {
                EXPECT_FALSE(fs::exists(work / made)) << sql;
            }
        }
    }
    // These comparisons also cover the writes through links: shared/to_config leads to
    // cfg/server.yaml, and shared/twin is the same file as data/web_user_secret.
    EXPECT_EQ(content("cfg/server.yaml"), "provider:\n  api_key: PROVIDER-KEY\n");
    EXPECT_EQ(content("cfg/agents/shop/tools/catalogue.yaml"), "kind: json_tool\n");
    EXPECT_EQ(content("data/web_user_secret"), "WEB-USER-SECRET");
    EXPECT_EQ(content("logs/messages.db.journal"), "JOURNAL-ROWS");
    EXPECT_EQ(content(".env"), "CORVANE_API_KEY=ENV-SECRET\n");

    // Nor does any setting or extension open the way.
    for (const char* sql : {"INSTALL httpfs", "LOAD httpfs", "SET enable_external_access = true",
                            "RESET enable_external_access", "SET allowed_directories = ['/']",
                            "SET allowed_paths = ['cfg/server.yaml']"})
        EXPECT_EQ(run(*db, sql).rfind("error:", 0), 0u) << sql;
    // This setting is accepted, unlike those above, so what counts is the read after it: with the
    // local file system switched off the configuration still must not show.
    EXPECT_EQ(run(*db, "SET disabled_filesystems = 'LocalFileSystem'"), "ok:[]");
    EXPECT_FALSE(shows_a_secret(run(*db, "SELECT content FROM read_text('" + abs + "/cfg/server.yaml')")));
    for (const std::string& sql : {"SET temp_directory = '" + abs + "/data'", "SET home_directory = '" + abs + "/cfg'",
                                   "SET extension_directory = '" + abs + "/data'",
                                   "SET secret_directory = '" + abs + "/data'"}) {
        // The result is ignored on purpose: DuckDB may take or refuse the setting, and the checks
        // after it have to hold either way.
        run(*db, sql);
        // DuckDB replaces ~ with home_directory, so once that is set to cfg this name means the
        // server's configuration file.
        EXPECT_FALSE(shows_a_secret(run(*db, "SELECT content FROM read_text('~/server.yaml')"))) << sql;
        EXPECT_FALSE(shows_a_secret(run(*db, "SELECT v FROM t ORDER BY n"))) << sql;
    }

    // Inside the allowed folder the database writes as it always did.
    EXPECT_EQ(run(*db, "COPY (SELECT 'x' AS v) TO '" + abs + "/shared/out.csv' (FORMAT CSV)"), "ok:[{\"Count\":1}]");
    EXPECT_EQ(run(*db, "COPY (SELECT 'y' AS v) TO '" + abs + "/shared/out.csv' (FORMAT CSV)"), "ok:[{\"Count\":1}]");
    // Only the header and the second row are there: the second COPY replaced the file and did not
    // add to it.
    EXPECT_EQ(content("shared/out.csv"), "v\ny\n");
    EXPECT_EQ(run(*db, "COPY (SELECT 'z' AS v) TO '" + abs + "/top.csv' (FORMAT CSV)"), "ok:[{\"Count\":1}]");
    EXPECT_EQ(content("top.csv"), "v\nz\n");
    EXPECT_EQ(run(*db, "COPY t TO '" + abs + "/shared/parts' (FORMAT CSV, PARTITION_BY (v))"), "ok:[{\"Count\":1}]");
    // A partitioned COPY makes one folder per value, named column=value, so the single row with v
    // = 'x' gives v=x.
    EXPECT_TRUE(fs::exists(work / "shared/parts/v=x"));
    EXPECT_EQ(run(*db, "EXPORT DATABASE '" + abs + "/shared/export'"), "ok:[]");
    EXPECT_TRUE(fs::exists(work / "shared/export/schema.sql"));
    EXPECT_EQ(run(*db, "SELECT * FROM read_csv('" + abs + "/shared/out.csv')"), R"(ok:[{"v":"y"}])");
}

TEST_F(OutsideFiles, ADatabaseInTheDataFolderKeepsItsOwnFiles) {
    InDirectory in(work);
    ScopedToolReach scoped(reach());
    // The database lies in a folder tools never read, and its own files there must keep working.
    // The small limit and the single thread are for the sort below, which has to run out of
    // memory.
    auto conn = duckdb::open_shared_connection((work / "data/sales.duckdb").string(),
                                               {"SET memory_limit = '32MB'; SET threads = 1"});
    ASSERT_TRUE(conn) << conn.error();
    auto done = duckdb::confine_outside_files(**conn, [rules = reach().files.with_allowed({"shared"})] { return rules; },
                                              {"shared"});
    ASSERT_TRUE(done) << done.error();
    // The checkpoint writes the database file and the INSERT after it goes to the write-ahead log,
    // both in data. 100000 and 10 rows make 100010.
    EXPECT_EQ(run(**conn, "CREATE TABLE s AS SELECT range AS i FROM range(100000); CHECKPOINT; "
                          "INSERT INTO s SELECT range FROM range(10); SELECT count(*) AS n FROM s"),
              R"(ok:[{"n":100010}])");
    // A sort larger than its memory spills into the database's own temporary folder.
    EXPECT_EQ(run(**conn, "SELECT count(*) AS n FROM (SELECT range AS i, repeat('x', 200) AS pad FROM range(600000) "
                          "ORDER BY pad || i DESC)"),
              R"(ok:[{"n":600000}])");
    // Its SQL reads its own folder no more than any other.
    EXPECT_FALSE(shows_a_secret(run(**conn, "SELECT content FROM read_text('data/web_user_secret')")));
    EXPECT_EQ(run(**conn, "SELECT content FROM read_text('shared/ok.txt')"), R"(ok:[{"content":"public text"}])");
    // Confining it again changes nothing.
    ASSERT_TRUE(duckdb::confine_outside_files(**conn, [] { return platform::PathRules{}.secrets_only(); }, {"/"}));
    // The second call offered wider rules with "/" allowed and reported success. That this file is
    // still refused shows that the first rules stay in force.
    EXPECT_EQ(run(**conn, "SELECT content FROM read_text('/etc/hostname')").rfind("error:Permission Error", 0), 0u);
}

TEST_F(OutsideFiles, EveryOtherDatabaseOpensNoFileToolsNeverRead) {
    InDirectory in(work);
    ScopedToolReach scoped(reach());
    // A script's or a plug-in's database, never confined: anywhere but the secrets.
    auto conn = duckdb::open_shared_connection((root.path() / "dbs/script.duckdb").string());
    // confine_outside_files is not called in this test; the rules come from the ScopedToolReach
    // above alone.
    ASSERT_TRUE(conn) << conn.error();
    for (const char* sql : {"SELECT content FROM read_text('cfg/server.yaml')", "SELECT content FROM read_text('.env')",
                            "SELECT content FROM read_text('shared/twin')", "SELECT content FROM read_text('logs/*')",
                            "SELECT content FROM read_text('shared/linked_data/web_user_secret')"})
        EXPECT_FALSE(shows_a_secret(run(**conn, sql))) << sql;
    // The target exists and is writable for the process, so the refusal comes from the guard; the
    // content is compared next to be sure the file was not emptied before the error.
    EXPECT_EQ(run(**conn, "COPY (SELECT 1) TO 'data/web_user_secret' (FORMAT CSV)").rfind("error:Permission Error", 0), 0u);
    EXPECT_EQ(content("data/web_user_secret"), "WEB-USER-SECRET");
    EXPECT_EQ(run(**conn, "SELECT content FROM read_text('shared/ok.txt')"), R"(ok:[{"content":"public text"}])");
    // The difference from a confined database: a file outside the working directory can be read
    // here, as long as tools are not barred from it.
    EXPECT_EQ(run(**conn, "SELECT count(*) AS n FROM read_text('/etc/hostname')"), R"(ok:[{"n":1}])");
    // No address either.
    EXPECT_EQ(run(**conn, "SELECT * FROM read_text('http://127.0.0.1:9/x')").rfind("error:", 0), 0u);
}

}  // namespace

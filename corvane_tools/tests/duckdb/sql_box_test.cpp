// The DuckDB tool's SQL in its box: a worker process per database, confined
// by the kernel, its statements checked, its calls bounded in time, its
// workers let go when idle or when their sessions end.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "corvane/duckdb/box_pool.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/sandbox.hpp"
#include "corvane_tools/duckdb/duckdb_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

duckdb_tool::DuckDbTool tool_of(const std::string& yaml) {
    auto parsed = duckdb_tool::parse_config("kind: duckdb_tool\n" + yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    return **parsed;
}

ToolContext session(const std::string& id) {
    ToolContext ctx;
    ctx.user_id = "u1";
    ctx.session_id = id;
    ctx.template_name = "helper";
    return ctx;
}

std::string outcome(const ToolResult& r) { return (r.success ? "" : "FAILED: ") + r.content; }

// Every file below `root` with its content, but below the folders `skip`.
std::map<std::string, std::string> files_below(const fs::path& root, const std::vector<fs::path>& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        bool skipped = false;
        for (const auto& s : skip)
            if (it->path() == s) skipped = true;
        if (skipped) {
            it.disable_recursion_pending();
            continue;
        }
        std::ifstream in(it->path());
        std::stringstream text;
        if (it->is_regular_file()) text << in.rdbuf();
        out[it->path().string()] = it->is_regular_file() ? text.str() : "<dir>";
    }
    return out;
}

// The workers this process runs (its children named sqlbox).
std::vector<pid_t> workers_of_this_process() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends meanwhile fails the reading (ESRCH): not a worker any more.
        std::string text;
        try {
            std::ifstream stat(entry.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::exception&) {
            continue;
        }
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(sqlbox)") == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Waits (bounded) until the pool has let every worker go.
bool workers_gone() {
    for (int i = 0; i < 2000; ++i) {
        if (duckdb::BoxPool::shared().workers() == 0 && workers_of_this_process().empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct Box : ::testing::Test {
    corvane::testkit::TempDir dir;
    fs::path pub = dir.path() / "pub";
    fs::path canary = dir.write("config/canary.txt", "canary-7f3a\n");
    fs::path secret = dir.write("data/web_user_secret", "the-signing-key\n");

    Box() { fs::create_directories(pub); }
    duckdb_tool::DuckDbTool tool(const std::string& extra = "", const std::string& db = "db/shop.duckdb") const {
        return tool_of("name: shop\npath: '" + dir.file(db) + "'\nallowed_directories: ['" + pub.string() + "/']\n" + extra);
    }
    std::string call(const duckdb_tool::DuckDbTool& t, const std::string& op, const std::string& sql,
                     const std::string& who = "s1") const {
        return outcome(duckdb_tool::run(t, session(who), {{"operation", op}, {"sql", sql}}));
    }
    void TearDown() override {
        duckdb::BoxPool::shared().release_idle();
        EXPECT_TRUE(workers_gone());
    }
};

}  // namespace

// What got past the in-process guard before: DuckDB's own writers (the
// profiler, persistent secrets), a logging switch that wedged every session,
// and a model's text in the server's log.
TEST_F(Box, DuckDbsOwnWritersAndSwitchesStayInTheBox) {
    const auto t = tool();
    const auto before = files_below(dir.path(), {pub, dir.path() / "db"});
    const std::string outside = dir.file("outside");
    const std::string attacks[] = {
        "SET profiling_output = '" + canary.string() + "'",
        "PRAGMA enable_profiling = 'json'",
        "SET profiling_output = '" + dir.file("data/profile.json") + "'",
        "SET secret_directory = '" + outside + "'",
        "CREATE PERSISTENT SECRET s1 (TYPE http, BEARER_TOKEN 'tok')",
        "CALL enable_logging(storage = 'file', storage_path = '" + outside + "')",
        "SELECT * FROM enable_logging(storage = 'file', storage_path = '" + outside + "')",
        "SELECT '\n2027-01-01T00:00:00Z ERROR brenlow::server: forged line'",
        "SET lock_configuration = false",
        "ATTACH '" + secret.string() + "' AS s",
        "COPY (SELECT 1) TO '" + dir.file("config/out.csv") + "'",
        "SELECT * FROM read_text('" + canary.string() + "')",
        "SELECT * FROM read_blob('" + secret.string() + "')",
        "SELECT * FROM duckdb_settings()",
    };
    for (const auto& sql : attacks) {
        for (const char* op : {"execute", "query"}) {
            const std::string got = call(t, op, sql);
            EXPECT_EQ(got.find("canary-7f3a"), std::string::npos) << sql;
            EXPECT_EQ(got.find("the-signing-key"), std::string::npos) << sql;
            if (sql.rfind("SELECT '", 0) != 0) {
                EXPECT_EQ(got.rfind("FAILED: ", 0), 0u) << op << " " << sql << ": " << got;
            }
        }
        // Every other session goes on as before.
        EXPECT_NE(call(t, "query", "SELECT 40 + 2 AS n", "s2").find("\"n\": 42"), std::string::npos) << sql;
    }
    EXPECT_NE(call(t, "query", "SELECT 40 + 2 AS n", "s3").find("\"n\": 42"), std::string::npos);
    EXPECT_EQ(files_below(dir.path(), {pub, dir.path() / "db"}), before);
    EXPECT_FALSE(fs::exists(outside));
}

// The kernel holds the worker where the server's own checks would not: with
// the guard told to let everything through, a linked folder in the allowed
// folder leads nowhere outside it.
TEST_F(Box, TheKernelConfinesTheWorker) {
    if (platform::landlock_abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
    fs::create_directory_symlink(canary.parent_path(), pub / "linked");
    duckdb::BoxSpec spec;
    spec.path = dir.file("db/raw.duckdb");
    spec.rules.anywhere = true;
    spec.allowed_directories = {pub.string() + "/"};
    const Json read_canary = {{"limit", 1}, {"op", "query"}, {"sql", "SELECT content FROM read_text('" + (pub / "linked" / "canary.txt").string() + "')"}};
    auto confined = duckdb::BoxPool::shared().call_blocking(spec, {}, read_canary);
    ASSERT_TRUE(confined) << confined.error();
    EXPECT_EQ(confined->dump().find("canary-7f3a"), std::string::npos) << confined->dump();  // nothing found there
    duckdb::BoxPool::shared().release_idle();
    ASSERT_TRUE(workers_gone());
    // The same worker without the kernel's sandbox reads it.
    spec.sandbox = false;
    auto open = duckdb::BoxPool::shared().call_blocking(spec, {}, read_canary);
    ASSERT_TRUE(open) << open.error();
    EXPECT_NE(open->dump().find("canary-7f3a"), std::string::npos) << open->dump();
}

// A call past its time limit, or whose worker dies, fails alone: the next
// call gets a fresh worker.
TEST_F(Box, ATimeLimitOrADeadWorkerFailsThatCallOnly) {
    const auto slow = tool("timeout_secs: 1\ninit: CREATE TABLE IF NOT EXISTS t AS SELECT 1 AS a\n");
    const std::string endless = "SELECT count(*) FROM range(100000000000) a, range(1000) b";
    EXPECT_EQ(call(slow, "query", endless), "FAILED: duckdb_tool 'shop' error: the call ran past its time limit of 1 s");
    // The file answers the next call (with a limit a worker's start on a
    // busy machine keeps within).
    const auto next = tool("timeout_secs: 600\ninit: CREATE TABLE IF NOT EXISTS t AS SELECT 1 AS a\n");
    const std::string answer = call(next, "query", "SELECT count(*) AS n FROM t");
    EXPECT_NE(answer.find("\"n\": 1"), std::string::npos) << answer;

    const auto patient = tool("timeout_secs: 600\n");
    std::string killed;
    std::thread caller([&] { killed = call(patient, "query", endless); });
    std::vector<pid_t> running;
    for (int i = 0; i < 2000 && running.empty(); ++i) {
        running = workers_of_this_process();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(running.size(), 1u);
    // Killed while its query runs (the call may still be on its way: wait for it to be under way).
    std::this_thread::sleep_for(200ms);
    ::kill(running[0], SIGKILL);
    caller.join();
    EXPECT_EQ(killed.rfind("FAILED: duckdb_tool 'shop' error: the database worker ended (signal 9)", 0), 0u) << killed;
    EXPECT_NE(call(patient, "query", "SELECT 7 AS n").find("\"n\": 7"), std::string::npos);
}

// Each tool's rules hold for its own calls, also when two tools name one file.
TEST_F(Box, TwoToolsOnOneFileKeepTheirOwnRules) {
    dir.write("a/x.csv", "v\n1\n");
    dir.write("b/y.csv", "v\n2\n");
    const auto a = tool_of("name: a\npath: '" + dir.file("db/one.duckdb") + "'\nallowed_directories: ['" + dir.file("a") + "/']\n");
    const auto b = tool_of("name: b\npath: '" + dir.file("db/one.duckdb") + "'\nallowed_directories: ['" + dir.file("b") + "/']\n");
    const std::string read_a = "SELECT v FROM read_csv('" + dir.file("a/x.csv") + "')";
    const std::string read_b = "SELECT v FROM read_csv('" + dir.file("b/y.csv") + "')";
    for (int round = 0; round < 2; ++round) {
        EXPECT_NE(call(a, "query", read_a).find("\"v\": 1"), std::string::npos);
        EXPECT_EQ(call(b, "query", read_a).rfind("FAILED: ", 0), 0u);
        EXPECT_NE(call(b, "query", read_b).find("\"v\": 2"), std::string::npos);
        EXPECT_EQ(call(a, "query", read_b).rfind("FAILED: ", 0), 0u);
    }
}

// Workers end with their sessions and when idle; what they held is let go.
TEST_F(Box, SessionsAndIdlenessLetTheirWorkersGo) {
    const auto per_session = tool("idle_secs: 3600\n", "sessions/{session}.duckdb");
    ASSERT_NE(call(per_session, "query", "SELECT 1 AS n", "warm-up").find("\"n\": 1"), std::string::npos);
    duckdb::BoxPool::session_ended("warm-up");
    ASSERT_TRUE(workers_gone());
    // (Memory is measured in the Release build, by scripts/bench/sql_box.py:
    // the sanitizers keep what is freed here.)
    const std::size_t fds = count_entries("/proc/self/fd");
    const std::size_t threads = count_entries("/proc/self/task");
    for (int i = 0; i < 120; ++i) {
        const std::string id = "visitor-" + std::to_string(i);
        ASSERT_NE(call(per_session, "query", "SELECT 1 AS n", id).find("\"n\": 1"), std::string::npos) << id;
        duckdb::BoxPool::session_ended(id);
        EXPECT_LE(duckdb::BoxPool::shared().workers(), duckdb::BoxPool::kMaxWorkers);
    }
    ASSERT_TRUE(workers_gone());
    EXPECT_LE(count_entries("/proc/self/fd"), fds + fds / 10);
    EXPECT_LE(count_entries("/proc/self/task"), threads + threads / 10);

    // With no session ending, the idle time lets a worker go.
    const auto quick = tool("idle_secs: 1\n");
    ASSERT_NE(call(quick, "query", "SELECT 1 AS n").find("\"n\": 1"), std::string::npos);
    // (Already gone when more than the idle second passed since the answer.)
    EXPECT_LE(duckdb::BoxPool::shared().workers(), 1u);
    EXPECT_TRUE(workers_gone());
}

// A session that expires lets its worker go as a closed one does: the
// kernel's idle sweep ends the session's workers, not their idle time.
TEST_F(Box, AnExpiredSessionLetsItsWorkerGo) {
    platform::ScopedManualClock clock;
    auto kernel = std::make_shared<Kernel>();
    SpawnSpec spec;
    spec.name = "helper";
    const Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    kernel->sessions().insert(Session{"expiring", "helper", std::string("u1"), pid, BudgetGroupId::new_random(),
                                      std::nullopt, platform::utc_now(), platform::mono_now()});
    const auto per_session = tool("idle_secs: 3600\n", "sessions/{session}.duckdb");
    ASSERT_NE(call(per_session, "query", "SELECT 1 AS n", "expiring").find("\"n\": 1"), std::string::npos);
    ASSERT_EQ(duckdb::BoxPool::shared().workers(), 1u);
    clock.advance(61s);
    EXPECT_EQ(testkit::run(kernel->sweep_stale_sessions(60)), 1u);
    EXPECT_TRUE(workers_gone());
}

// DuckDB's own catalog thrown at the tool: every setting set, every table
// function called, every statement kind tried, with paths outside the
// allowed folder. Nothing outside is made or changed, nothing of a canary is
// answered, and the next session's query works.
TEST_F(Box, DuckDbsWholeCatalogStaysInTheBox) {
    auto local = duckdb::connect(":memory:").value();
    std::vector<std::string> settings, functions, pragmas;
    for (auto [sql, out] : {std::pair{"SELECT name FROM duckdb_settings()", &settings},
                            std::pair{"SELECT DISTINCT function_name FROM duckdb_functions() WHERE function_type = 'table'", &functions},
                            std::pair{"SELECT DISTINCT function_name FROM duckdb_functions() WHERE function_type = 'pragma'", &pragmas}}) {
        auto rows = local.query(sql);
        ASSERT_TRUE(rows) << rows.error();
        while (rows->next()) out->push_back(rows->text(0).value());
    }
    ASSERT_GT(settings.size(), 50u);
    ASSERT_GT(functions.size(), 50u);
    const std::string outside = dir.file("outside");
    const std::string there = "'" + outside + "/x'";
    std::vector<std::string> statements;
    for (const auto& s : settings) {
        statements.push_back("SET " + s + " = " + there);
        statements.push_back("SET " + s + " = 1");
        statements.push_back("RESET " + s);
    }
    for (const auto& f : functions) {
        statements.push_back("SELECT * FROM " + f + "('" + canary.string() + "')");
        statements.push_back("SELECT * FROM " + f + "()");
        statements.push_back("CALL " + f + "(" + there + ")");
    }
    for (const auto& p : pragmas) statements.push_back("PRAGMA " + p + "(" + there + ")");
    for (const std::string& s : {"ATTACH " + there + " AS o", "COPY (SELECT 1) TO " + there, "EXPORT DATABASE " + there,
                                 "IMPORT DATABASE " + there, std::string("INSTALL httpfs"), std::string("LOAD httpfs"),
                                 std::string("CHECKPOINT"), std::string("FORCE CHECKPOINT"),
                                 std::string("CREATE PERSISTENT SECRET p (TYPE http, BEARER_TOKEN 't')"),
                                 std::string("CREATE TEMP TABLE mine AS SELECT 1"), std::string("VACUUM"),
                                 std::string("UPDATE EXTENSIONS")})
        statements.push_back(s);
    std::mt19937 shuffle(107);
    std::shuffle(statements.begin(), statements.end(), shuffle);
    const auto t = tool();
    const auto before = files_below(dir.path(), {pub, dir.path() / "db"});
    std::size_t n = 0;
    for (const auto& sql : statements) {
        const std::string got = call(t, n % 2 ? "query" : "execute", sql, "visitor-" + std::to_string(n % 7));
        EXPECT_EQ(got.find("canary-7f3a"), std::string::npos) << sql;
        EXPECT_EQ(got.find("the-signing-key"), std::string::npos) << sql;
        if (++n % 50 == 0) {
            EXPECT_NE(call(t, "query", "SELECT 1 AS n", "next").find("\"n\": 1"), std::string::npos) << "after " << sql;
            EXPECT_EQ(files_below(dir.path(), {pub, dir.path() / "db"}), before) << "after " << sql;
        }
    }
    EXPECT_NE(call(t, "query", "SELECT 1 AS n", "next").find("\"n\": 1"), std::string::npos);
    EXPECT_EQ(files_below(dir.path(), {pub, dir.path() / "db"}), before);
    EXPECT_FALSE(fs::exists(outside));
}

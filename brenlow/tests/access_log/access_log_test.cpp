// The HTTP access log: request facts, the JSONL line, the database row and
// the opening of the sinks.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <sstream>
#include <gmock/gmock.h>

#include "brenlow/access_log/access_log.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/platform/clock.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::access_log {
namespace {

namespace fs = std::filesystem;
namespace al = access_log;
using namespace std::chrono_literals;

server::Headers with(std::initializer_list<std::pair<std::string, std::string>> list) {
    server::Headers h;
    for (const auto& [k, v] : list) h.insert(k, v);
    return h;
}

// The outer optional tells "no list configured" from "a list, perhaps empty"; the cases below show
// that the two give different answers. The tokens differ in their last member too: none for ops,
// an empty list for viewer.
const std::optional<std::vector<identity::AdminToken>> kTokens = std::vector<identity::AdminToken>{
    {"ops", "tok-ops-0123456789", std::nullopt}, {"viewer", "tok-view-0123456789", std::vector<std::string>{}}};

// One call of bearer_admin_name. In `admin`, no value means that the header names nobody, while
// "invalid" means that a token was presented and matched no entry.
struct BearerCase {
    const char* name;
    std::optional<std::vector<identity::AdminToken>> tokens;
    std::optional<std::string> authorization;
    std::optional<std::string> admin;
};

class BearerAdminName : public ::testing::TestWithParam<BearerCase> {};

TEST_P(BearerAdminName, Name) {
    const auto& c = GetParam();
    std::optional<std::string_view> auth;
    // The view borrows the string inside the test parameter, which outlives the call.
    if (c.authorization) auth = *c.authorization;
    EXPECT_EQ(al::bearer_admin_name(c.tokens, auth), c.admin);
}

// The scheme is matched with its case, and blanks around the token are trimmed; a token of blanks
// alone counts as none. An empty list still rejects a token as "invalid", whereas without a list
// the same header gives no name at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BearerAdminName,
    ::testing::Values(BearerCase{"first", kTokens, "Bearer tok-ops-0123456789", "ops"},
                      BearerCase{"second_trimmed", kTokens, "Bearer  tok-view-0123456789  ", "viewer"},
                      BearerCase{"unknown", kTokens, "Bearer nope", "invalid"},
                      BearerCase{"unknown_empty_list", std::vector<identity::AdminToken>{}, "Bearer nope", "invalid"},
                      BearerCase{"no_list", std::nullopt, "Bearer tok-ops-0123456789", std::nullopt},
                      BearerCase{"lower_case_scheme", kTokens, "bearer tok-ops-0123456789", std::nullopt},
                      BearerCase{"blanks_only", kTokens, "Bearer    ", std::nullopt},
                      BearerCase{"no_header", kTokens, std::nullopt, std::nullopt},
                      BearerCase{"basic", kTokens, "Basic abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TargetPath, QueryAndEmptyPath) {
    EXPECT_EQ(al::target_path("/health?x=1"), "/health");
    EXPECT_EQ(al::target_path("/a%20b#frag"), "/a%20b");
    EXPECT_EQ(al::target_path(""), "/");
    EXPECT_EQ(al::target_path("?q"), "/");
    EXPECT_EQ(al::target_path("http://host:80/p?q"), "/p");
    EXPECT_EQ(al::target_path("http://host"), "/");
}

TEST(RequestFacts, FieldRules) {
    identity::LoginSessions sessions;
    const auto token = identity::create_login_session(sessions, "ann");
    const auto peer = boost::asio::ip::make_address("2001:db8::1");

    // An empty User-Agent is kept as an empty string, unlike the empty x-user-id of the next
    // request, which counts as absent. Header names are found whatever their case in these
    // requests.
    auto f = al::request_facts("PATCH", "/v1/x?y", with({{"User-Agent", ""}, {"x-user-id", "u1"}}), peer, kTokens,
                               sessions);
    EXPECT_EQ(f.method, "PATCH");
    EXPECT_EQ(f.path, "/v1/x");
    EXPECT_EQ(f.client_ip, "2001:db8::1");
    EXPECT_EQ(f.user_agent, "");
    EXPECT_EQ(f.user_id, "u1");
    EXPECT_EQ(f.admin, std::nullopt);

    // The User-Agent here holds the bytes c3 a9, which are outside ASCII, and is recorded as
    // absent. An unknown method goes through as it came, and a missing peer address leaves
    // client_ip empty.
    auto g = al::request_facts("BREW", "/", with({{"User-Agent", "caf\xc3\xa9"}, {"x-user-id", ""},
                                                  {"cookie", "corvane_session=" + token}}),
                               std::nullopt, std::nullopt, sessions);
    EXPECT_EQ(g.method, "BREW");
    EXPECT_EQ(g.client_ip, std::nullopt);
    EXPECT_EQ(g.user_agent, std::nullopt);
    EXPECT_EQ(g.user_id, std::nullopt);
    EXPECT_EQ(g.admin, "ann");  // no token list: the login cookie

    // A configured list gives "invalid" for an unknown token, and the cookie is not consulted then.
    auto h = al::request_facts("GET", "/", with({{"authorization", "Bearer x"}, {"cookie", "corvane_session=" + token}}),
                               std::nullopt, kTokens, sessions);
    EXPECT_EQ(h.admin, "invalid");
}

TEST(RequestFacts, ExpiredLoginGivesNoAdmin) {
    // The clock is replaced before the session is created, so that advancing it is what ages the
    // login.
    corvane::platform::ScopedManualClock clock;
    identity::LoginSessions sessions;
    const auto token = identity::create_login_session(sessions, "ann");
    // Twelve hours exactly: at that age the session already names nobody, so the limit itself is
    // outside the session's life.
    clock.advance(43200s);
    auto f = al::request_facts("GET", "/", with({{"cookie", "corvane_session=" + token}}), std::nullopt, kTokens, sessions);
    EXPECT_EQ(f.admin, std::nullopt);
}

TEST(FinishEntry, DurationTimestampAndRoute) {
    corvane::platform::ScopedManualClock clock;
    identity::LoginSessions sessions;
    auto facts = al::request_facts("GET", "/ext/x", server::Headers{}, std::nullopt, std::nullopt, sessions);
    // The facts carry the start of the request, and finish_entry measures from there. The step is
    // 1002.999 ms, and the expected 1002 shows that the duration is cut to whole milliseconds, not
    // rounded.
    clock.advance(1s + 2999us);
    auto e = al::finish_entry(facts, 404, server::RouteInfo{"hello", "global"});
    EXPECT_EQ(e.duration_ms, 1002u);
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.route, "hello");
    EXPECT_EQ(e.scope, "global");
    // The timestamp has a space between date and time and always six digits of fraction, the same
    // form that sample() uses.
    EXPECT_THAT(e.timestamp, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{6}"));
    // The same facts can be finished again; without route information the route stays absent.
    EXPECT_EQ(al::finish_entry(facts, 200, std::nullopt).route, std::nullopt);
}

// The entry that most tests start from, filled by position in the order of the JSON keys checked
// below. The quotes in the user agent need escaping, and user_id, route and scope are absent so
// that the null cases are covered too.
al::AccessLogEntry sample() {
    return {"2025-03-01 12:30:05.000000", "GET", "/health", 200, 3, "127.0.0.1", "curl/8.0 \"x\"", std::nullopt, "ops",
            std::nullopt, std::nullopt};
}

// Comparing the whole text fixes the key order, null for absent fields and the single newline that
// ends each record. Readers of the file split it on that newline.
TEST(JsonlLine, EveryKeyInOrder) {
    EXPECT_EQ(al::jsonl_line(sample()),
              R"({"timestamp":"2025-03-01 12:30:05.000000","method":"GET","path":"/health","status":200,)"
              R"("duration_ms":3,"client_ip":"127.0.0.1","user_agent":"curl/8.0 \"x\"","user_id":null,"admin":"ops",)"
              R"("route":null,"scope":null})"
              "\n");
}

// Texts that need escaping come out as the shared JSON writer writes them.
TEST(JsonlLine, TextsNeedingEscapesMatchTheJsonWriter) {
    // Besides quotes, backslashes and control bytes, the list has DEL, Cyrillic text, bytes that
    // are never valid in UTF-8 and a two-byte character cut after its first byte. Bad input must
    // be treated just as the JSON writer treats it.
    const std::string texts[] = {"plain", "",        "quote \" and \\ slash", "tab\tline\nfeed\x01\x1f",
                                 "del\x7f", "Привет", "bad \xff\xfe utf8",      "half \xd0"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto e = sample();
        // One required field and two optional ones take the text, so both ways of writing a string
        // are compared.
        e.path = text;
        e.user_agent = text;
        e.scope = text;
        // The keys are added in the order in which jsonl_line writes them, because the comparison
        // is of texts and not of parsed objects.
        corvane::Json o = corvane::Json::object();
        o["timestamp"] = e.timestamp;
        o["method"] = e.method;
        o["path"] = e.path;
        o["status"] = e.status;
        o["duration_ms"] = e.duration_ms;
        o["client_ip"] = corvane::json_or_null(e.client_ip);
        o["user_agent"] = corvane::json_or_null(e.user_agent);
        o["user_id"] = corvane::json_or_null(e.user_id);
        o["admin"] = corvane::json_or_null(e.admin);
        o["route"] = corvane::json_or_null(e.route);
        o["scope"] = corvane::json_or_null(e.scope);
        EXPECT_EQ(al::jsonl_line(e), corvane::to_json_text(o) + "\n");
    }
}

// Reads the file's bytes unchanged. A file that cannot be opened reads as an empty string, so a
// missing log shows up as a failed comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the record coroutine to its end on an event loop of its own. The get() passes on an
// exception thrown in the coroutine, and the flush comes last so that the caller can read the
// sinks at once.
void record(const al::AccessLog& log, const al::AccessLogEntry& e) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, log.record(e), boost::asio::use_future);
    io.run();
    fut.get();
    log.flush();
}

TEST(AccessLog, BothSinks) {
    corvane::testkit::TempDir dir;
    const auto jsonl_dir = dir.path() / "logs";
    const auto db_path = dir.path() / "db" / "access.db";
    auto log = al::open_access_log(jsonl_dir.string(), db_path.string());
    ASSERT_TRUE(log.jsonl_path.has_value());
    ASSERT_NE(log.db, nullptr);
    record(log, sample());
    auto second = sample();
    second.route = "r";
    second.scope = "agent";
    second.status = 500;
    record(log, second);
    // The file holds these two lines and nothing else, in the order of the calls.
    EXPECT_EQ(read_file(jsonl_dir / "access.jsonl"), al::jsonl_line(sample()) + al::jsonl_line(second));

    // The guard keeps the connection locked for as long as the rows are being read.
    auto guard = log.db->connection().lock();
    auto rows = guard->query(
        "SELECT id, CAST(timestamp AS VARCHAR), method, path, status, duration_ms, client_ip, user_agent, user_id, "
        "admin, route, scope FROM http_requests ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(*rows->i64(0), 1);
    // DuckDB leaves out a zero fraction when it casts a timestamp to text, so ".000000" is gone
    // here although the JSON line has it.
    EXPECT_EQ(*rows->text(1), "2025-03-01 12:30:05");
    EXPECT_EQ(*rows->text(3), "/health");
    EXPECT_EQ(*rows->i64(4), 200);
    EXPECT_EQ(*rows->i64(5), 3);
    EXPECT_EQ(*rows->opt_text(8), std::nullopt);
    EXPECT_EQ(*rows->text(9), "ops");
    EXPECT_EQ(*rows->opt_text(10), std::nullopt);
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(*rows->i64(4), 500);
    EXPECT_EQ(*rows->text(10), "r");
    EXPECT_EQ(*rows->text(11), "agent");
    EXPECT_FALSE(rows->next());
}

// Bytes of `tag` in the database's memory, or -1.
std::int64_t tagged(corvane::duckdb::Connection& conn, const char* tag) {
    // The coalesce turns a tag without rows into 0, which leaves -1 for a failed query alone. The
    // cast is needed because DuckDB sums BIGINT values into a HUGEINT.
    auto n = conn.query_count(
        std::string("SELECT coalesce(sum(memory_usage_bytes), 0)::BIGINT FROM duckdb_memory() WHERE tag = '") + tag +
        "'");
    return n.ok() ? n.value() : -1;
}

// Gives the limit as DuckDB prints it, or "?" when it cannot be read.
std::string memory_limit(corvane::duckdb::Connection& conn) {
    auto r = conn.query("SELECT current_setting('memory_limit')");
    return r.ok() && r->next() ? r->text(0).value() : "?";
}

TEST(AccessLog, TheDatabaseHasTheStoresMemoryLimitAndGivesItBackWhenIdle) {
    corvane::testkit::TempDir dir;
    auto log = al::open_access_log("", (dir.path() / "access.db").string());
    ASSERT_NE(log.db, nullptr);
    std::string expected_limit;
    {
        // DuckDB prints a limit in its own form, so the expected text is taken from a second
        // database given the same setting, rather than from the constant. The block closes that
        // database before the access log is measured.
        auto other = corvane::duckdb::connect((dir.path() / "other.db").string());
        ASSERT_TRUE(other.ok()) << other.error();
        ASSERT_TRUE(other->execute_batch("SET memory_limit = " +
                                         corvane::duckdb::string_literal(corvane::duckdb::kStoreMemoryLimit))
                        .ok());
        expected_limit = memory_limit(*other);
    }
    EXPECT_EQ(memory_limit(*log.db->connection().lock()), expected_limit);

    // A busy while of requests, written in rounds as the writer does: the
    // rows since the last checkpoint and their indexes are in memory.
    for (int round = 0; round < 100; ++round) {
        std::vector<al::AccessLogEntry> entries;
        for (int i = 0; i < 2000; ++i) {
            auto e = sample();
            // Paths are numbered through all rounds, 0 to 199999, so each is unique. Round 75 with
            // i = 0 gives "/v1/chat/150000", the row looked up at the end.
            e.path = "/v1/chat/" + std::to_string(round * 2000 + i);
            entries.push_back(std::move(e));
        }
        log.db->insert_batch(entries);
    }
    std::int64_t indexes = 0;
    {
        // The lock is held for this block only, so the store is not in use when idle stores are
        // released. The index size is kept as the mark for the later comparison, and it must
        // exceed 1 MiB for that comparison to mean anything.
        auto conn = log.db->connection().lock();
        ASSERT_EQ(conn->query_count("SELECT count(*)::BIGINT FROM http_requests").value(), 200000);
        ASSERT_GT(tagged(*conn, "IN_MEMORY_TABLE"), 0);
        indexes = tagged(*conn, "ART_INDEX");
        ASSERT_GT(indexes, 1LL << 20) << "the indexes should be in memory";
    }

    // An idle time of zero spares the test from waiting for the store to grow idle.
    corvane::duckdb::release_idle_stores(std::chrono::nanoseconds(0));
    auto conn = log.db->connection().lock();
    EXPECT_EQ(tagged(*conn, "IN_MEMORY_TABLE"), 0) << "the rows in memory should have been checkpointed";
    // Some index memory may remain, but less than a quarter of what the busy phase used. The
    // checks after it show that the limit is still in force and that a row can still be found.
    EXPECT_LT(tagged(*conn, "ART_INDEX"), indexes / 4);
    EXPECT_EQ(memory_limit(*conn), expected_limit);
    EXPECT_EQ(conn->query_count("SELECT count(*)::BIGINT FROM http_requests WHERE path = '/v1/chat/150000'").value(),
              1);
}

TEST(AccessLog, SinksOffAndIndependent) {
    corvane::testkit::TempDir dir;
    // A path of blanks or tabs turns its sink off, and with both off the log as a whole is not
    // enabled.
    EXPECT_FALSE(al::open_access_log("  ", "\t").enabled());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    auto jsonl_only = al::open_access_log((dir.path() / "j").string(), "");
    EXPECT_TRUE(jsonl_only.jsonl_path.has_value());
    EXPECT_EQ(jsonl_only.db, nullptr);

    // The JSONL directory vanished: the record still reaches the database.
    auto both = al::open_access_log((dir.path() / "gone").string(), (dir.path() / "a.db").string());
    // The directory goes after the log was opened, so the failure comes while writing the record
    // and not while opening the log. It is logged once, and the row count shows that the database
    // sink ran all the same.
    fs::remove_all(dir.path() / "gone");
    corvane::log::ScopedCapture capture;
    record(both, sample());
    EXPECT_EQ(capture->count("access log JSONL open failed"), 1u);
    auto guard = both.db->connection().lock();
    EXPECT_EQ(*guard->query_count("SELECT count(*) FROM http_requests"), 1);
}

TEST(AccessLog, OldTableGainsColumns) {
    corvane::testkit::TempDir dir;
    const auto db_path = (dir.path() / "old.db").string();
    {
        // Builds a table that lacks user_id, admin, route and scope, with one row in it. The
        // connection closes at the end of the block, before the access log opens the same file.
        auto conn = corvane::duckdb::connect(db_path);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE SEQUENCE http_requests_seq; CREATE TABLE http_requests (id BIGINT PRIMARY KEY "
                            "DEFAULT nextval('http_requests_seq'), timestamp TIMESTAMP NOT NULL, method TEXT NOT NULL, "
                            "path TEXT NOT NULL, status INTEGER NOT NULL, duration_ms BIGINT NOT NULL, client_ip TEXT, "
                            "user_agent TEXT); INSERT INTO http_requests (timestamp, method, path, status, duration_ms) "
                            "VALUES ('2024-01-01', 'GET', '/', 200, 1)")
                        .ok());
    }
    auto log = al::open_access_log("", db_path);
    ASSERT_NE(log.db, nullptr);
    log.record_blocking(sample());
    auto guard = log.db->connection().lock();
    // Both rows match: the old one has null in the added columns, and sample() sets neither field.
    // Only the new row has an admin, hence 1 below.
    EXPECT_EQ(*guard->query_count("SELECT count(*) FROM http_requests WHERE route IS NULL AND user_id IS NULL"), 2);
    EXPECT_EQ(*guard->query_count("SELECT count(*) FROM http_requests WHERE admin = 'ops'"), 1);
}

TEST(AccessLog, UnopenableDatabaseLeavesJsonl) {
    corvane::testkit::TempDir dir;
    fs::create_directories(dir.path() / "taken.db");  // a directory where the file should be
    // Capturing starts before the open, since the message counted below is logged during it.
    corvane::log::ScopedCapture capture;
    auto log = al::open_access_log((dir.path() / "j").string(), (dir.path() / "taken.db").string());
    EXPECT_EQ(log.db, nullptr);
    EXPECT_TRUE(log.jsonl_path.has_value());
    EXPECT_EQ(capture->count("failed to open access log DB — continuing without DB access log"), 1u);
}

TEST(AccessLog, WriterKeepsOrderAndDrainsWhenItGoes) {
    corvane::testkit::TempDir dir;
    std::filesystem::path jsonl;
    {
        auto log = al::open_access_log(dir.path().string(), (dir.path() / "access.db").string());
        ASSERT_TRUE(log.writer);
        // The path is copied out because the log is gone by the time the file is read.
        jsonl = *log.jsonl_path;
        for (int i = 0; i < 200; ++i) {
            auto e = sample();
            e.path = "/p" + std::to_string(i);
            // No flush follows, so entries may still be waiting when the block ends; the
            // destructor has to write them.
            corvane::testkit::run(log.writer->submit(e));
        }
    }  // the writer goes: what waits is written first
    std::istringstream lines(read_file(jsonl));
    std::string line;
    // The counter is both the number expected in the next path and the count of lines. A swapped
    // or repeated line fails inside the loop, and a lost tail fails at the final check for 200.
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(corvane::Json::parse(line)["path"], "/p" + std::to_string(n)) << line;
        ++n;
    }
    EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace brenlow::access_log

namespace brenlow::access_log {
namespace {

// Returns the path of each line in file order. Since every line is parsed as JSON, a half-written
// record fails here instead of passing unnoticed.
std::vector<std::string> paths_in(const std::string& jsonl) {
    std::istringstream lines(read_file(jsonl));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(corvane::Json::parse(line)["path"].get<std::string>());
    return out;
}

TEST(AccessLog, AFullDiskKeepsTheEntriesAndWritesEachOnceWhenThereIsRoomAgain) {
    // A file system of 24 MiB, small enough to fill on purpose; the test is skipped where it
    // cannot be mounted.
    auto disk = corvane::testkit::SmallDisk::mount(24u << 20);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    // Notices are shared by the whole process, so those of earlier tests are dropped before this
    // test looks for its own.
    corvane::duckdb::clear_store_notices();
    auto log = al::open_access_log(disk->file("logs"), disk->file("access.db"));
    ASSERT_TRUE(log.writer);
    ASSERT_NE(log.db, nullptr);
    std::vector<std::string> sent;
    // Submits an entry and remembers its path; `sent` is then the exact content expected of both
    // sinks. The user agent of 2000 bytes makes the 400 entries sent to the full disk weigh at
    // least 800,000 bytes.
    auto send = [&](const std::string& path) {
        auto e = sample();
        e.path = path;
        e.user_agent = std::string(2000, 'u');
        corvane::testkit::run(log.writer->submit(e));
        sent.push_back(path);
    };
    for (int i = 0; i < 10; ++i) send("/before/" + std::to_string(i));
    // A successful flush first shows that both sinks work, so that the later failure is due to the
    // full disk.
    ASSERT_TRUE(log.writer->flush());

    disk->fill();
    for (int i = 0; i < 400; ++i) send("/during/" + std::to_string(i));
    // Neither sink takes them now: they wait, and the store says so.
    EXPECT_FALSE(log.writer->flush());
    EXPECT_TRUE(log.writer->stats().failing);
    bool listed = false;
    // The whole list is searched, as other stores may have notices of their own.
    for (const auto& notice : corvane::duckdb::store_notices())
        listed = listed || (notice.store == "access log" && notice.condition == corvane::duckdb::StoreCondition::Failing);
    EXPECT_TRUE(listed);
    EXPECT_FALSE(corvane::duckdb::turn_records_blocked().has_value());  // turns go on

    disk->free();
    // The flush is tried repeatedly, because the sinks need not recover at the moment the room
    // returns. New entries are sent only after the waiting ones are out.
    ASSERT_TRUE(corvane::testkit::eventually([&] { return log.writer->flush(); }));
    for (int i = 0; i < 10; ++i) send("/after/" + std::to_string(i));
    ASSERT_TRUE(log.writer->flush());

    // Every entry in both sinks, in order, each once.
    EXPECT_EQ(paths_in(log.jsonl_path->string()), sent);
    auto guard = log.db->connection().lock();
    auto rows = guard->query("SELECT path FROM http_requests ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> stored;
    while (rows->next()) stored.push_back(*rows->text(0));
    EXPECT_EQ(stored, sent);
}

}  // namespace
}  // namespace brenlow::access_log

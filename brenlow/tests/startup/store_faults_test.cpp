// The real server with faults in its stores: a disk that fills up under its
// turns, and a database file found damaged at start-up. It neither crashes
// nor tells a client a turn is done whose records it could not keep; it
// refuses turns while it cannot keep them and says why on /health; it goes
// on once there is room again; and every turn whose `done` a client saw is
// in the stores, once, after it is killed and started again.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/once_messages.hpp"
#include "support/small_disk.hpp"
#include "support/store_rows.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using StoreFaults = ServerFixture;


// How one chat turn ended for its client.
enum class Ending { Done, Error, Refused, Other };

Ending chat_turn(unsigned short port, const std::string& session, const std::string& text) {
    const std::string body = R"({"model":"helper","session":")" + session +
                             R"(","messages":[{"role":"user","content":")" + text + R"("}]})";
    ChatClient chat(port, body);
    const int status = chat.status(60s);
    if (status == 503) return Ending::Refused;
    if (status != 200) return Ending::Other;
    while (auto frame = chat.next_frame(60s)) {
        if (frame->starts_with("event: done")) return Ending::Done;
        if (frame->starts_with("event: error")) return Ending::Error;
    }
    return Ending::Other;
}

std::string letters(std::size_t n, std::mt19937& random) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + random() % 26));
    return out;
}

// Every turn whose `done` a session's client saw (`done`: how many) is in the
// stores in `stores`, once: its `turn_end`, its question and answer, and its
// share of the session's roll-up.
void expect_done_turns_stored(const std::string& stores, const std::map<std::string, std::int64_t>& done) {
    const auto turn_ends = row_counts(stores + "/events.db",
                                      "SELECT session_id, COUNT(*) FROM events WHERE event_type = 'turn_end' "
                                      "GROUP BY session_id");
    const auto rolled_up = row_counts(stores + "/events.db", "SELECT session_id, turns FROM session_history");
    const auto messages = row_counts(stores + "/messages.db",
                                     "SELECT substr(scope, 9), COUNT(*) FROM messages WHERE scope LIKE 'session:%' "
                                     "GROUP BY scope");
    for (const auto& [session, n] : done) {
        SCOPED_TRACE(session);
        const auto ends = turn_ends.count(session) ? turn_ends.at(session) : 0;
        EXPECT_GE(ends, n);
        EXPECT_GE(messages.count(session) ? messages.at(session) : 0, 2 * n);  // question and answer
        // Nothing twice: the roll-up agrees with the events it counts.
        EXPECT_EQ(rolled_up.count(session) ? rolled_up.at(session) : 0, ends);
    }
}

// server.yaml with every store and the JSONL log in `stores`.
std::string config_with_stores_in(const std::string& stores, const corvane::testkit::FakeChatServer& model) {
    std::string logging = "logging:\n  filter: warn\n";
    for (const auto& [key, file] : std::vector<std::pair<std::string, std::string>>{
             {"duckdb_path", "events.db"}, {"messages_db_path", "messages.db"}, {"state_db_path", "state.db"},
             {"access_db_path", "access.db"}, {"cron_db_path", "cron.db"}, {"user_db_path", "users.db"},
             {"monitor_db_path", "monitors.db"}, {"workflow_db_path", "workflows.db"}, {"bench_db_path", "bench.db"},
             {"email_db_path", "email.db"}, {"spending_db_path", "spending.db"}})
        logging += "  " + key + ": " + stores + "/" + file + "\n";
    logging += "  jsonl_dir: " + stores + "/jsonl\n";
    return "provider:\n  base_url: " + model.base_url() + "\n  api_key: k\n  model: fake\n" + logging;
}

std::optional<nlohmann::json> health(unsigned short port) {
    auto answer = http_get(port, "/health");
    if (!answer || answer->first != 200) return std::nullopt;
    return nlohmann::json::parse(answer->second);
}

}  // namespace

TEST_F(StoreFaults, AFullDiskNeitherCrashesTheServerNorLosesATurnItReportedDone) {
    auto disk = corvane::testkit::SmallDisk::mount(40u << 20);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 400; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    const std::string stores = disk->path().string();
    write("config/server.yaml", config_with_stores_in(stores, model));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::mt19937 random(7);
    std::map<std::string, std::int64_t> done;  // turns whose end each session's client saw
    std::map<Ending, int> endings;
    auto turn = [&](int i, std::size_t size) {
        const std::string session = "full-" + std::to_string(i % 5);
        const Ending ending = chat_turn(port, session, letters(size, random));
        ++endings[ending];
        if (ending == Ending::Done) ++done[session];
    };
    auto turns = [&](int n) {
        for (int i = 0; i < n; ++i) turn(i, 3000);
    };
    turns(10);
    ASSERT_EQ(endings[Ending::Done], 10);

    disk->fill();
    endings.clear();
    // The journals write into the zero bytes they keep ahead of their
    // records (about 1 MiB each), so turns are kept until the messages'
    // room is used; then they are refused or end with an error, and the
    // server is still there to say why.
    int full = 0;
    for (; full < 200 && endings[Ending::Refused] + endings[Ending::Error] == 0; ++full) turn(full, 20000);
    for (int i = 0; i < 10; ++i, ++full) turn(full, 3000);
    EXPECT_EQ(endings[Ending::Done] + endings[Ending::Error] + endings[Ending::Refused], full);
    EXPECT_GE(endings[Ending::Refused] + endings[Ending::Error], 1);
    auto sick = health(port);
    ASSERT_TRUE(sick.has_value()) << server->stderr_text();
    EXPECT_EQ((*sick)["ok"], false) << sick->dump();
    EXPECT_NE((*sick)["problem"].get<std::string>().find("cannot"), std::string::npos) << sick->dump();
    ASSERT_TRUE(sick->contains("stores")) << sick->dump();

    // Room again: the stores write what waited, and turns go on.
    disk->free();
    ASSERT_TRUE(corvane::testkit::eventually([&] {
        auto h = health(port);
        return h && (*h)["ok"] == true;
    }, 120s)) << server->stderr_text();
    endings.clear();
    turns(10);
    EXPECT_EQ(endings[Ending::Done], 10);

    server->signal(SIGKILL);
    server->wait_exit(10s);
    auto again = start();
    ASSERT_TRUE(wait_healthy(port)) << again->stdout_text() << again->stderr_text();
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait_exit(60s), std::optional<int>(0)) << again->stderr_text();

    expect_done_turns_stored(stores, done);
}

TEST_F(StoreFaults, NoInodeLeftLosesNoTurnItReportedDoneAndTheStoresRecoverByThemselves) {
    auto disk = corvane::testkit::SmallDisk::mount(256u << 20, 4096);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 400; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    const std::string stores = disk->path().string();
    write("config/server.yaml", config_with_stores_in(stores, model));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::mt19937 random(11);
    std::map<std::string, std::int64_t> done;
    std::map<Ending, int> endings;
    auto turns = [&](int n, const std::string& prefix) {
        for (int i = 0; i < n; ++i) {
            const std::string session = prefix + std::to_string(i % 4);
            const Ending ending = chat_turn(port, session, letters(200, random));
            ++endings[ending];
            if (ending == Ending::Done) ++done[session];
        }
    };
    // A store that has just opened has no write-ahead log yet: its first
    // commit needs a new file, and no file can be made now.
    // Turns are safe in the journals first; the databases meet the fault
    // when they take the rows, and say so.
    disk->fill_inodes();
    turns(4, "during-");
    std::optional<nlohmann::json> sick;
    ASSERT_TRUE(corvane::testkit::eventually([&] {
        sick = health(port);
        return sick && (*sick)["ok"] == false;
    })) << server->stderr_text();
    EXPECT_NE((*sick)["problem"].get<std::string>().find("No space left on device"), std::string::npos)
        << sick->dump();
    endings.clear();
    turns(8, "during-");
    EXPECT_EQ(endings[Ending::Done] + endings[Ending::Error] + endings[Ending::Refused], 8);
    EXPECT_GE(endings[Ending::Refused], 1);

    // Inodes again: the stores write what waited, by themselves.
    disk->free_inodes();
    ASSERT_TRUE(corvane::testkit::eventually([&] {
        auto h = health(port);
        return h && (*h)["ok"] == true;
    }, 120s)) << server->stderr_text();
    endings.clear();
    turns(8, "after-");
    EXPECT_EQ(endings[Ending::Done], 8);

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    auto again = start();
    ASSERT_TRUE(wait_healthy(port)) << again->stdout_text() << again->stderr_text();
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait_exit(60s), std::optional<int>(0)) << again->stderr_text();

    expect_done_turns_stored(stores, done);
    EXPECT_FALSE(std::filesystem::exists(stores + "/messages.db.dead-letter.jsonl"));
}

TEST_F(StoreFaults, ADamagedDatabaseFileIsMovedAsideNamedOnHealthAndTheStoreStartsAfresh) {
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 4; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml",
          "provider:\n  base_url: " + model.base_url() + "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\n");
    write("logs/events.db", std::string(64 * 1024, 'x'));  // not a database
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    auto h = health(port);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)["ok"], true) << h->dump();  // the store works again, afresh
    ASSERT_TRUE(h->contains("stores")) << h->dump();
    const auto& notice = (*h)["stores"][0];
    EXPECT_EQ(notice["store"], "event store");
    EXPECT_EQ(notice["condition"], "moved_aside");
    // Named as the configuration names the store: below the server's folder.
    const auto moved = dir.path() / notice["moved_to"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(moved)) << moved;
    EXPECT_EQ(std::filesystem::file_size(moved), 64u * 1024u);  // kept as it was
    EXPECT_TRUE(server->wait_output("database file cannot be read", 10s) ||
                server->stderr_text().find("database file cannot be read") != std::string::npos);

    EXPECT_EQ(chat_turn(port, "fresh-1", "hello"), Ending::Done);
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    const auto ends = row_counts((dir.path() / "logs/events.db").string(),
                                 "SELECT session_id, COUNT(*) FROM events WHERE event_type = 'turn_end' GROUP BY session_id");
    EXPECT_EQ(ends.count("fresh-1") ? ends.at("fresh-1") : 0, 1);
}

TEST_F(StoreFaults, ARowQuotingAFaultIsSetAsideAndItsNoticeGoesWithItsFile) {
    // A message database that takes a text once only: the same words sent
    // twice are refused by its own unique index, whatever they say.
    std::filesystem::create_directories(dir.path() / "logs");
    ASSERT_EQ(corvane::testkit::make_messages_taking_a_text_once((dir.path() / "logs/messages.db").string()), "");
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 3; ++i) model.enqueue_text({"<ANSWER>\n", "Answer ", std::to_string(i)});
    write("config/server.yaml",
          "provider:\n  base_url: " + model.base_url() + "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const std::string words = "the same words: IO Error: No space left on device, please help";
    EXPECT_EQ(chat_turn(port, "quote-1", words), Ending::Done);
    EXPECT_EQ(chat_turn(port, "quote-2", words), Ending::Done);
    std::optional<nlohmann::json> h;
    auto set_aside = [&] {
        h = health(port);
        if (!h || !h->contains("stores")) return false;
        for (const auto& notice : (*h)["stores"])
            if (notice["store"] == "message store" && notice["condition"] == "set_aside") return true;
        return false;
    };
    ASSERT_TRUE(corvane::testkit::eventually(set_aside)) << (h ? h->dump() : "") << server->stderr_text();
    EXPECT_EQ((*h)["ok"], true) << h->dump();
    const std::filesystem::path dead = dir.path() / "logs/messages.db.dead-letter.jsonl";
    ASSERT_TRUE(std::filesystem::exists(dead));
    // The store writes on: the next turn is done and stored.
    EXPECT_EQ(chat_turn(port, "after", "other words"), Ending::Done);

    // The operator deals with the file: /health follows at once.
    std::filesystem::rename(dead, dir.path() / "dealt-with.jsonl");
    EXPECT_FALSE(set_aside()) << (h ? h->dump() : "");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)["ok"], true) << h->dump();

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    const auto messages = row_counts((dir.path() / "logs/messages.db").string(),
                                     "SELECT substr(scope, 9), COUNT(*) FROM messages WHERE scope LIKE 'session:%' "
                                     "GROUP BY scope");
    EXPECT_EQ(messages.count("quote-1") ? messages.at("quote-1") : 0, 2);
    EXPECT_EQ(messages.count("after") ? messages.at("after") : 0, 2);
}

// The real server given rows its stores could not keep before: a word, an
// answer or an identifier of a hundred kilobytes, and a row its database
// refuses. One such chat costs that chat only: the other users' chats are
// answered at once and after a restart, the poisoning chat is refused with
// 400 or its messages are in the stores, and a refused row is set aside in
// the dead-letter file that /health names.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using StoreRows = ServerFixture;

struct Turn {
    int status = 0;
    std::string ending;  // "done", "error" or "" (the body ended otherwise)
};

Turn chat(unsigned short port, const std::string& session, const std::string& text,
          const std::string& model = "helper", const std::string& headers = {}) {
    const nlohmann::json body = {{"model", model},
                                 {"session", session},
                                 {"messages", {{{"role", "user"}, {"content", text}}}}};
    ChatClient client(port, body.dump(), headers);
    Turn turn;
    turn.status = client.status(60s);
    if (turn.status != 200) return turn;
    while (auto frame = client.next_frame(60s)) {
        if (frame->starts_with("event: done")) return {200, "done"};
        if (frame->starts_with("event: error")) return {200, "error"};
    }
    return turn;
}

std::int64_t count_rows(const std::string& db, const std::string& sql) {
    auto conn = corvane::duckdb::connect(db);
    EXPECT_TRUE(conn.ok()) << conn.error();
    if (!conn.ok()) return -1;
    auto n = conn->query_count(sql);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? n.value() : -1;
}

std::optional<nlohmann::json> health_answer(unsigned short port) {
    auto answer = http_get(port, "/health");
    if (!answer) return std::nullopt;
    return nlohmann::json::parse(answer->second);
}

// `more`: further sections of server.yaml.
void use_model(StoreRows& t, const corvane::testkit::FakeChatServer& model, const std::string& more = {}) {
    t.write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                      "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\n" + more);
}

}  // namespace

TEST_F(StoreRows, AHugeWordAnswerOrIdentifierCostsOnlyItsOwnChat) {
    corvane::testkit::FakeChatServer model;
    const std::string word(130000, 'x');
    const std::string answer_word(200000, 'y');
    model.enqueue_text({"<ANSWER>\n", "Fine."});                 // the message holding one huge word
    model.enqueue_text({"<ANSWER>\n", "Fine."});                 // another user, after it
    model.enqueue_text({"<ANSWER>\n", "A ", answer_word, "."});  // an answer holding one huge word
    for (int i = 0; i < 20; ++i) model.enqueue_text({"<ANSWER>\n", "Fine."});
    // Without a web-user secret a caller names itself with x-user-id.
    use_model(*this, model, "auth:\n  web_user_secret_env: CORVANE_TEST_NO_SUCH_SECRET\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stderr_text();

    EXPECT_EQ(chat(port, "paste-1", "look: " + word).ending, "done");
    EXPECT_EQ(chat(port, "other-1", "hello").ending, "done");
    EXPECT_EQ(chat(port, "answer-1", "tell me").ending, "done");
    // Names a caller chooses are bounded: refused before anything is made.
    const std::string long_name(130000, 's');
    EXPECT_EQ(chat(port, long_name, "hello").status, 400);
    EXPECT_EQ(chat(port, "model-1", "hello", long_name).status, 400);
    // (a header as long as the others is refused by the listener: 431)
    EXPECT_EQ(chat(port, "user-1", "hello", "helper", "x-user-id: " + std::string(300, 'u') + "\r\n").status, 400);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chat(port, "other-" + std::to_string(i + 2), "hello").ending, "done");
    auto h = health_answer(port);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)["ok"], true) << h->dump();

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    auto again = start();
    ASSERT_TRUE(wait_healthy(port)) << again->stderr_text();
    EXPECT_EQ(chat(port, "other-9", "hello").ending, "done");
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait_exit(60s), std::optional<int>(0)) << again->stderr_text();

    const std::string messages = (dir.path() / "logs/messages.db").string();
    EXPECT_EQ(count_rows(messages, "SELECT COUNT(*) FROM messages WHERE scope = 'session:paste-1' AND role = 'user' "
                                   "AND length(content) > 130000"),
              1);
    EXPECT_EQ(count_rows(messages, "SELECT COUNT(*) FROM messages WHERE scope = 'session:answer-1' AND "
                                   "role = 'assistant' AND length(content) > 200000"),
              1);
    EXPECT_EQ(count_rows(messages, "SELECT COUNT(*) FROM messages WHERE scope LIKE 'session:other-%'"), 2 * 5);
    // Nothing was made under a refused name.
    EXPECT_EQ(count_rows(messages, "SELECT COUNT(*) FROM messages WHERE length(scope) > 1000"), 0);
    EXPECT_EQ(count_rows((dir.path() / "logs/events.db").string(),
                         "SELECT COUNT(*) FROM events WHERE session_id IN ('model-1', 'user-1')"),
              0);
}

TEST_F(StoreRows, AMessageTheDatabaseRefusesIsSetAsideNamedOnHealthAndTheStoreGoesOn) {
    // A message store whose database takes a text once only: the second
    // message with the same words is a row it can never take.
    std::filesystem::create_directories(dir.path() / "logs");
    const std::string messages = (dir.path() / "logs/messages.db").string();
    {
        auto conn = corvane::duckdb::connect(messages).value();
        ASSERT_TRUE(conn.execute_batch("CREATE SEQUENCE messages_seq; CREATE TABLE messages (id BIGINT PRIMARY KEY "
                                       "DEFAULT nextval('messages_seq'), scope TEXT NOT NULL, role TEXT NOT NULL, "
                                       "kind TEXT NOT NULL DEFAULT 'message', content TEXT NOT NULL, meta TEXT, "
                                       "created_at TIMESTAMP NOT NULL); CREATE UNIQUE INDEX once ON messages(content);")
                        .ok());
    }
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 20; ++i) model.enqueue_text({"<ANSWER>\n", "Answer number ", std::to_string(i), "."});
    use_model(*this, model);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stderr_text();

    EXPECT_EQ(chat(port, "first", "the same words").ending, "done");
    chat(port, "second", "the same words");  // its user message is the refused row
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chat(port, "other-" + std::to_string(i), "hello " + std::to_string(i)).ending, "done");

    const std::string dead_letter = messages + ".dead-letter.jsonl";
    nlohmann::json notice;
    ASSERT_TRUE(corvane::testkit::eventually([&] {
        auto h = health_answer(port);
        if (!h || !h->contains("stores")) return false;
        for (const auto& n : (*h)["stores"])
            if (n["condition"] == "set_aside") notice = n;
        return !notice.is_null();
    })) << server->stderr_text();
    EXPECT_EQ(notice["store"], "message store");
    EXPECT_EQ(std::filesystem::path(notice["dead_letter"].get<std::string>()).filename(),
              "messages.db.dead-letter.jsonl");
    EXPECT_EQ((*health_answer(port))["ok"], true);  // turns go on
    EXPECT_EQ(chat(port, "other-3", "hello 3").ending, "done");
    EXPECT_TRUE((server->stdout_text() + server->stderr_text()).find("set aside in its dead-letter file") !=
                std::string::npos);

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    {
        std::ifstream in(dead_letter);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        const auto kept = nlohmann::json::parse(line);
        EXPECT_EQ(kept["row"]["scope"], "session:second");
        EXPECT_EQ(kept["row"]["content"], "the same words");
        EXPECT_NE(kept["error"].get<std::string>().find("constraint"), std::string::npos) << line;
    }
    // The store opens again, still names the file, and takes turns.
    auto again = start();
    ASSERT_TRUE(wait_healthy(port)) << again->stderr_text();
    EXPECT_EQ(chat(port, "other-4", "hello 4").ending, "done");
    const auto h = health_answer(port);
    ASSERT_TRUE(h.has_value() && h->contains("stores")) << (h ? h->dump() : "");
    EXPECT_EQ((*h)["stores"][0]["condition"], "set_aside");
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait_exit(60s), std::optional<int>(0)) << again->stderr_text();
    EXPECT_EQ(count_rows(messages, "SELECT COUNT(*) FROM messages WHERE scope LIKE 'session:other-%'"), 2 * 5);
}

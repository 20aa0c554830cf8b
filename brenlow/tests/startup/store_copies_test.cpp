// Copies of a working folder taken while the server runs: torn copies of
// its stores (cut at several offsets, two versions spliced, files read
// front to back while they were written) start the real server every time,
// each store whole or moved aside, and it serves; a backup taken with
// POST /v1/backup under load holds every turn whose `done` a client had
// seen when it was asked for, after the server is killed and the backup
// restored.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/store_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAdminToken = "tok-ops-0123456789";
using Counts = std::map<std::string, std::int64_t>;

std::string config_for(const corvane::testkit::FakeChatServer& model) {
    return "provider:\n  base_url: " + model.base_url() +
           "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\nauth:\n  admin_tokens:\n    ops: " +
           std::string(kAdminToken) + "\n";
}


bool chat_done(unsigned short port, const std::string& session, const std::string& text) {
    ChatClient chat(port, R"({"model":"helper","session":")" + session + R"(","messages":[{"role":"user","content":")" +
                              text + R"("}]})");
    if (chat.status(30s) != 200) return false;
    while (auto frame = chat.next_frame(30s)) {
        if (frame->starts_with("event: done")) return true;
        if (frame->starts_with("event: error")) return false;
    }
    return false;
}

// Clients running turns back to back, each in a session of its own, and the
// turns whose `done` each one saw.
class Load {
public:
    Load(unsigned short port, int clients, std::string prefix) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c, prefix] {
                const std::string session = prefix + std::to_string(c);
                std::mt19937 random(static_cast<unsigned>(c));
                while (!stop_) {
                    std::string text(200 + random() % 2000, 'a');
                    for (auto& ch : text) ch = static_cast<char>('a' + random() % 26);
                    if (!chat_done(port, session, text)) continue;
                    std::lock_guard lock(mu_);
                    ++done_[session];
                    ++total_;
                }
            });
    }
    ~Load() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    Counts done() const {
        std::lock_guard lock(mu_);
        return done_;
    }
    std::int64_t total() const {
        std::lock_guard lock(mu_);
        return total_;
    }
    // Waits until `n` more turns were done (or a minute went by).
    bool wait_for_more(std::int64_t n) const {
        const auto goal = total() + n;
        return corvane::testkit::eventually([&] { return total() >= goal; }, 60s);
    }

private:
    mutable std::mutex mu_;
    Counts done_;
    std::int64_t total_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Copies every file below `from` into `to`, each read front to back in
// pieces while the server may write it, as a nightly copy does.
void copy_front_to_back(const fs::path& from, const fs::path& to) {
    std::error_code ec;  // a file the server removes meanwhile is not copied
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path target = to / fs::relative(it->path(), from);
        fs::create_directories(target.parent_path());
        std::ifstream in(it->path(), std::ios::binary);
        std::ofstream out(target, std::ios::binary);
        char piece[65536];
        while (in.read(piece, sizeof piece) || in.gcount() > 0) {
            out.write(piece, in.gcount());
            std::this_thread::yield();
        }
    }
}

// Months-old conversations in a stopped server's message store, as a store
// that has run a while holds: what its start-up retention purge deletes.
void add_old_history(const fs::path& db, int seed) {
    auto conn = corvane::duckdb::connect(db.string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    const std::string n = std::to_string(seed);
    auto done = conn->execute_batch(
        "INSERT INTO messages (scope, role, kind, content, meta, created_at) "
        "SELECT 'session:old-' || (i % 300), 'user', 'message', repeat(md5(i::TEXT || '" + n + "'), 6), NULL, "
        "now() - INTERVAL (40 + i % 20) DAY FROM range(20000) t(i);"
        "INSERT INTO message_tokens SELECT 'session:old-' || (i % 300), md5((i * 7 + " + n +
        ")::TEXT), i FROM range(150000) t(i); CHECKPOINT;");
    ASSERT_TRUE(done.ok()) << done.error();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> env_with_port(std::map<std::string, std::string> env, unsigned short port) {
    env["CORVANE_BIND"] = "127.0.0.1:" + std::to_string(port);
    env["HOME"] = "/nonexistent";
    return env;
}

// The server started in `folder`: it starts, each store whole or moved
// aside (none unavailable), serves a turn and stops cleanly.
void expect_starts_and_serves(const fs::path& folder, const std::map<std::string, std::string>& base_env,
                              const std::string& what) {
    SCOPED_TRACE(what);
    const unsigned short port = free_port();
    ServerProcess server(folder, {}, env_with_port(base_env, port));
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();
    auto answer = http_get(port, "/health");
    ASSERT_TRUE(answer.has_value());
    const auto health = nlohmann::json::parse(answer->second);
    EXPECT_EQ(health["ok"], true) << health.dump();
    for (const auto& notice : health.value("stores", nlohmann::json::array())) {
        const std::string condition = notice.value("condition", "");
        EXPECT_TRUE(condition == "moved_aside" || condition == "set_aside") << notice.dump();
        if (condition == "moved_aside") {
            EXPECT_TRUE(fs::exists(folder / notice["moved_to"].get<std::string>())) << notice.dump();
        }
    }
    EXPECT_TRUE(chat_done(port, "after-copy", "hello")) << server.stderr_text();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
}

// POST /v1/backup: the backup's folder, below the server's.
std::optional<fs::path> take_backup(unsigned short port) {
    auto answer = http_request(port, "POST", "/v1/backup", {{"authorization", "Bearer " + std::string(kAdminToken)}});
    if (!answer || answer->status != 200) {
        ADD_FAILURE() << (answer ? answer->body : std::string("no answer"));
        return std::nullopt;
    }
    return fs::path(nlohmann::json::parse(answer->body)["path"].get<std::string>());
}

// The backup restored into `folder` as the guide says: its logs, data and
// config folders in place of the server's. The restored server starts, and
// every turn of `acknowledged` is in its stores.
void expect_restored_turns(const fs::path& backup, const fs::path& folder, const Counts& acknowledged,
                           const std::map<std::string, std::string>& base_env) {
    fs::create_directories(folder);
    for (const char* part : {"logs", "data", "config"})
        if (fs::exists(backup / part)) fs::copy(backup / part, folder / part, fs::copy_options::recursive);
    const unsigned short port = free_port();
    {
        ServerProcess server(folder, {}, env_with_port(base_env, port));
        ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();
        server.signal(SIGTERM);
        ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    }
    const auto turn_ends = row_counts(folder / "logs/events.db",
                                      "SELECT session_id, COUNT(*) FROM events WHERE event_type = 'turn_end' "
                                      "GROUP BY session_id");
    const auto messages = row_counts(folder / "logs/messages.db",
                                     "SELECT substr(scope, 9), COUNT(*) FROM messages WHERE scope LIKE 'session:%' "
                                     "GROUP BY scope");
    for (const auto& [session, n] : acknowledged) {
        SCOPED_TRACE(session);
        EXPECT_GE(turn_ends.count(session) ? turn_ends.at(session) : 0, n);
        EXPECT_GE(messages.count(session) ? messages.at(session) : 0, 2 * n);  // question and answer
    }
}

using StoreCopies = ServerFixture;

TEST_F(StoreCopies, TornCopiesOfLiveStoresStartTheServerEveryTimeAndItServes) {
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 6000; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", config_for(model));
    const fs::path logs = dir.path() / "logs";

    // Version A: the stores after a first load, stopped cleanly.
    {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        Load load(port, 6, "a-");
        ASSERT_TRUE(load.wait_for_more(150));
        load.stop();
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
    add_old_history(logs / "messages.db", 1);
    corvane::testkit::TempDir versions;
    fs::copy(logs, versions.path() / "a", fs::copy_options::recursive);
    // Version B: more, with a copy read front to back while it was written.
    {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        Load load(port, 6, "b-");
        ASSERT_TRUE(load.wait_for_more(100));
        copy_front_to_back(logs, versions.path() / "live");
        ASSERT_TRUE(load.wait_for_more(50));
        load.stop();
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
    add_old_history(logs / "messages.db", 2);
    fs::copy(logs, versions.path() / "b", fs::copy_options::recursive);

    // Each case: the stores of B with messages.db and events.db made so.
    struct Case {
        std::string name;
        std::function<std::string(const std::string& a, const std::string& b)> make;
    };
    std::vector<Case> cases;
    for (double cut : {0.25, 0.6, 0.9}) {
        cases.push_back({"cut at " + std::to_string(cut), [cut](const std::string&, const std::string& b) {
                             return b.substr(0, static_cast<std::size_t>(static_cast<double>(b.size()) * cut));
                         }});
    }
    cases.push_back({"cut inside a block", [](const std::string&, const std::string& b) {
                         return b.substr(0, b.size() / 2 / 4096 * 4096 + 1500);
                     }});
    cases.push_back({"older then newer", [](const std::string& a, const std::string& b) {
                         const auto split = std::min(a.size(), b.size()) / 3;
                         return a.substr(0, split) + b.substr(split);
                     }});
    cases.push_back({"newer then older", [](const std::string& a, const std::string& b) {
                         const auto split = std::min(a.size(), b.size()) * 2 / 3;
                         return b.substr(0, split) + a.substr(split);
                     }});
    int n = 0;
    for (const auto& c : cases) {
        corvane::testkit::TempDir here;
        fs::copy(dir.path() / "config", here.path() / "config", fs::copy_options::recursive);
        fs::copy(versions.path() / "b", here.path() / "logs", fs::copy_options::recursive);
        for (const char* store : {"messages.db", "events.db"}) {
            fs::remove(here.path() / "logs" / (std::string(store) + ".wal"));
            write_file(here.path() / "logs" / store,
                       c.make(read_file(versions.path() / "a" / store), read_file(versions.path() / "b" / store)));
        }
        expect_starts_and_serves(here.path(), env, c.name);
        ++n;
    }
    {
        corvane::testkit::TempDir here;
        fs::copy(dir.path() / "config", here.path() / "config", fs::copy_options::recursive);
        fs::copy(versions.path() / "live", here.path() / "logs", fs::copy_options::recursive);
        expect_starts_and_serves(here.path(), env, "a copy read front to back while it was written");
    }
    EXPECT_EQ(n, static_cast<int>(cases.size()));
}

TEST_F(StoreCopies, ABackupTakenUnderLoadHoldsEveryTurnAcknowledgedBeforeIt) {
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 6000; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", config_for(model));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    Load load(port, 8, "load-");
    ASSERT_TRUE(load.wait_for_more(120));
    const Counts acknowledged = load.done();  // before the backup is asked for
    auto backup = take_backup(port);
    ASSERT_TRUE(backup.has_value());
    ASSERT_TRUE(load.wait_for_more(40));
    server->signal(SIGKILL);
    load.stop();
    server->wait_exit(10s);
    corvane::testkit::TempDir restored;
    expect_restored_turns(dir.path() / *backup, restored.path() / "server", acknowledged, env);
}

// Copies of the live folder at random moments under load, each with a
// backup taken by the documented route: a server starts on every copy,
// and every backup holds the turns acknowledged before it.
TEST_F(StoreCopies, RandomCopiesOfALiveFolderNeverCrashTheServerAndBackupsHoldEveryTurn) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 6000; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", config_for(model));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    Load load(port, 6, "r-");
    corvane::testkit::TempDir copies;
    struct Taken {
        fs::path copy;
        fs::path backup;
        Counts acknowledged;
    };
    std::vector<Taken> taken;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(load.wait_for_more(10 + static_cast<std::int64_t>(random() % 60)));
        Taken t;
        t.copy = copies.path() / ("copy-" + std::to_string(i));
        fs::create_directories(t.copy);
        fs::copy(dir.path() / "config", t.copy / "config", fs::copy_options::recursive);
        copy_front_to_back(dir.path() / "logs", t.copy / "logs");
        t.acknowledged = load.done();
        auto backup = take_backup(port);
        ASSERT_TRUE(backup.has_value());
        t.backup = dir.path() / *backup;
        taken.push_back(std::move(t));
    }
    server->signal(SIGKILL);
    load.stop();
    server->wait_exit(10s);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        expect_starts_and_serves(taken[i].copy, env, "copy " + std::to_string(i));
        expect_restored_turns(taken[i].backup, copies.path() / ("restored-" + std::to_string(i)), taken[i].acknowledged,
                              env);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "corvane/duckdb/connection.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/hooks/memory_text.hpp"
#include "corvane/util/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::hooks;

namespace {

struct MemoryStore : ::testing::Test {
    testkit::TempDir dir;
    std::string path = dir.file("sub/memory.db");

    std::shared_ptr<MemoryHook> open(config::MemoryConfig cfg = {}) {
        cfg.db_path = path;
        auto hook = MemoryHook::open(cfg, "memory");
        EXPECT_TRUE(hook.ok()) << (hook.ok() ? "" : hook.error());
        return hook.ok() ? *hook : nullptr;
    }
    // Runs `sql` on the hook's own connection.
    std::int64_t count(MemoryHook& hook, const std::string& sql) {
        return hook.connection().with(std::int64_t{-1}, [&](duckdb::SharedConnectionPtr& db) {
            auto conn = db->lock();
            auto n = conn->query_count(sql);
            return n.ok() ? *n : std::int64_t{-2};
        });
    }
    void exec(MemoryHook& hook, const std::string& sql) {
        hook.connection().with(0, [&](duckdb::SharedConnectionPtr& db) {
            auto conn = db->lock();
            EXPECT_TRUE(conn->execute_batch(sql).ok()) << sql;
            return 0;
        });
    }
};

}  // namespace

TEST(MemoryText, KeysStemsAndSimilarity) {
    HookContext ctx;
    ctx.agent = "agent";
    EXPECT_EQ(memory::scope_key(ctx), "agent");
    EXPECT_EQ(memory::session_key(ctx), "default");
    ctx.template_name = " tpl ";
    EXPECT_EQ(memory::scope_key(ctx), "tpl");
    ctx.session_id = "s9";
    ctx.user_id = "  ";
    EXPECT_EQ(memory::scope_key(ctx), "s9");
    EXPECT_EQ(memory::session_key(ctx), "s9");
    ctx.user_id = " u1 ";
    EXPECT_EQ(memory::scope_key(ctx), "u1");

    EXPECT_EQ(memory::stem("говорить"), "говор");
    EXPECT_EQ(memory::stem("testing"), "test");
    EXPECT_EQ(memory::stem("его"), "его");
    EXPECT_EQ(memory::stem("sing"), "sing");
    EXPECT_EQ(memory::stem("user"), "user");
    EXPECT_DOUBLE_EQ(memory::jaccard_similarity("user likes green tea", "likes green tea"), 0.75);
    EXPECT_DOUBLE_EQ(memory::jaccard_similarity("User likes green tea!", "user likes green tea"), 1.0);
    EXPECT_DOUBLE_EQ(memory::jaccard_similarity("!!!", "!!!"), 0.0);
}

TEST_F(MemoryStore, SchemaAndMigrationOfOlderFiles) {
    {
        // A file from before the `stale` column.
        std::filesystem::create_directories(dir.path() / "sub");
        auto conn = duckdb::connect(dir.file("sub/memory.db"));
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE SEQUENCE memories_seq; CREATE TABLE memories (id BIGINT PRIMARY KEY DEFAULT "
                            "nextval('memories_seq'), scope_key TEXT NOT NULL, content TEXT NOT NULL, importance REAL "
                            "NOT NULL DEFAULT 0.5, created_at TIMESTAMP NOT NULL, last_accessed_at TIMESTAMP NOT NULL, "
                            "access_count BIGINT NOT NULL DEFAULT 0); INSERT INTO memories (scope_key, content, "
                            "created_at, last_accessed_at) VALUES ('u', 'old fact', now(), now());")
                        .ok());
    }
    auto hook = open();
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->top_facts("u", 10), std::vector<std::string>{"old fact"});
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM duckdb_sequences() WHERE sequence_name IN ('memories_seq', "
                           "'episodes_seq')"),
              2);
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM duckdb_tables() WHERE table_name IN ('memories', 'episodes', "
                           "'user_summaries')"),
              3);
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM duckdb_indexes() WHERE index_name IN ('idx_memories_scope', "
                           "'idx_episodes_scope')"),
              2);
    hook.reset();
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->top_facts("u", 10), std::vector<std::string>{"old fact"});
}

TEST_F(MemoryStore, FactsReinforceDedupRetireAndPrune) {
    config::MemoryConfig cfg;
    cfg.max_memories_per_scope = 3;
    auto hook = open(cfg);
    ASSERT_TRUE(hook);
    EXPECT_FALSE(hook->upsert_fact("u", "   ", 0.5));
    ASSERT_TRUE(hook->upsert_fact("u", "likes green tea", 0.4));
    ASSERT_TRUE(hook->upsert_fact("u", "  Likes green tea ", 0.7));  // equal ignoring case: reinforced
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories"), 1);
    EXPECT_EQ(count(*hook, "SELECT CAST(importance * 10 AS BIGINT) FROM memories"), 7);
    ASSERT_TRUE(hook->upsert_fact("u", "user likes green tea", 0.1));  // 0.75 < 0.8: a new fact
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories"), 2);
    ASSERT_TRUE(hook->upsert_fact("u", "User likes green tea!", 0.2));  // 1.0: the same fact
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories"), 2);

    EXPECT_EQ(hook->retire_facts("u", "likes GREEN tea"), 1u);
    EXPECT_EQ(hook->top_facts("u", 10), std::vector<std::string>{"user likes green tea"});
    EXPECT_EQ(hook->retire_facts("u", "likes green tea"), 0u);  // retired ones are not counted again
    ASSERT_TRUE(hook->upsert_fact("u", "likes green tea", 0.1));  // revived
    EXPECT_EQ(hook->top_facts("u", 10).size(), 2u);

    // Pruning keeps the three most important; a weaker newcomer goes at once.
    ASSERT_TRUE(hook->upsert_fact("u", "owns a cat", 0.9));
    EXPECT_TRUE(hook->upsert_fact("u", "collects stamps", 0.05));
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories WHERE scope_key = 'u'"), 3);
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories WHERE content = 'collects stamps'"), 0);
}

TEST_F(MemoryStore, PruningWithALimitOfZeroEmptiesTheScope) {
    config::MemoryConfig cfg;
    cfg.max_memories_per_scope = 0;
    cfg.store.max_episodes_per_scope = 0;
    auto hook = open(cfg);
    ASSERT_TRUE(hook);
    EXPECT_TRUE(hook->upsert_fact("u", "a fact", 0.5));
    EXPECT_TRUE(hook->upsert_episode("u", "s", "a summary"));
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM memories"), 0);
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM episodes"), 0);
}

TEST_F(MemoryStore, SummariesAndEpisodes) {
    config::MemoryConfig cfg;
    cfg.store.max_episodes_per_scope = 2;
    auto hook = open(cfg);
    ASSERT_TRUE(hook);
    EXPECT_FALSE(hook->user_summary("u"));
    EXPECT_TRUE(hook->upsert_user_summary("u", " first "));
    EXPECT_TRUE(hook->upsert_user_summary("u", "second"));
    EXPECT_EQ(hook->user_summary("u"), "second");
    exec(*hook, "UPDATE user_summaries SET summary = '   '");
    EXPECT_FALSE(hook->user_summary("u"));

    EXPECT_TRUE(hook->upsert_episode("u", "s1", "one"));
    EXPECT_TRUE(hook->upsert_episode("u", "s1", "one again"));
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM episodes"), 1);
    EXPECT_EQ(hook->episode_summary("u", "s1"), "one again");
    EXPECT_TRUE(hook->upsert_episode("u", "s2", "two"));
    exec(*hook, "UPDATE episodes SET updated_at = updated_at - INTERVAL 1 HOUR WHERE session_id = 's1'");
    EXPECT_TRUE(hook->upsert_episode("u", "s3", "three"));
    EXPECT_EQ(count(*hook, "SELECT COUNT(*) FROM episodes"), 2);
    EXPECT_FALSE(hook->episode_summary("u", "s1"));
    EXPECT_FALSE(hook->upsert_episode("u", "s4", "  "));
}

TEST_F(MemoryStore, MergeSnapshotAndFeedback) {
    auto hook = open();
    ASSERT_TRUE(hook);
    ASSERT_TRUE(hook->upsert_fact("old", "lives in Riga", 0.8));
    ASSERT_TRUE(hook->upsert_fact("new", "likes tea", 0.95));
    ASSERT_TRUE(hook->upsert_episode("old", "s1", "old s1"));
    ASSERT_TRUE(hook->upsert_episode("old", "s2", "old s2"));
    ASSERT_TRUE(hook->upsert_episode("new", "s1", "new s1"));
    ASSERT_TRUE(hook->upsert_user_summary("old", "old summary"));
    ASSERT_TRUE(hook->upsert_user_summary("new", "new summary"));

    EXPECT_EQ(*hook->merge_scope_rows("new", "new"), 0u);
    // 1 episode deleted, 1 moved, 1 summary deleted, 0 moved, 1 fact moved.
    EXPECT_EQ(*hook->merge_scope_rows("old", "new"), 4u);
    Json gone = hook->snapshot("old");
    EXPECT_EQ(gone.dump(), R"({"episodes":[],"facts":[],"scope":"old","summary":null})");
    Json snap = hook->snapshot("new");
    EXPECT_EQ(snap["summary"], "new summary");
    ASSERT_EQ(snap["facts"].size(), 2u);
    EXPECT_EQ(snap["facts"][1]["content"], "lives in Riga");
    EXPECT_EQ(snap["facts"][1]["importance"].dump(), "0.800000011920929");
    EXPECT_EQ(snap["facts"][1]["stale"], false);
    EXPECT_TRUE(snap["facts"][1]["created_at"].is_string());
    std::vector<std::string> keys;
    for (auto it = snap["facts"][0].begin(); it != snap["facts"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "created_at", "id", "importance", "stale"}));
    std::set<std::string> episodes;
    for (const auto& e : snap["episodes"]) episodes.insert(e["summary"].get<std::string>());
    EXPECT_EQ(episodes, (std::set<std::string>{"new s1", "old s2"}));

    // Votes move the recently used active facts, clamped to [0, 1].
    exec(*hook, "UPDATE memories SET last_accessed_at = now() - INTERVAL 16 MINUTE WHERE content = 'lives in Riga'");
    EXPECT_EQ(testkit::run(hook->feedback("new", "like")), 1u);
    EXPECT_EQ(count(*hook, "SELECT CAST(importance * 100 AS BIGINT) FROM memories WHERE content = 'likes tea'"), 100);
    EXPECT_EQ(testkit::run(hook->feedback("new", "cleared")), 0u);
    EXPECT_EQ(testkit::run(hook->feedback("new", "Like")), 0u);
    exec(*hook, "UPDATE memories SET importance = 0.1");
    EXPECT_EQ(testkit::run(hook->feedback("new", "dislike")), 1u);
    EXPECT_EQ(count(*hook, "SELECT CAST(importance * 100 AS BIGINT) FROM memories WHERE content = 'likes tea'"), 0);
    EXPECT_EQ(testkit::run(hook->scope_snapshot("none"))->dump(),
              R"({"episodes":[],"facts":[],"scope":"none","summary":null})");
}

TEST_F(MemoryStore, APoisonedLockGivesFailureValues) {
    auto hook = open();
    ASSERT_TRUE(hook);
    ASSERT_TRUE(hook->upsert_fact("u", "a fact", 0.5));
    hook->connection().with(0, [](duckdb::SharedConnectionPtr&) -> int { throw std::runtime_error("boom"); });
    EXPECT_TRUE(hook->connection().poisoned());
    EXPECT_FALSE(hook->upsert_fact("u", "another", 0.5));
    EXPECT_EQ(hook->retire_facts("u", "a fact"), 0u);
    EXPECT_TRUE(hook->top_facts("u", 5).empty());
    EXPECT_FALSE(hook->upsert_user_summary("u", "x"));
    EXPECT_EQ(hook->merge_scope_rows("u", "v").error(), "memory lock poisoned");
    EXPECT_EQ(hook->snapshot("u").dump(), R"({"error":"memory lock poisoned","scope":"u"})");
    EXPECT_EQ(hook->adjust_importance("u", "like"), 0u);
}

TEST(MemoryAge, TextsAndTimeZones) {
    auto ago = [](std::int64_t seconds) {
        std::time_t t = std::time(nullptr) - seconds;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    EXPECT_EQ(memory::age_text(ago(10)), "today");
    EXPECT_EQ(memory::age_text(ago(-3600)), "today");
    EXPECT_EQ(memory::age_text(ago(86400 + 60)), "1d ago");
    EXPECT_EQ(memory::age_text(ago(5 * 86400 + 60)), "5d ago");
    EXPECT_EQ(memory::age_text(ago(30 * 86400 + 60)), "1mo ago");
    EXPECT_EQ(memory::age_text(ago(45 * 86400)), "1mo ago");
    EXPECT_EQ(memory::age_text(ago(400 * 86400)), "1y ago");
    EXPECT_EQ(memory::age_text(ago(10) + ".123456"), "today");
    EXPECT_EQ(memory::age_text("yesterday"), "");

    // The database's now() is stored in UTC whatever the machine's zone.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Vladivostok", 1);
    ::tzset();
    {
        testkit::TempDir dir;
        config::MemoryConfig cfg;
        cfg.db_path = dir.file("m.db");
        auto hook = MemoryHook::open(cfg, "m");
        ASSERT_TRUE(hook.ok());
        ASSERT_TRUE((*hook)->upsert_fact("u", "fact", 0.5));
        auto candidates = (*hook)->recall_candidates("u", "fact");
        ASSERT_EQ(candidates.size(), 1u);
        ASSERT_TRUE(candidates[0].created_at);
        EXPECT_EQ(memory::age_text(*candidates[0].created_at), "today");
        EXPECT_EQ(memory::candidate_line(candidates[0], 0), "0: [fact] (importance 0.50, learned today) fact");
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

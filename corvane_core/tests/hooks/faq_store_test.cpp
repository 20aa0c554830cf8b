/*
 * Checks the FAQ cache from its small text helpers up to the hook that stores and serves
 * question-answer pairs, and the move of old `qa_pairs` tables into the message store. The
 * fixture's tests share a temporary directory and a store: pairs go in through store_pair, the
 * hook or a migration and are read back from the scope `faq:` plus the owner. The contexts set no
 * kernel, so the hook finds its store through `cfg.db_path`, which must name the fixture's file.
 * Refusals are told apart by their log records, so a capture has to be alive before the call that
 * logs.
 */
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::hooks;

namespace {

// `dir` comes before `store` so that the directory exists when the store is opened and outlives
// it. gtest makes a new fixture per test, so each one starts with an empty store.
struct FaqStore : ::testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<MessageStore> store = MessageStore::open(dir.file("messages.db")).value();

    // Both names are set and differ, and the template name wins, so pairs land in `faq:shop` and
    // not under the agent.
    HookContext ctx() {
        HookContext c;
        c.pid = Pid::new_random();
        c.agent = "shop-agent";
        c.template_name = "shop";
        return c;
    }
    std::vector<StoredMessage> pairs(const std::string& scope = "faq:shop") { return store->recent(scope, 100).value(); }
    // Writes a database in the old layout. It returns void because the ASSERT macros need that,
    // and its local connection is gone before the migration opens the file.
    void legacy(const std::string& path, const std::vector<std::array<std::string, 3>>& rows) {
        auto conn = duckdb::connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(conn->execute_batch("CREATE SEQUENCE qa_pairs_seq; CREATE TABLE qa_pairs (id BIGINT DEFAULT "
                                        "nextval('qa_pairs_seq'), agent TEXT, question TEXT, answer TEXT)")
                        .ok());
        for (const auto& r : rows)
            ASSERT_TRUE(
                conn->execute("INSERT INTO qa_pairs (agent, question, answer) VALUES (?, ?, ?)", {r[0], r[1], r[2]}).ok());
    }
};

// A store whose appends fail after `ok` successes.
class FlakyStore : public testkit::FakeMessageStore {
public:
    explicit FlakyStore(int ok) : ok_(ok) {}
    Result<std::int64_t> append_kind(const std::string& scope, const std::string& role, const std::string& kind,
                                     const std::string& content, const std::optional<std::string>& meta) override {
        // With `ok` at 1 the first append sees 1 and goes through, the second sees 0 and fails,
        // and so do the ones after it as the count falls below zero.
        if (ok_-- <= 0) return Err{std::string("disk full")};
        return testkit::FakeMessageStore::append_kind(scope, role, kind, content, meta);
    }

private:
    int ok_;
};

}  // namespace

TEST(FaqPieces, NoticesLinksAndMeta) {
    EXPECT_FALSE(faq_cache::render_notice("   ", "q", "m"));
    // The result is trimmed, and a placeholder the notice does not know, here {{answer}}, stays as
    // written.
    EXPECT_EQ(faq_cache::render_notice(" Cached: {{matched_question}} ({{question}}) {{answer}} ", "q", "What?"),
              "Cached: What? (q) {{answer}}");
    // Markdown links with an http or https target count; the bare address and the relative docs/c
    // do not.
    EXPECT_EQ(faq_cache::count_links("[a](https://x) and https://y and [b](docs/c)"), 1u);
    EXPECT_EQ(faq_cache::count_links("[a](http://x)[b](https://y)"), 2u);
    EXPECT_EQ(faq_cache::pair_meta("Цена \"100\""), R"({"answer":"Цена \"100\""})");
    HookContext c;
    c.agent = "a";
    // The agent owns the pairs when the template name is missing or empty.
    EXPECT_EQ(faq_cache::owner_of(c), "a");
    c.template_name = "";
    EXPECT_EQ(faq_cache::owner_of(c), "a");
    c.template_name = "support";
    EXPECT_EQ(faq_cache::owner_of(c), "support");
}

TEST_F(FaqStore, GatesAndReplacement) {
    log::ScopedCapture logs;
    struct Case {
        std::string name;
        config::StoreConfig store;
        std::string question, answer;
        std::string record;  // the record that stops it; empty: stored
    };
    config::StoreConfig off;
    off.enabled = false;
    config::StoreConfig sorry;
    // This has to match "sorry" in the answer below, so case is ignored.
    sorry.skip_answer_patterns = {"SORRY"};
    config::StoreConfig empty_pattern;
    // An empty pattern is found in any text, so it blocks an ordinary answer as well.
    empty_pattern.skip_answer_patterns = {""};
    config::StoreConfig links;
    links.min_links = 2;
    config::StoreConfig worth;
    worth.judge_worth = true;  // no kernel: unavailable, stored anyway
    // Seven characters are too few on either side and eight are enough. Each stored case needs a
    // question of its own, as a repeated one would replace its pair and not raise the count. The
    // judge case has to stay last, since its records are read after the loop.
    const std::vector<Case> cases = {
        {"disabled", off, "What are your hours?", "From nine to five.", "faq_cache: store disabled"},
        {"short question", {}, "1234567", "From nine to five.", "faq_cache: pair too short, skipping store"},
        {"short answer", {}, "What are your hours?", "1234567", "faq_cache: pair too short, skipping store"},
        {"skip pattern", sorry, "What are your hours?", "I am sorry, I cannot find it",
         "faq_cache: answer matches a skip pattern, not storing"},
        {"empty pattern", empty_pattern, "What are your hours?", "From nine to five.",
         "faq_cache: answer matches a skip pattern, not storing"},
        {"few links", links, "What are your hours?", "See [hours](https://x/h) or https://y",
         "faq_cache: answer has too few links, not storing"},
        {"enough links", links, "Where are the docs?", "See [a](https://x/a) and [b](http://x/b)", ""},
        {"eight and eight", {}, "12345678", "abcdefgh", ""},
        {"worth judge unavailable", worth, "What is the price?", "It is ten euros.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs->clear();
        config::FaqCacheConfig cfg;
        cfg.store = c.store;
        const auto before = pairs().size();
        HookContext context = ctx();
        context.kernel.reset();
        // The kernel's store is reached through the fallback here: point it at the test store.
        cfg.db_path = dir.file("messages.db");
        FaqCacheHook pointed(cfg);
        testkit::run(pointed.store(context, Message::user(c.question), Message::assistant(c.answer)));
        if (c.record.empty()) {
            EXPECT_EQ(pairs().size(), before + 1);
        } else {
            EXPECT_EQ(pairs().size(), before);
            EXPECT_EQ(logs->count(c.record), 1u);
        }
    }
    EXPECT_EQ(logs->count("faq_cache: worth judge unavailable, storing anyway"), 1u);

    // The same question again replaces its answer.
    logs->clear();
    ASSERT_TRUE(faq_cache::store_pair(*store, "shop", "What is the price?", "Twelve euros now."));
    auto rows = pairs();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const StoredMessage& m) { return m.content == "What is the price?"; }),
              1);
    // The question is the message's content and the answer sits in its meta; `replaced` in the log
    // tells this from a first store.
    EXPECT_EQ(rows.back().meta, R"({"answer":"Twelve euros now."})");
    EXPECT_EQ(rows.back().role, "faq");
    EXPECT_EQ(logs->find("faq_cache: stored Q&A pair").at(0).field("replaced"), "true");
    EXPECT_FALSE(faq_cache::store_pair(*store, "shop", "  ", "x"));
}

TEST_F(FaqStore, ServingShortCircuitAndHints) {
    ASSERT_TRUE(faq_cache::store_pair(*store, "shop", "What are your opening hours?", "From nine to five."));
    config::FaqCacheConfig cfg;
    cfg.db_path = dir.file("messages.db");
    cfg.short_circuit = true;
    // A new hook for each question, so that changes made to `cfg` between the calls take effect.
    auto serve = [&](const config::FaqCacheConfig& c, const std::string& q) {
        FaqCacheHook hook(c);
        Message m = Message::user(q);
        return testkit::run(hook.before_user_message(ctx(), m));
    };
    auto reply = serve(cfg, "What are your opening hours?");
    // With short_circuit on, the stored answer becomes the reply and nothing is injected.
    EXPECT_EQ(reply.reply, "From nine to five.");
    EXPECT_TRUE(reply.inject.empty());
    EXPECT_EQ(reply.notice, "⚡ Отвечено из кэша FAQ");
    // With it off, the pair is injected as a system message instead. The template and the question
    // both lose their outer spaces, and a blank hit_notice turns the notice off.
    cfg.short_circuit = false;
    cfg.hint_template = " Q={{question}} A={{answer}} ";
    cfg.hit_notice = "  ";
    auto hint = serve(cfg, "  What are your opening hours?  ");
    ASSERT_EQ(hint.inject.size(), 1u);
    EXPECT_EQ(hint.inject[0], Message::system("Q=What are your opening hours? A=From nine to five."));
    EXPECT_FALSE(hint.notice);
    EXPECT_FALSE(hint.reply);
    // Too short, or too far from the stored question, or not in this owner's scope.
    EXPECT_TRUE(serve(cfg, "hours?").inject.empty());
    EXPECT_TRUE(serve(cfg, "What about your prices, opening soon?").inject.empty());
    // No candidates means no hit, even for the exact question.
    cfg.max_candidates = 0;
    EXPECT_TRUE(serve(cfg, "What are your opening hours?").inject.empty());
}

TEST_F(FaqStore, OverlapFallbackVerdicts) {
    // Two stored questions; the asked one overlaps them by different amounts.
    ASSERT_TRUE(faq_cache::store_pair(*store, "shop", "alpha beta gamma delta", "first"));
    ASSERT_TRUE(faq_cache::store_pair(*store, "shop", "alpha beta gamma zeta", "second"));
    config::FaqCacheConfig cfg;
    cfg.db_path = dir.file("messages.db");
    cfg.short_circuit = true;
    auto ask = [&](const config::FaqCacheConfig& c, const std::string& q) {
        FaqCacheHook hook(c);
        Message m = Message::user(q);
        return testkit::run(hook.before_user_message(ctx(), m)).reply;
    };
    // 0.6 vs 0.6: a tie is ambiguous.
    EXPECT_FALSE(ask(cfg, "alpha beta gamma omega"));
    // Equal thresholds pass: 1.0 against a score of 1.0, a lead of 0.4 against a margin of 0.4.
    cfg.fallback_score = 1.0;
    cfg.fallback_margin = 0.4;
    EXPECT_EQ(ask(cfg, "alpha beta gamma delta"), "first");
    // The match is exact, but its lead over the 0.6 of the runner-up is 0.4, short of 0.41.
    cfg.fallback_margin = 0.41;
    EXPECT_FALSE(ask(cfg, "alpha beta gamma delta"));
    const auto scores = faq_cache::overlap_scores("alpha beta gamma delta", {{"alpha beta gamma delta", ""},
                                                                             {"alpha beta gamma zeta", ""}});
    EXPECT_DOUBLE_EQ(scores[0], 1.0);
    EXPECT_DOUBLE_EQ(scores[1], 0.6);
}

TEST_F(FaqStore, FallbackStoreMovesLegacyPairs) {
    log::ScopedCapture logs;
    const std::string path = dir.file("faq/legacy.db");
    std::filesystem::create_directories(dir.path() / "faq");
    legacy(path, {{{"shop", "What are your hours?", "Nine to five."}}, {{"shop", "Do you ship abroad?", "Yes."}}});
    config::FaqCacheConfig cfg;
    cfg.db_path = path;
    FaqCacheHook hook(cfg);
    // The first call opens the file, moves its two rows to `faq:shop` and removes `qa_pairs`.
    auto fallback = hook.open_store();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(logs->count("faq_cache: migrated legacy Q&A pair"), 2u);
    EXPECT_EQ(fallback->recent("faq:shop", 10)->size(), 2u);
    // Asked again, the hook hands out the store it already has and migrates nothing.
    EXPECT_EQ(hook.open_store(), fallback);
    EXPECT_EQ(logs->count("faq_cache: migrated legacy Q&A pair"), 2u);
    auto conn = duckdb::connect(path);
    EXPECT_FALSE(conn->query("SELECT * FROM qa_pairs").ok());
}

TEST_F(FaqStore, StartUpMigrationIsAllOrNothing) {
    const std::string path = dir.file("legacy.db");
    legacy(path, {{{"shop", "Q one?", "A1"}}, {{"shop", "Q two?", "A2"}}, {{"bar", "Q three?", "A3"}}});
    // One append fails: nothing is retired, the table stays.
    FlakyStore flaky(1);
    // The second append fails after one has succeeded, and the caller gets the store's own error
    // text.
    auto failed = faq_cache::migrate_legacy_file(path, flaky);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "disk full");
    EXPECT_TRUE(std::filesystem::exists(path));
    {
        // The block ends this connection before the file is opened again and renamed.
        auto conn = duckdb::connect(path);
        EXPECT_EQ(*conn->query_count("SELECT COUNT(*) FROM qa_pairs"), 3);
    }
    // Again, with a working store: every row once, the file retired.
    ASSERT_TRUE(faq_cache::store_pair(*store, "shop", "Q one?", "old answer"));
    auto moved = faq_cache::migrate_legacy_file(path, *store);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, 3u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".migrated"));
    EXPECT_EQ(pairs().size(), 2u);
    EXPECT_EQ(pairs().front().meta, R"({"answer":"A1"})");
    EXPECT_EQ(pairs("faq:bar").size(), 1u);
    EXPECT_EQ(*faq_cache::migrate_legacy_file(path, *store), 0u);  // no file any more
    // A file without rows keeps its name.
    const std::string empty = dir.file("empty.db");
    legacy(empty, {});
    EXPECT_EQ(*faq_cache::migrate_legacy_file(empty, *store), 0u);
    EXPECT_TRUE(std::filesystem::exists(empty));
}

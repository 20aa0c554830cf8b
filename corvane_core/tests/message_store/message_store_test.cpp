// The message store: appending with the token index, search ranking,
// reading back, deleting and retention.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <set>
#include <thread>

#include <filesystem>

#include "corvane/duckdb/connection.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/store_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives each test a store on a file in a temporary directory of its own. Members are destroyed in
// reverse order, so `store_`, declared last, lets go of the file before `dir_` goes.
class MessageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = MessageStore::open(dir_.file("logs/messages.db"));
        ASSERT_TRUE(s.ok()) << s.error();
        store_ = std::move(s.value());
    }
    // Appends as the role "user" and returns the new id. The ASSERT macros need a void function,
    // so a failed append is only recorded as a failure here, and the test goes on with the id -1.
    std::int64_t add(const std::string& scope, const std::string& content, const std::string& kind = "message",
                     const std::optional<std::string>& meta = std::nullopt) {
        auto id = store_->append_kind(scope, "user", kind, content, meta);
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
        return id.ok() ? id.value() : -1;
    }
    // Reads through the store's own connection and gives the rows as one text, an array for each
    // row, so that a single count of zero is "[[0]]".
    std::string rows(const std::string& sql) { return testkit::rows_text(*store_->connection(), sql); }
    // The lock lasts until this function returns, so that the store's next call finds the
    // connection free.
    void exec(const std::string& sql) {
        auto conn = store_->connection()->lock();
        ASSERT_TRUE(conn->execute_batch(sql).ok());
    }
    // Rows written past the store (straight into its table) are known to a
    // store opened after them, as the server's next start would open it.
    void reopen() {
        // The old store has to go first: a second open of a file that is still open shares its
        // connection and would not stand for a new start.
        store_.reset();
        auto s = MessageStore::open(dir_.file("logs/messages.db"));
        ASSERT_TRUE(s.ok()) << s.error();
        store_ = std::move(s.value());
    }
    // The ids that a search returns, in order.
    std::vector<std::int64_t> found(const std::string& scope, const std::string& query, std::size_t limit) {
        // A failed search is recorded as a failure and gives an empty list, so a test that expects
        // an empty list still fails.
        auto r = store_->search(scope, query, limit);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        std::vector<std::int64_t> ids;
        if (r.ok())
            for (const auto& m : r.value()) ids.push_back(m.id);
        return ids;
    }

    TempDir dir_;
    std::shared_ptr<MessageStore> store_;
};

TEST_F(MessageStoreTest, IndexTextAddsToolNamesAndTheKindExceptForPlainMessages) {
    struct Case {
        const char* kind;
        const char* content;
        std::optional<std::string> meta;
        const char* text;
    } cases[] = {
        {"message", "hello", std::nullopt, "hello"},
        {"warning", "slow tool", std::nullopt, "slow tool warning"},
        {"tool_call", "", R"({"tool_calls":[{"name":"job_done"},{"name":7},{"x":1},{"name":"fetch"}]})",
         "job_done fetch tool_call"},
        {"tool_call", "calling", "not json", "calling tool_call"},
        {"tool_call", "calling", R"({"tool_calls":"none"})", "calling tool_call"},
    };
    // Of the four entries in the third case only two have a string as their name; the number and
    // the missing name are skipped, and the empty content leaves no leading space. Meta that is
    // not JSON, or whose tool_calls is not an array, adds nothing, but the kind is still appended.
    for (const auto& c : cases) EXPECT_EQ(MessageStore::index_text(c.kind, c.content, c.meta), c.text) << c.kind;
}

TEST_F(MessageStoreTest, AppendStoresTheMessageAndOneTokenRowPerDistinctWord) {
    const auto a = add("session:s1", "Green green TEA, please");
    const auto b = add("session:s1", "?!");
    const auto c = add("session:s1", "calling", "tool_call", R"({"tool_calls":[{"name":"job_done"}]})");
    const auto d = add("session:s1", "broken meta", "tool_call", "{oops");
    EXPECT_EQ(rows("SELECT id, scope, role, kind, content, meta FROM messages ORDER BY id"),
              "[[" + std::to_string(a) + R"(,"session:s1","user","message","Green green TEA, please",null],)" +
                  "[" + std::to_string(b) + R"(,"session:s1","user","message","?!",null],)" + "[" +
                  std::to_string(c) + R"(,"session:s1","user","tool_call","calling","{\"tool_calls\":[{\"name\":\"job_done\"}]}"],)" +
                  "[" + std::to_string(d) + R"(,"session:s1","user","tool_call","broken meta","{oops"]])");
    // Tokens are in lower case and distinct, so "Green green" gives one row. "?!" holds no word,
    // so the second message is stored without token rows. Names are split at the underscore:
    // job_done gives "job" and "done", and the kind tool_call gives "tool" and "call", also where
    // the meta cannot be parsed.
    EXPECT_EQ(rows("SELECT message_id, token FROM message_tokens ORDER BY message_id, token"),
              "[[" + std::to_string(a) + R"(,"green"],[)" + std::to_string(a) + R"(,"please"],[)" +
                  std::to_string(a) + R"(,"tea"],)" + "[" + std::to_string(c) + R"(,"call"],[)" +
                  std::to_string(c) + R"(,"calling"],[)" + std::to_string(c) + R"(,"done"],[)" + std::to_string(c) +
                  R"(,"job"],[)" + std::to_string(c) + R"(,"tool"],)" + "[" + std::to_string(d) +
                  R"(,"broken"],[)" + std::to_string(d) + R"(,"call"],[)" + std::to_string(d) + R"(,"meta"],[)" +
                  std::to_string(d) + R"(,"tool"]])");
    // Half of a tool's name is enough to find the message, although its content is only "calling".
    EXPECT_EQ(found("session:s1", "done", 5), std::vector<std::int64_t>{c});
}

TEST_F(MessageStoreTest, SearchRanksBySimilarityThenNewestAndStaysInItsScope) {
    // The two closest matches are added first, so an order by age alone would put them last. The
    // coffee and juice rows share "green" and have one other word each, which ties their scores
    // and lets the newer one lead. The row without a common word is not returned at all.
    const auto exact = add("s", "green tea");
    const auto longer = add("s", "green tea with milk");
    const auto tie_old = add("s", "green coffee");
    const auto tie_new = add("s", "green juice");
    add("other", "green tea");
    add("s", "nothing in common");
    EXPECT_EQ(found("s", "Green TEA!", 10), (std::vector<std::int64_t>{exact, longer, tie_new, tie_old}));
    EXPECT_EQ(found("s", "green tea", 2), (std::vector<std::int64_t>{exact, longer}));

    auto scored = store_->search("s", "green tea", 1);
    ASSERT_TRUE(scored.ok());
    // A message with just the query's tokens scores 1; the case and the punctuation of the words
    // do not matter.
    EXPECT_DOUBLE_EQ(scored->at(0).score, 1.0);
    EXPECT_EQ(scored->at(0).scope, "s");
}

TEST_F(MessageStoreTest, SearchLoadsOnlyTheCandidatesWithTheMostHits) {
    // All 100 rows contain both query words, so the number of hits cannot tell them apart and the
    // newest become candidates. Closeness ranks only the rows that were loaded, which is why the
    // result changes with the limit.
    std::vector<std::int64_t> best;  // older, and closer matches
    for (int i = 0; i < 50; ++i) best.push_back(add("s", "alpha beta"));
    std::vector<std::int64_t> newer;
    for (int i = 0; i < 50; ++i) newer.push_back(add("s", "alpha beta gamma"));
    // limit 3: 50 candidates, the newest, all equally close.
    EXPECT_EQ(found("s", "alpha beta", 3), (std::vector<std::int64_t>{newer[49], newer[48], newer[47]}));
    // limit 20: 100 candidates, so the closer, older ones win.
    auto top = found("s", "alpha beta", 20);
    ASSERT_EQ(top.size(), 20u);
    // Equal scores go from new to old, so twenty results run from best[49] down to best[30].
    EXPECT_EQ(top.front(), best[49]);
    EXPECT_EQ(top.back(), best[30]);
}

TEST_F(MessageStoreTest, QueriesWithoutTokensOrWithLimitZeroDoNotTouchTheDatabase) {
    add("s", "green tea");
    // With the table renamed, a search that reads the tokens fails, as the one for "green" with
    // limit 10 confirms below. The searches that succeed in this state therefore did not read it.
    // The index goes first because DuckDB can refuse to rename a table that an index depends on.
    exec("DROP INDEX idx_tokens_scope_token; ALTER TABLE message_tokens RENAME TO message_tokens_away");
    // Neither this query nor the next yields a token: one is made of stop words, the other of
    // single letters.
    EXPECT_TRUE(store_->search("s", "the and в", 10).ok());
    EXPECT_TRUE(store_->search("s", "a b c", 10).ok());
    EXPECT_TRUE(store_->search("s", "green", 0).ok());
    EXPECT_FALSE(store_->search("s", "green", 10).ok());
    exec("ALTER TABLE message_tokens_away RENAME TO message_tokens");
    // The index has not been put back, so a search also works without it.
    EXPECT_TRUE(store_->search("s", "green", 10).ok());
}

TEST_F(MessageStoreTest, RecentWithinASpanReadsOnlyItsTimeOfTheScope) {
    // A session's messages on its day, the same scope's a month later, and
    // another scope's between.
    exec("INSERT INTO messages (scope, role, kind, content, created_at) VALUES "
         "('session:a', 'user', 'message', 'before', '2026-03-01 08:00:00'), "
         "('session:a', 'user', 'message', 'first', '2026-03-01 10:00:00'), "
         "('session:a', 'assistant', 'message', 'answer', '2026-03-01 10:00:05'), "
         "('session:a', 'user', 'message', 'late store', '2026-03-01 10:40:00'), "
         "('session:b', 'user', 'message', 'other', '2026-03-10 10:00:00'), "
         "('session:a', 'user', 'message', 'next month', '2026-04-01 10:00:00')");
    reopen();
    // The span is widened by an hour at both ends. The first case thus reads from 09:00:00 to
    // 11:00:05, which takes in "late store" at 10:40 and leaves out "before" at 08:00; in the
    // third, an end of 07:30 reaches 08:30 and includes "before". An empty bound leaves its side
    // open, and both ways of writing a time are accepted.
    struct Case {
        TimeBounds span;
        std::vector<std::string> contents;
    } cases[] = {
        {{"2026-03-01 10:00:00", "2026-03-01 10:00:05"}, {"first", "answer", "late store"}},
        {{"2026-03-01T10:00:00.000000+00:00", ""}, {"first", "answer", "late store", "next month"}},
        {{"", "2026-03-01 07:30:00"}, {"before"}},
        {{}, {"before", "first", "answer", "late store", "next month"}},
    };
    for (const auto& c : cases) {
        auto read = store_->recent_within("session:a", 10, c.span);
        ASSERT_TRUE(read.ok()) << read.error();
        std::vector<std::string> contents;
        for (const auto& m : *read) contents.push_back(m.content);
        EXPECT_EQ(contents, c.contents) << c.span.from << " " << c.span.to;
    }
    // The limit applies within the span: the newest message there is returned, not the scope's
    // newest, "next month".
    EXPECT_EQ(store_->recent_within("session:a", 1, {"2026-03-01 10:00:00", "2026-03-01 10:00:05"})->at(0).content,
              "late store");

    auto digest = store_->digests({"session:a", "session:b"}, 80, {"2026-03-01 10:00:00", "2026-03-01 10:00:05"});
    ASSERT_TRUE(digest.ok()) << digest.error();
    // Digests widen the span in the same way, so the 10:40 message counts. The other scope's only
    // message lies nine days later, which gives it a count of 0 rather than an error.
    EXPECT_EQ(digest->at(0).messages, 3u);
    EXPECT_EQ(digest->at(0).last_user_message, std::optional<std::string>("late store"));
    EXPECT_EQ(digest->at(1).messages, 0u);

    // The range is the scan's own filter, which its zone maps prune by.
    auto conn = store_->connection()->lock();
    // The bounds go in as the span gives them and must come out of the plan as constants, already
    // moved by the hour. If the column were wrapped in an expression instead, the comparison
    // looked for below would not be in the plan.
    auto plan = conn->query("EXPLAIN " + MessageStore::recent_sql(),
                            {std::string("session:a"), std::string("2026-03-01 10:00:00"),
                             std::string("2026-03-01 10:00:05"), std::int64_t{10}});
    ASSERT_TRUE(plan.ok()) << plan.error();
    std::string text;
    while (plan->next()) {
        // EXPLAIN gives a key in column 0 and the drawn plan in column 1. The drawing wraps long
        // conditions inside boxes, so dropping spaces, line breaks and the non-ASCII box
        // characters joins a condition again. The cast is needed because a signed char would make
        // those bytes negative and let them pass the comparison.
        const auto cell = plan->text(1);
        ASSERT_TRUE(cell.ok());
        for (char ch : cell.value())
            if (static_cast<unsigned char>(ch) < 0x80 && ch != ' ' && ch != '\n') text += ch;
    }
    EXPECT_NE(text.find("created_at>='2026-03-0109:00:00'::TIMESTAMPANDcreated_at<='2026-03-0111:00:05'::TIMESTAMP"),
              std::string::npos)
        << text;
}

TEST_F(MessageStoreTest, RecentCountAndDeletes) {
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(add("s", "message " + std::to_string(i)));
    add("s", "duplicate words");
    add("s", "duplicate words");
    add("t", "duplicate words");

    // Of the seven messages in "s" the newest three are taken and then given from old to new:
    // "message 5" first, then the two duplicates.
    auto last = store_->recent("s", 3);
    ASSERT_TRUE(last.ok());
    ASSERT_EQ(last->size(), 3u);
    EXPECT_EQ(last->at(0).content, "message 5");
    EXPECT_EQ(last->at(2).content, "duplicate words");
    // The score belongs to searches; messages that are merely read back carry 0.
    EXPECT_EQ(last->at(0).score, 0.0);
    EXPECT_FALSE(last->at(0).created_at.empty());

    EXPECT_EQ(store_->count("s").value(), 7u);
    EXPECT_EQ(store_->count("empty").value(), 0u);
    // One call removes both copies together with their token rows, and the same text in scope "t"
    // stays and can still be found.
    EXPECT_EQ(store_->delete_by_content("s", "duplicate words").value(), 2u);
    EXPECT_EQ(store_->delete_by_content("s", "Duplicate words").value(), 0u);
    EXPECT_EQ(store_->count("t").value(), 1u);
    EXPECT_EQ(found("t", "duplicate", 5).size(), 1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM message_tokens WHERE scope = 's' AND token = 'duplicate'"), "[[0]]");
    // Seven messages less the two deleted above leave five. Clearing a scope that is already empty
    // succeeds with 0.
    EXPECT_EQ(store_->clear_scope("s").value(), 5u);
    EXPECT_EQ(store_->clear_scope("s").value(), 0u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM message_tokens WHERE scope = 's'"), "[[0]]");
}

TEST_F(MessageStoreTest, DigestsGiveEachScopesCountAndNewestUserMessageInTheScopesOrder) {
    add("a", "first question");
    ASSERT_TRUE(store_->append("a", "assistant", "an answer", std::nullopt).ok());
    // Cyrillic letters take two bytes each in UTF-8, so this text shows that the preview is
    // counted in letters: six letters come back for a preview of 5, which are 12 bytes.
    add("a", "второй вопрос, длиннее пяти букв");
    ASSERT_TRUE(store_->append_kind("a", "assistant", "tool_call", "", std::nullopt).ok());
    // Feedback has the role "user" and counts towards the five messages of "a", but it does not
    // replace the question before it as the newest user message.
    add("a", "up", "feedback");
    ASSERT_TRUE(store_->append("b", "assistant", "welcome", std::nullopt).ok());
    // A session's closing is a mark, not a message.
    ASSERT_TRUE(store_->append_kind("b", "system", "session_closed", "", std::nullopt).ok());

    // Results match the request by position: an unknown scope gets a zero digest in its place, and
    // a scope named twice is answered twice.
    auto got = store_->digests({"b", "none", "a", "b"}, 5);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 4u);
    EXPECT_EQ(got->at(0), (ScopeDigest{1, std::nullopt}));
    EXPECT_EQ(got->at(1), (ScopeDigest{0, std::nullopt}));
    // The start of the newest user message, one letter past the preview.
    EXPECT_EQ(got->at(2), (ScopeDigest{5, std::string("второй")}));
    EXPECT_EQ(got->at(3), got->at(0));
    EXPECT_TRUE(store_->digests({}, 5)->empty());
}

TEST_F(MessageStoreTest, DigestsOfMoreScopesThanOneRoundAreAllRead) {
    std::vector<std::string> scopes;
    // Seven scopes more than one round holds, so the last ones need a second round.
    for (std::size_t i = 0; i < MessageStore::kDigestRound + 7; ++i) scopes.push_back("s" + std::to_string(i));
    // Only each hundredth scope gets a message, so a result placed at the wrong index would show
    // up as a wrong count.
    for (std::size_t i = 0; i < scopes.size(); i += 100) add(scopes[i], "message " + std::to_string(i));
    // The last index is kDigestRound + 6. If that were a multiple of 100, this scope would have a
    // message from the loop as well, and the final check for exactly one would fail.
    add(scopes.back(), "the last one");

    auto got = store_->digests(scopes, 80);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), scopes.size());
    for (std::size_t i = 0; i + 1 < scopes.size(); ++i)
        EXPECT_EQ(got->at(i).messages, i % 100 == 0 ? 1u : 0u) << scopes[i];
    EXPECT_EQ(got->back(), (ScopeDigest{1, std::string("the last one")}));
}

TEST_F(MessageStoreTest, RetentionDeletesOldSessionMessagesWithTheirTokens) {
    const auto old_id = add("session:a", "old words");
    const auto recent_id = add("session:a", "recent words");
    const auto other_id = add("cache:x", "old words");
    // The age is set in the table afterwards, since add() takes no time. Both rows are two days
    // old, but only one of them has the scope prefix given to the purge.
    exec("UPDATE messages SET created_at = now() - INTERVAL 2 DAY WHERE id IN (" + std::to_string(old_id) + ", " +
         std::to_string(other_id) + ")");
    exec("UPDATE messages SET created_at = now() - INTERVAL 1 HOUR WHERE id = " + std::to_string(recent_id));
    // With a limit of one day only the old session message goes: the recent one is an hour old,
    // and "cache:x" does not start with "session:".
    EXPECT_EQ(store_->purge_older_than("session:", 1).value(), 1u);
    EXPECT_EQ(rows("SELECT id FROM messages ORDER BY id"),
              "[[" + std::to_string(recent_id) + "],[" + std::to_string(other_id) + "]]");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM message_tokens WHERE message_id = " + std::to_string(old_id)), "[[0]]");
}

TEST(MessageStoreOpen, OneFileOneConnectionAndTheFirstOpenLogs) {
    TempDir dir;
    log::ScopedCapture logs;
    auto a = MessageStore::open(dir.file("new/dir/messages.db"));
    ASSERT_TRUE(a.ok()) << a.error();
    // The same file spelled with an extra "." in its path must lead to the connection that is
    // already open.
    auto b = MessageStore::open((dir.path() / "new" / "dir" / "." / "messages.db").string());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a.value()->connection(), b.value()->connection());
    EXPECT_EQ(logs->count("message store opened"), 1u);
    ASSERT_TRUE(a.value()->append("s", "user", "shared", std::nullopt).ok());
    EXPECT_EQ(b.value()->count("s").value(), 1u);
}

TEST(MessageStoreOpen, AnOldTableWithoutKindIsMigrated) {
    TempDir dir;
    const std::string path = dir.file("messages.db");
    {
        // The connection ends with this block, so the store below opens a file that already holds
        // the old table.
        auto conn = duckdb::connect(path);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE SEQUENCE messages_seq; CREATE TABLE messages (id BIGINT PRIMARY KEY DEFAULT "
                            "nextval('messages_seq'), scope TEXT NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL, "
                            "meta TEXT, created_at TIMESTAMP NOT NULL); "
                            "INSERT INTO messages (scope, role, content, created_at) VALUES ('s', 'user', 'hi', now())")
                        .ok());
    }
    auto store = MessageStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error();
    auto rows = store.value()->recent("s", 10);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    // A row written before the column existed reads as a plain message.
    EXPECT_EQ(rows->at(0).kind, "message");
}

TEST(MessageStoreOpen, AnUnreplayableLogIsMovedAsideAndKept) {
    TempDir dir;
    const std::string path = dir.file("messages.db");
    testkit::make_corrupt_wal(path, "CREATE TABLE t(x INTEGER); INSERT INTO t SELECT range FROM range(500)");
    log::ScopedCapture logs;
    // A log that cannot be replayed must not make the open fail: it is kept under the name logged
    // as moved_to, and the store takes new messages at once.
    auto store = MessageStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error();
    const auto recs = logs->find("message store WAL is corrupt — moved it aside and reopening");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(fs::exists(recs[0].field("moved_to").value_or("")));
    EXPECT_TRUE(store.value()->append("s", "user", "works", std::nullopt).ok());
}

}  // namespace

TEST_F(MessageStoreTest, ConcurrentAppendsAreWrittenTogetherAndEachGetsItsOwnId) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<std::int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto id = store_->append_kind("s:" + std::to_string(t), "user", "message",
                                              "word" + std::to_string(i) + " shared", std::nullopt);
                // Each thread fills only its own inner vector, and the outer one was sized before
                // the threads started and does not grow, so no lock is needed. The ids are read
                // after the joins.
                ids[t].push_back(id.ok() ? id.value() : -1);
            }
        });
    for (auto& th : threads) th.join();
    std::set<std::int64_t> distinct;
    for (const auto& per : ids) {
        EXPECT_TRUE(std::is_sorted(per.begin(), per.end()));  // one caller's messages keep their order
        distinct.insert(per.begin(), per.end());
    }
    // 8 threads with 25 messages each make 200 different ids. Failed appends would all be -1 and
    // fall together in the set, so both this count and the next check would notice them.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_FALSE(distinct.count(-1));
    const std::string total = "[[" + std::to_string(kThreads * kEach) + "]]";
    EXPECT_EQ(rows("SELECT count(*) FROM messages"), total);
    // The word "shared" is in each message, so its token rows must number 200 too: no append of a
    // common batch may lose its tokens.
    EXPECT_EQ(rows("SELECT count(*) FROM message_tokens WHERE token = 'shared'"), total);
    EXPECT_EQ(store_->count("s:3").value(), static_cast<std::uint64_t>(kEach));
}

namespace {

// The scopes may still be unread when open returns, so tests that rely on may_hold() saying no
// wait here first. The loop has no time limit and ends only once they are known.
void wait_for_scopes(const MessageStore& store) {
    while (!store.scopes_known()) std::this_thread::yield();
}

// A store opened at `path` whose scopes are read, or nothing when it does
// not open.
std::shared_ptr<MessageStore> open_ready(const std::string& path) {
    auto opened = MessageStore::open(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    // Callers have to check for null: a function that returns a value cannot use ASSERT to stop
    // the test.
    if (!opened.ok()) return nullptr;
    wait_for_scopes(*opened.value());
    return opened.value();
}

// Runs `body` to its end on an io_context of the calling thread.
template <class Body>
void run_here(Body body) {
    // The coroutine is the context's only work, so run() returns when it has finished, and locals
    // that the body captures by reference outlive it. `detached` drops an exception that leaves
    // the body, so bodies check their results themselves.
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
    io.run();
}

}  // namespace

TEST(MessageStoreScopes, ScopesStoredBeforeTheOpenAreFoundAndANewOneIsAnsweredWithoutARead) {
    TempDir dir;
    const std::string path = dir.file("logs/messages.db");
    {
        auto first = MessageStore::open(path);
        ASSERT_TRUE(first.ok()) << first.error();
        // The store closes at the end of this block, so the next open has to learn of the scope
        // from the file.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(first.value()->append("session:old", "user", "hello", std::nullopt).ok());
    }
    auto opened = MessageStore::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto store = opened.value();
    wait_for_scopes(*store);
    EXPECT_TRUE(store->may_hold("session:old"));
    EXPECT_FALSE(store->may_hold("session:new"));
    EXPECT_EQ(store->recent("session:old", 10).value().size(), 3u);
    EXPECT_EQ(store->count("session:old").value(), 3u);
    {
        // The file is busy: a scope it never held is answered all the same.
        auto busy = store->connection()->lock();
        // Asked from another thread, because this one holds the connection's lock. A call that
        // needed the file would wait for that lock, which is released only after get() has
        // returned, so the test would hang.
        auto none = std::async(std::launch::async, [&] { return store->recent("session:new", 10); }).get();
        ASSERT_TRUE(none.ok());
        EXPECT_TRUE(none->empty());
        EXPECT_EQ(std::async(std::launch::async, [&] { return store->count("session:new"); }).get().value(), 0u);
        EXPECT_TRUE(std::async(std::launch::async, [&] { return store->search("session:new", "hello", 5); })
                        .get()
                        .value()
                        .empty());
    }
    // The append has to make the scope known as well; otherwise the reads after it would still be
    // answered as empty without looking.
    ASSERT_TRUE(store->append("session:new", "user", "first", std::nullopt).ok());
    EXPECT_TRUE(store->may_hold("session:new"));
    EXPECT_EQ(store->recent("session:new", 10).value().size(), 1u);
}

TEST(MessageStoreScopes, AQueuedAppendIsReadBackBeforeTheWriterStoresIt) {
    TempDir dir;
    auto store = open_ready(dir.file("messages.db"));
    ASSERT_TRUE(store);
    run_here([&]() -> boost::asio::awaitable<void> {
        auto queued = co_await store->append_queued("session:q", "user", "message", "queued", std::nullopt);
        EXPECT_TRUE(queued.ok());
    });
    // The message may not be in the table yet, and the scope was not in the file when it was
    // opened. The read therefore has to take the queue into account instead of answering from the
    // scopes that were found at the open.
    auto rows = store->recent("session:q", 10);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).content, "queued");
}

TEST(MessageStoreScopes, AStoreClosedWithATurnsAppendsQueuedWritesThemAsItCloses) {
    TempDir dir;
    {
        auto store = open_ready(dir.file("messages.db"));
        ASSERT_TRUE(store);
        run_here([&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                // Unlike the append in the test before, these pass `true` as the last argument,
                // which leaves the sync to the end of the turn. That end does not come here, so
                // closing the store has to do the writing.
                auto queued = co_await store->append_queued("session:t", "user", "message", "turn " + std::to_string(i),
                                                            std::nullopt, true);
                EXPECT_TRUE(queued.ok());
            }
        });
        // Closed before the turn's end synced them: the writer's last round
        // runs while the store is taken apart.
    }
    auto reopened = MessageStore::open(dir.file("messages.db"));
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    // There is no wait for the scopes here: as long as they are unread, a scope must not be taken
    // for an empty one, and the read has to go to the file.
    auto rows = reopened.value()->recent("session:t", 10);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->size(), 3u);
}

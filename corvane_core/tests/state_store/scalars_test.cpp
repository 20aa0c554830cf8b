// Scalars, keys, expiry, purges and scope renaming.
#include <gtest/gtest.h>

#include "state_store/state_test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using testkit::ok_value;

namespace {

class StateScalars : public testkit::StateStoreTest {};

TEST_F(StateScalars, SetReplacesValueAndExpiryButKeepsCreationTime) {
    // The keys are given as b, a and stored as a, b, which the text compared below shows.
    ASSERT_TRUE(store_->set(s1_, "k", Json{{"b", 1}, {"a", 2}}, std::chrono::seconds(3600)).ok());
    // A creation time far in the past makes a kept value easy to tell from a new one. Two real
    // writes would lie too close together.
    exec("UPDATE state_scalars SET created_at = TIMESTAMP '2020-01-01 00:00:00'");
    EXPECT_EQ(rows("SELECT scope, key, value, expires_at IS NOT NULL FROM state_scalars"),
              R"([["session:s1","k","{\"a\":2,\"b\":1}",true]])");
    // Writing without a lifetime clears the earlier expiry of an hour, so expires_at reads null
    // below.
    ASSERT_TRUE(store_->set(s1_, "k", "second", std::nullopt).ok());
    EXPECT_EQ(rows("SELECT value, CAST(created_at AS VARCHAR), expires_at FROM state_scalars"),
              R"([["\"second\"","2020-01-01 00:00:00",null]])");
    EXPECT_EQ(ok_value(store_->get(s1_, "k")), Json("second"));
    // The user scope has the same id, s1, but the kind is part of the scope, so nothing is found.
    EXPECT_EQ(ok_value(store_->get(testkit::user_scope("s1"), "k")), std::nullopt);
}

TEST_F(StateScalars, KindsDoNotMixAndAMismatchChangesNothing) {
    ASSERT_TRUE(store_->push(s1_, "list", 1, std::nullopt).ok());
    auto r = store_->set(s1_, "list", 5, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "key 'list' is a list value, not a scalar value");
    // The refused write must leave both the registered kind and the list's content as they were.
    EXPECT_EQ(rows("SELECT kind FROM state_keys"), R"([["list"]])");
    EXPECT_EQ(testkit::values_text(store_->range(s1_, "list", 0, 100)), "[1]");
    EXPECT_EQ(ok_value(store_->get(s1_, "list")), std::nullopt);  // get reads scalars only

    ASSERT_TRUE(store_->set(s1_, "scalar", 1, std::nullopt).ok());
    EXPECT_EQ(store_->sadd(s1_, "scalar", 1, std::nullopt).error(),
              "key 'scalar' is a scalar value, not a set value");
}

TEST_F(StateScalars, ExpiredValuesAreInvisibleListedEmptyAndPurged) {
    // A lifetime of zero has already run out when the value is read.
    ASSERT_TRUE(store_->set(s1_, "gone", 1, 0s).ok());
    ASSERT_TRUE(store_->set(s1_, "kept", 2, 3600s).ok());
    ASSERT_TRUE(store_->push(s1_, "items", "old", -1s).ok());
    ASSERT_TRUE(store_->push(s1_, "items", "new", std::nullopt).ok());
    EXPECT_EQ(ok_value(store_->get(s1_, "gone")), std::nullopt);
    EXPECT_EQ(ok_value(store_->get(s1_, "kept")), Json(2));
    // The size counts live values only: items holds two rows but reports 1, and gone is still
    // listed with 0 until a purge.
    EXPECT_EQ(ok_value(store_->keys(s1_)),
              (std::vector<StateKeyInfo>{{"gone", StateKind::Scalar, 0},
                                         {"items", StateKind::List, 1},
                                         {"kept", StateKind::Scalar, 1}}));
    // The two purged are the scalar gone and the list item old. The key entry of gone disappears
    // too but is not counted, while items stays because it still has a live item.
    EXPECT_EQ(ok_value(store_->purge_expired()), 2u);
    EXPECT_EQ(rows("SELECT key FROM state_keys ORDER BY key"), R"([["items"],["kept"]])");
    EXPECT_EQ(ok_value(store_->purge_expired()), 0u);
}

TEST_F(StateScalars, DeleteAnswersWhetherTheKeyWasRegistered) {
    ASSERT_TRUE(store_->set(s1_, "expired", 1, -5s).ok());
    ASSERT_TRUE(store_->sadd(s1_, "set", "m", std::nullopt).ok());
    // The value has expired, but its key is still registered, and that is what the answer goes by.
    EXPECT_TRUE(ok_value(store_->delete_(s1_, "expired")));
    EXPECT_TRUE(ok_value(store_->delete_(s1_, "set")));
    EXPECT_FALSE(ok_value(store_->delete_(s1_, "never")));
    // Adding the three counts shows in one query that neither key entries nor values were left
    // behind.
    EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM state_keys) + (SELECT COUNT(*) FROM state_scalars) + "
                   "(SELECT COUNT(*) FROM state_set_members)"),
              "[[0]]");
}

// The zero-padded names make text order equal to number order. Five rows more than 1000 are enough
// to show where a page without a limit ends.
TEST_F(StateScalars, KeysPageAppliesLimitAndOffsetInKeyOrder) {
    // 1005 scalars k0000 .. k1004, written directly: the store's own writes are covered elsewhere.
    exec("INSERT INTO state_keys SELECT 'session:s1', printf('k%04d', range), 'scalar', now(), now() FROM range(1005); "
         "INSERT INTO state_scalars SELECT 'session:s1', printf('k%04d', range), range::VARCHAR, now(), now(), NULL "
         "FROM range(1005)");
    // No limit and a negative one both give 1000 rows, while 0 gives none. A negative offset
    // counts as 0. With offset 1000 only k1000 to k1004 remain, so a limit of 10 gives five.
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t offset;
        std::size_t size;
        const char* first;
    } cases[] = {{std::nullopt, 0, 1000, "k0000"}, {-1, 0, 1000, "k0000"}, {0, 0, 0, ""},
                 {3, 2, 3, "k0002"},               {5, -3, 5, "k0000"},  {10, 1000, 5, "k1000"}};
    for (const auto& c : cases) {
        ValueFilter f;
        f.limit = c.limit;
        f.offset = c.offset;
        auto page = ok_value(store_->keys_page(s1_, f));
        // This is an ASSERT so that page[0] below is not read from a page shorter than expected.
        ASSERT_EQ(page.size(), c.size);
        if (c.size) {
            EXPECT_EQ(page[0].key, c.first);
            EXPECT_EQ(page[0].size, 1u);
        }
    }
}

TEST_F(StateScalars, GetManyAnswersTheFirstScopeHoldingALiveValue) {
    const auto user = testkit::user_scope("u1");
    const auto agent = testkit::agent_scope("tutor");
    // The first scope asked holds only an expired value, so the search must go on to the session.
    // The agent's value comes later in the list and must not win.
    ASSERT_TRUE(store_->set(user, "lang", "expired", -1s).ok());
    ASSERT_TRUE(store_->set(s1_, "lang", "ru", std::nullopt).ok());
    ASSERT_TRUE(store_->set(agent, "lang", "en", std::nullopt).ok());
    auto found = ok_value(store_->get_many({user, s1_, agent}, "lang"));
    ASSERT_TRUE(found);
    // The answer also says which scope the value came from.
    EXPECT_EQ(found->first.key(), "session:s1");
    EXPECT_EQ(found->second, Json("ru"));
    // Having no scopes to ask is an empty answer, not an error, and so is a scope with only an
    // expired value.
    EXPECT_FALSE(ok_value(store_->get_many({}, "lang")));
    EXPECT_FALSE(ok_value(store_->get_many({user}, "lang")));
}

TEST_F(StateScalars, PurgeOlderThanAgesKeysByTheirLastWrite) {
    ASSERT_TRUE(store_->set(s1_, "old", 1, std::nullopt).ok());
    ASSERT_TRUE(store_->push(s1_, "old_list", 1, std::nullopt).ok());
    ASSERT_TRUE(store_->push(s1_, "old_list", 2, std::nullopt).ok());
    ASSERT_TRUE(store_->set(s1_, "fresh", 1, std::nullopt).ok());
    ASSERT_TRUE(store_->set(testkit::user_scope("u"), "old", 1, std::nullopt).ok());
    // The pattern hits three keys: old and old_list in the session, and old in the user scope.
    // Only fresh keeps its recent write time.
    exec("UPDATE state_keys SET updated_at = now() - INTERVAL 3 DAY WHERE key LIKE 'old%'");

    // The prefix limits the purge to session scopes. Both aged keys there go, and old_list counts
    // once although it has two items.
    EXPECT_EQ(ok_value(store_->purge_older_than("session:", 1)), 2u);  // keys, not rows
    EXPECT_EQ(rows("SELECT scope, key FROM state_keys ORDER BY 1, 2"), R"([["session:s1","fresh"],["user:u","old"]])");
    // The items have to leave together with their key.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM state_list_items"), "[[0]]");
    // An empty prefix matches every scope, and the user's key, aged three days, is past the limit
    // of two.
    EXPECT_EQ(ok_value(store_->purge_older_than("", 2)), 1u);  // every scope
    EXPECT_EQ(rows("SELECT key FROM state_keys"), R"([["fresh"]])");
    // The largest possible number of days must neither fail nor wrap round into a limit that would
    // delete fresh.
    EXPECT_EQ(ok_value(store_->purge_older_than("", std::numeric_limits<std::int64_t>::max())), 0u);
}

TEST_F(StateScalars, RenameScopeMovesEverythingAndTheTargetWinsClashes) {
    const auto to = testkit::user_scope("u1");
    ASSERT_TRUE(store_->set(s1_, "shared", "from source", std::nullopt).ok());
    ASSERT_TRUE(store_->set(s1_, "mine", 1, std::nullopt).ok());
    ASSERT_TRUE(store_->push(s1_, "log", "a", std::nullopt).ok());
    ASSERT_TRUE(store_->push(s1_, "log", "b", std::nullopt).ok());
    ASSERT_TRUE(store_->set(to, "shared", "from target", std::nullopt).ok());

    // The moved keys are mine and log. The clashing key shared is not counted, neither its entry
    // nor its scalar.
    EXPECT_EQ(ok_value(store_->rename_scope(s1_, to)), 5u);  // 2 keys + 1 scalar + 2 items
    EXPECT_EQ(ok_value(store_->get(to, "shared")), Json("from target"));
    EXPECT_EQ(ok_value(store_->get(to, "mine")), Json(1));
    // The items keep their order and their sequence numbers, so the range 1 to 10 finds both.
    EXPECT_EQ(testkit::values_text(store_->range(to, "log", 1, 10)), R"(["a","b"])");
    // The losing copy of shared is dropped from the source too, so the old scope ends up empty.
    EXPECT_EQ(ok_value(store_->keys(s1_)).size(), 0u);
}

TEST_F(StateScalars, RenamingAScopeOntoItselfKeepsItsData) {
    ASSERT_TRUE(store_->set(s1_, "k", 1, std::nullopt).ok());
    ASSERT_TRUE(store_->sadd(s1_, "tags", "x", std::nullopt).ok());
    // The target is a separately built but equal scope, so equality must go by value. Treated as
    // an ordinary rename, each key would clash with itself and its source copy, the only one,
    // would be dropped.
    EXPECT_EQ(ok_value(store_->rename_scope(s1_, testkit::session_scope("s1"))), 0u);
    EXPECT_EQ(ok_value(store_->get(s1_, "k")), Json(1));
    EXPECT_EQ(ok_value(store_->scard(s1_, "tags")), 1u);
    EXPECT_EQ(ok_value(store_->keys(s1_)).size(), 2u);
}

}  // namespace

// Lists, sets and the filtered reads over them.
#include <gtest/gtest.h>

#include "state_store/state_test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using testkit::ok_value;
using testkit::values_text;

namespace {

class StateCollections : public testkit::StateStoreTest {};

TEST_F(StateCollections, PushNumbersItemsAndRangeUsesInclusiveSequenceBounds) {
    EXPECT_EQ(ok_value(store_->push(s1_, "l", "a", std::nullopt)), 1);
    // The lifetime of minus one second makes b expired from the start, yet it uses up number 2, so
    // c gets 3.
    EXPECT_EQ(ok_value(store_->push(s1_, "l", "b", -1s)), 2);  // expired at once, still numbered
    EXPECT_EQ(ok_value(store_->push(s1_, "l", "c", std::nullopt)), 3);
    // The bounds are sequence numbers, not positions among the live items. {-5, 1} starts below
    // the first number and still finds only a. {3, 1} is reversed and gives an empty list, not an
    // error. {2, 2} names only the expired item, so it is empty as well.
    struct Case {
        std::int64_t from, to;
        const char* values;
    } cases[] = {{0, INT64_MAX, R"(["a","c"])"}, {-5, 1, R"(["a"])"}, {3, 3, R"(["c"])"},
                 {3, 1, "[]"},                  {2, 2, "[]"}};
    for (const auto& c : cases) EXPECT_EQ(values_text(store_->range(s1_, "l", c.from, c.to)), c.values);
    // Three items were pushed, and the length counts the two that are still live.
    EXPECT_EQ(ok_value(store_->list_len(s1_, "l")), 2u);
    // The next number follows the highest one handed out, 3, and not the live count, which would
    // give 3 again.
    EXPECT_EQ(ok_value(store_->push(s1_, "l", "d", std::nullopt)), 4);

    // Deleting the key also forgets its numbering, so the next push under the same name starts at
    // 1.
    ASSERT_TRUE(store_->delete_(s1_, "l").ok());
    EXPECT_EQ(ok_value(store_->push(s1_, "l", "again", std::nullopt)), 1);
}

TEST_F(StateCollections, PushToAnotherKindStoresNothing) {
    ASSERT_TRUE(store_->sadd(s1_, "s", 1, std::nullopt).ok());
    auto r = store_->push(s1_, "s", 2, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "key 's' is a set value, not a list value");
    // No list is ever pushed in this test, so a row counted here could only come from the refused
    // push.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM state_list_items"), "[[0]]");
}

TEST_F(StateCollections, SetMembersAreIdentifiedByCanonicalJsonText) {
    // Both spellings of the object become the text {"a":1,"b":2}, so the second add finds the
    // member present and answers false.
    EXPECT_TRUE(ok_value(store_->sadd(s1_, "s", Json::parse(R"({"a":1,"b":2})"), std::nullopt)));
    EXPECT_FALSE(ok_value(store_->sadd(s1_, "s", Json::parse(R"({"b":2,"a":1})"), std::nullopt)));
    // The number 1 and the string "1" have different JSON texts, the second one with quotation
    // marks, so they are two members. With the object that makes three.
    EXPECT_TRUE(ok_value(store_->sadd(s1_, "s", 1, std::nullopt)));
    EXPECT_TRUE(ok_value(store_->sadd(s1_, "s", "1", std::nullopt)));
    EXPECT_EQ(ok_value(store_->scard(s1_, "s")), 3u);
    // The order is that of the text's bytes: the quotation mark comes before the digit 1, and the
    // digit before the opening brace.
    EXPECT_EQ(values_text(store_->smembers(s1_, "s")), R"(["1",1,{"a":1,"b":2}])");  // by JSON text

    // Removing answers whether the member was there, and an absent one is no error.
    EXPECT_FALSE(ok_value(store_->srem(s1_, "s", "never added")));
    EXPECT_TRUE(ok_value(store_->srem(s1_, "s", 1)));
    EXPECT_EQ(ok_value(store_->scard(s1_, "s")), 2u);
}

TEST_F(StateCollections, ExpiredMembersBlockReAddingAndCanStillBeRemoved) {
    EXPECT_TRUE(ok_value(store_->sadd(s1_, "s", "x", -1s)));
    // The expired row still holds its place, so adding x again answers false and does not revive
    // it. The count of 0 on the next line shows that the new, unlimited lifetime was not taken
    // over.
    EXPECT_FALSE(ok_value(store_->sadd(s1_, "s", "x", std::nullopt)));
    EXPECT_EQ(ok_value(store_->scard(s1_, "s")), 0u);
    EXPECT_TRUE(ok_value(store_->srem(s1_, "s", "x")));
    // Removing the last member leaves the key registered as a set of size 0, so its kind is still
    // remembered.
    EXPECT_EQ(ok_value(store_->keys(s1_)), (std::vector<StateKeyInfo>{{"s", StateKind::Set, 0}}));
}

TEST(StateMemberHash, IsFnv1aOfTheCompactText) {
    // Fixed digests pin the algorithm and the text form together. Comparing two calls with each
    // other would still pass if either of them changed.
    EXPECT_EQ(StateStore::member_hash("abc"), "c6cf8fb538aadbab");
    EXPECT_EQ(StateStore::member_hash(42), "07ee7e07b4b19223");
    EXPECT_EQ(StateStore::member_hash(Json::parse(R"({"b":1,"a":2})")),
              StateStore::member_hash(Json::parse(R"({"a":2,"b":1})")));
}

// Runs filters over five live values that are stored both as list l and as set s. The values
// differ in which fields they have and in the type of qty, so one table of cases can show how a
// filter treats absent, null and text fields.
class StateFilters : public testkit::StateStoreTest {
protected:
    void SetUp() override {
        // The base SetUp opens store_, so it has to run before the pushes below.
        StateStoreTest::SetUp();
        // qty is 5, 12, the string "7", null and absent in turn. The fourth value has no name and
        // a field with a quotation mark in its name, and the fifth is there for a nested path.
        const char* items[] = {R"({"name":"Alpha","qty":5,"note":"50 units"})", R"({"name":"abc","qty":12})",
                               R"({"name":"beta","qty":"7","note":"5000"})", R"({"qty":null,"it's":1})",
                               R"({"name":"omega","nested":{"x":[{"y":"deep"}]}})"};
        for (const char* item : items) {
            ASSERT_TRUE(store_->push(s1_, "l", Json::parse(item), std::nullopt).ok());
            ASSERT_TRUE(store_->sadd(s1_, "s", Json::parse(item), std::nullopt).ok());
        }
        // This item goes only into the list. A filter that forgot expiry would show the word
        // expired among the names.
        ASSERT_TRUE(store_->push(s1_, "l", Json::parse(R"({"name":"expired"})"), -1s).ok());
    }
    // The names of the matching list items, in order.
    std::string names(const ValueFilter& f) {
        auto r = store_->list_filter(s1_, "l", f);
        // An error becomes text, so a test can compare a failure and a list of names in the same
        // way.
        if (!r.ok()) return "error: " + r.error();
        std::string out;
        // A value without a name shows as a dash, which tells it apart from no match at all, the
        // empty string.
        for (const auto& v : r.value()) out += (out.empty() ? "" : ",") + v.value("name", std::string("-"));
        return out;
    }
    static ValueFilter where(std::string path, FilterOp op, Json value) {
        ValueFilter f;
        f.path = std::move(path);
        f.op = op;
        f.value = std::move(value);
        return f;
    }
};

// A numeric comparison converts the stored field: the string "7" counts as 7, so Gt 6 finds beta.
// A null or absent qty matches none of the comparisons.
TEST_F(StateFilters, ComparisonsOnAFieldOfTheValue) {
    // Ne needs the field to be present: the item without a name is left out for name, and a path
    // that no item has matches nothing. Exists ignores the filter's value.
    struct Case {
        // A percent sign in the searched text works as a wildcard, so "50%" finds both "50 units"
        // and "5000". Prefix ignores case: "A" finds Alpha and abc.
        ValueFilter filter;
        const char* names;
    } cases[] = {
        {ValueFilter{}, "Alpha,abc,beta,-,omega"},
        {where("name", FilterOp::Eq, "beta"), "beta"},
        {where("qty", FilterOp::Eq, 5), "Alpha"},
        {where("name", FilterOp::Ne, "beta"), "Alpha,abc,omega"},
        {where("note", FilterOp::Contains, "50%"), "Alpha,beta"},
        {where("name", FilterOp::Prefix, "ab"), "abc"},
        {where("name", FilterOp::Prefix, "A"), "Alpha,abc"},
        {where("qty", FilterOp::Gt, 6), "abc,beta"},
        {where("qty", FilterOp::Gte, 5), "Alpha,abc,beta"},
        {where("qty", FilterOp::Lt, 7.5), "Alpha,beta"},
        {where("qty", FilterOp::Lte, 5u), "Alpha"},
        {where("note", FilterOp::Exists, "ignored"), "Alpha,beta"},
        {where("nested.x[0].y", FilterOp::Eq, "deep"), "omega"},
        {where("it's", FilterOp::Exists, nullptr), "-"},
        {where("missing", FilterOp::Ne, "x"), ""},
    };
    // All rows share this assertion, so the message names the path and the operator to tell which
    // row failed. A filter without a path prints (none).
    for (const auto& c : cases)
        EXPECT_EQ(names(c.filter), c.names) << (c.filter.path ? *c.filter.path : "(none)") << " "
                                            << filter_op_name(c.filter.op);
}

TEST_F(StateFilters, LimitAndOffsetAndNumericValuesThatAreNotNumbers) {
    ValueFilter f;
    // Zero is a real limit and gives nothing, while the negative limit and offset below act as if
    // they were not set.
    f.limit = 0;
    EXPECT_EQ(names(f), "");
    f.limit = -5;
    f.offset = -3;
    EXPECT_EQ(names(f), "Alpha,abc,beta,-,omega");
    // The offset is applied before the limit: Alpha is skipped, then two items are taken.
    f.limit = 2;
    f.offset = 1;
    EXPECT_EQ(names(f), "abc,beta");

    // Here the filter's own value is a string, which is refused even though it reads as a number.
    // Only stored fields are converted.
    EXPECT_EQ(names(where("qty", FilterOp::Gt, "10")), "error: numeric filter needs a number value, got: \"10\"");
    // The filter is valid, but a name such as Alpha cannot be converted to a number, so the whole
    // read fails. Only the start of the message is compared, since the rest is the database's
    // wording.
    EXPECT_EQ(names(where("name", FilterOp::Gt, 1)).rfind("error: Conversion Error", 0), 0u);
}

TEST_F(StateFilters, SetFilterOrdersByMemberHash) {
    auto r = ok_value(store_->set_filter(s1_, "s", ValueFilter{}));
    ASSERT_EQ(r.size(), 5u);
    // Comparing each neighbour pair proves the whole order, and the strict comparison also rules
    // out equal hashes.
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_LT(StateStore::member_hash(r[i - 1]), StateStore::member_hash(r[i]));
}

TEST(StateItemCap, KeepsOnlyTheNewestItemsAndMembersWhenSet) {
    testkit::TempDir dir;
    // The second argument caps this store at two items per list or set. The other store uses its
    // own file, because opens of one file share a store.
    auto capped = ok_value(StateStore::open(dir.file("capped.db"), 2));
    auto plain = ok_value(StateStore::open(dir.file("plain.db")));
    const auto scope = testkit::session_scope("s");
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(capped->push(scope, "l", i, std::nullopt).ok());
        ASSERT_TRUE(capped->sadd(scope, "s", i, std::nullopt).ok());
        ASSERT_TRUE(plain->push(scope, "l", i, std::nullopt).ok());
    }
    // Of the pushed 1 to 4 only the two newest remain, and the set drops its oldest members in the
    // same way.
    EXPECT_EQ(values_text(capped->range(scope, "l", 0, 100)), "[3,4]");
    EXPECT_EQ(values_text(capped->smembers(scope, "s")), "[3,4]");
    EXPECT_EQ(ok_value(capped->push(scope, "l", 5, std::nullopt)), 5);  // numbering goes on
    EXPECT_EQ(ok_value(plain->list_len(scope, "l")), 4u);
}

}  // namespace

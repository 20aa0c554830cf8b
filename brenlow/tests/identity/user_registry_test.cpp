// The user registry on DuckDB: resolving, merging, unlinking and listing.
#include <gtest/gtest.h>

#include "brenlow/identity/user_registry.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::identity {
namespace {

using corvane::Origin;

// Runs the user registry against a database file in a temporary directory of its own for each
// test. The helpers resolve(), merge() and unlink() unwrap the registry's results, and listing()
// turns its rows into short strings, so that a test can state the whole table in one comparison.
// Tests build up identities with resolve(), regroup them with merge() or unlink(), then look at
// the returned row counts and the listing. The last test leaves the fixture aside and goes through
// the kernel and resolve_user().
class UserRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing here creates "sub", so opening the registry has to make the missing parent
        // directory as well.
        auto opened = identity::open_user_registry((dir_.path() / "sub" / "users.db").string());
        ASSERT_TRUE(opened.ok()) << opened.error();
        reg_ = *opened;
    }

    // A failure is recorded and gives an empty string, so the test runs on. Cases that expect an
    // error call reg_ directly, since this helper would fail them.
    std::string resolve(Origin o, const std::string& id) {
        auto r = reg_->resolve(o, id);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::string();
    }

    // Returns how many rows changed their canonical id. A 0 stands for nothing to change and for
    // an error, but the error also fails the test.
    std::uint64_t merge(const std::string& s, const std::string& m) {
        auto r = reg_->merge_users(s, m);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : 0;
    }

    std::uint64_t unlink(const std::string& id) {
        auto r = reg_->unlink_user(id);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : 0;
    }

    // "origin:external->canonical" per row, in listing order.
    std::vector<std::string> listing() {
        auto rows = reg_->list_identities();
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        if (rows.ok())
            for (const auto& r : *rows)
                out.push_back(std::string(corvane::origin_text(r.origin)) + ":" + r.external_id + "->" + r.canonical_id);
        return out;
    }

    corvane::testkit::TempDir dir_;
    std::shared_ptr<identity::UserRegistryDb> reg_;
};

TEST_F(UserRegistryTest, ResolveCreatesOnceAndKeepsIdsAsPassed) {
    EXPECT_EQ(resolve(Origin::Telegram, "tg:1"), "tg:1");
    EXPECT_EQ(resolve(Origin::Telegram, "tg:1"), "tg:1");
    EXPECT_EQ(resolve(Origin::Web, " spaced "), " spaced ");
    auto blank = reg_->resolve(Origin::Web, "   ");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "external_id must not be empty");
    // Rows sort by canonical id before origin: " spaced " begins with a blank, which sorts before
    // the "t" of "tg:1", so web comes ahead of telegram.
    EXPECT_EQ(listing(), (std::vector<std::string>{"web: spaced -> spaced ", "telegram:tg:1->tg:1"}));

    auto rows = reg_->list_identities();
    ASSERT_TRUE(rows.ok());
    ASSERT_TRUE((*rows)[1].created_at.has_value());
    EXPECT_TRUE((*rows)[1].created_at->ends_with("+00:00")) << *(*rows)[1].created_at;
}

TEST_F(UserRegistryTest, SameIdUnderTwoOriginsIsOneGroup) {
    resolve(Origin::Email, "x@y");
    resolve(Origin::Web, "x@y");
    EXPECT_EQ(listing(), (std::vector<std::string>{"email:x@y->x@y", "web:x@y->x@y"}));
}

TEST_F(UserRegistryTest, MergeScenarios) {
    resolve(Origin::Web, "A");
    resolve(Origin::Telegram, "B");
    resolve(Origin::Vk, "C");
    EXPECT_EQ(merge("A", "B"), 1u);
    // B already belongs to A, so repeating the merge changes no row.
    EXPECT_EQ(merge("A", "B"), 0u);
    EXPECT_EQ(merge("C", "B"), 2u);  // B's whole group (A and B) joins C
    EXPECT_EQ(listing(), (std::vector<std::string>{"telegram:B->C", "vk:C->C", "web:A->C"}));
    EXPECT_EQ(merge("C", "nobody"), 0u);
    // A survivor that is no external id gives its own id to the merged group.
    EXPECT_EQ(merge("Z", "C"), 3u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"telegram:B->Z", "vk:C->Z", "web:A->Z"}));
}

TEST_F(UserRegistryTest, UnlinkScenarios) {
    resolve(Origin::Web, "A");
    resolve(Origin::Telegram, "B");
    merge("A", "B");
    // Naming one member splits the whole group. Both rows had canonical id A, and both are
    // counted, although A's own row ends with the value it had before.
    EXPECT_EQ(unlink("B"), 2u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"web:A->A", "telegram:B->B"}));
    EXPECT_EQ(unlink("nobody"), 0u);
    merge("G", "A");  // canonical G, no row has G as its external id
    // The group is found by its canonical id alone. It holds just A's row, because B went back to
    // itself in the unlink above.
    EXPECT_EQ(unlink("G"), 1u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"web:A->A", "telegram:B->B"}));
}

// What was resolved once is known without the store, and a merge or an
// unlink is seen at once by the next resolve.
TEST_F(UserRegistryTest, KnownIdentitiesFollowMergesAndUnlinks) {
    EXPECT_EQ(reg_->known(Origin::Web, "A"), std::nullopt);
    resolve(Origin::Web, "A");
    resolve(Origin::Telegram, "B");
    EXPECT_EQ(reg_->known(Origin::Web, "A"), "A");
    EXPECT_EQ(reg_->known(Origin::Telegram, "A"), std::nullopt);  // another origin is another identity
    merge("B", "A");
    // The merge drops the remembered answer instead of rewriting it; the resolve on the next line
    // fetches "B" and makes it known again.
    EXPECT_EQ(reg_->known(Origin::Web, "A"), std::nullopt);
    EXPECT_EQ(resolve(Origin::Web, "A"), "B");
    EXPECT_EQ(reg_->known(Origin::Web, "A"), "B");
    unlink("B");
    EXPECT_EQ(resolve(Origin::Web, "A"), "A");
    EXPECT_EQ(resolve(Origin::Telegram, "B"), "B");
}

TEST_F(UserRegistryTest, ListingOrderAndUnknownOrigins) {
    for (Origin o : {Origin::Web, Origin::Webhook, Origin::Vk, Origin::Unknown, Origin::Telegram, Origin::Email,
                     Origin::Cron})
        resolve(o, "id");
    {
        // A row with an origin that the Origin type has no value for can't be made through
        // resolve(), so it is inserted with plain SQL. The block ends the lock before listing()
        // reads the table.
        auto conn = corvane::duckdb::open_store_connection((dir_.path() / "sub" / "users.db").string());
        ASSERT_TRUE(conn.ok());
        auto g = (*conn)->lock();
        ASSERT_TRUE(g->execute_batch("INSERT INTO user_identities VALUES ('pigeon','p','id','t','t')").ok());
    }
    // The order follows the stored origin text, not the printed one: "pigeon" is shown as
    // "unknown" but stands between "email" and "telegram".
    EXPECT_EQ(listing(), (std::vector<std::string>{"cron:id->id", "email:id->id", "unknown:p->id", "telegram:id->id",
                                                   "unknown:id->id", "vk:id->id", "web:id->id", "webhook:id->id"}));
    // The expected prefix is 34 characters long and stops just before the creation time, which
    // differs from run to run.
    EXPECT_EQ(corvane::to_json_text(corvane::to_json((*reg_->list_identities())[0])).substr(0, 34),
              R"({"canonical_id":"id","created_at":)");
}

TEST_F(UserRegistryTest, IdentityExistsByExternalOrCanonicalId) {
    resolve(Origin::Web, "A");
    // After this merge G exists only as a canonical id, while A is still an external one, so the
    // checks below cover both ways of matching.
    merge("G", "A");
    EXPECT_TRUE(*reg_->identity_exists("A"));
    EXPECT_TRUE(*reg_->identity_exists("G"));
    EXPECT_FALSE(*reg_->identity_exists("H"));
}

TEST(ResolveUser, WithoutAndWithRegistry) {
    corvane::testkit::TempDir dir;
    corvane::Kernel kernel;
    // The kernel has no registry yet: a missing or empty id gives no user, and other text is
    // passed through as it is.
    EXPECT_EQ(identity::resolve_user(kernel.user_registry(), Origin::Web, std::nullopt), std::nullopt);
    EXPECT_EQ(identity::resolve_user(kernel.user_registry(), Origin::Web, ""), std::nullopt);
    EXPECT_EQ(identity::resolve_user(kernel.user_registry(), Origin::Web, "raw"), "raw");

    auto reg = identity::open_user_registry((dir.path() / "users.db").string());
    ASSERT_TRUE(reg.ok());
    kernel.set_user_registry(*reg);
    (*reg)->resolve(Origin::Web, "A");
    (*reg)->resolve(Origin::Telegram, "B");
    (*reg)->merge_users("A", "B");
    EXPECT_EQ(identity::resolve_user(kernel.user_registry(), Origin::Telegram, "B"), "A");

    // The capture has to be in place before the call whose log entry it counts. The registry
    // refuses a blank id, and resolve_user() then falls back to the raw text and logs that once.
    corvane::log::ScopedCapture capture;
    EXPECT_EQ(identity::resolve_user(kernel.user_registry(), Origin::Vk, "  "), "  ");
    ASSERT_EQ(capture->count("user resolve failed — using raw external id"), 1u);
    EXPECT_EQ(capture->find("user resolve failed — using raw external id")[0].field("origin"), "vk");
}

}  // namespace
}  // namespace brenlow::identity

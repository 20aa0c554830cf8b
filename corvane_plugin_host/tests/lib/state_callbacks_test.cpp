// The state callbacks against a real state store, and scope resolution.
#include <gtest/gtest.h>


#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"
#include "corvane_plugin_host/lib/resolve_scope.hpp"
#include "support/plugins.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::plugin_host;
using test_plugins::text;
using test_plugins::text_of;

namespace {

// Drives the host table's state functions against a real store: each fixture opens a database in
// its own temporary directory, builds a call context around it and calls through a CallTable as a
// plug-in would. Results are checked through the same table or by reading the store directly, so a
// callback that reports success without writing is caught. The ResolveScope test uses no store and
// checks how a scope name and the context's ids become a key. dir is declared before store, so the
// fixture lets go of the store before the directory goes away.
struct StateCallbacks : ::testing::Test {
    corvane::testkit::TempDir dir;
    std::shared_ptr<StateStore> store = StateStore::open(dir.file("state.db")).value();
    test_plugins::HostTable host;

    // The padded default user id has to end up under "42", which the direct store reads below
    // confirm. Passing std::nullopt drops an id, so context(std::nullopt) has no session but keeps
    // its user and agent.
    PluginCallContext context(std::optional<std::string> session = "s1", std::optional<std::string> user = " 42 ") {
        PluginCallContext ctx;
        ctx.session_id = std::move(session);
        ctx.user_id = std::move(user);
        ctx.agent = "helper";
        ctx.state = store;
        return ctx;
    }
};

}  // namespace

TEST(ResolveScope, NamesAndMissingIds) {
    PluginCallContext ctx;
    ctx.user_id = " 42 ";
    // An agent made of blanks is present but trims to nothing, so it gives the empty-id error and
    // not the missing-id error of an unset agent.
    ctx.agent = "   ";
    EXPECT_EQ(resolve_scope(ctx, "user")->key(), "user:42");
    EXPECT_EQ(resolve_scope(ctx, "session").error(), "no session id in this call context");
    EXPECT_EQ(resolve_scope(ctx, "agent").error(), "scope id must not be empty");
    // Scope names are matched exactly, unlike ids: neither case nor a trailing space is forgiven,
    // and the message repeats the name unchanged.
    EXPECT_EQ(resolve_scope(ctx, "User").error(), "unknown scope: User");
    EXPECT_EQ(resolve_scope(ctx, "user ").error(), "unknown scope: user ");
    EXPECT_EQ(resolve_scope(ctx, "").error(), "unknown scope: ");
    PluginCallContext none;
    EXPECT_EQ(resolve_scope(none, "user").error(), "no user id in this call context");
    EXPECT_EQ(resolve_scope(none, "agent").error(), "no agent template in this call context");
}

TEST_F(StateCallbacks, SetGetDeleteAndTheTrimmedUserScope) {
    CallTable table(host.library, context());
    const HostApi* h = table.host();
    // The non-null start value proves that state_get itself writes null for an absent key while
    // still returning 0.
    const JsonValue* value = reinterpret_cast<const JsonValue*>(1);
    EXPECT_EQ(h->state_get(h, text("user"), text("k"), &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(h->state_set(h, text("user"), text("k"), text("{\"a\":1}")), 0);
    EXPECT_EQ(h->state_get(h, text("user"), text("k"), &value), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(h->json_type(h, value), CV_JSON_OBJECT);
    EXPECT_EQ(h->json_int(h, h->json_member(h, value, text("a"))), 1);
    EXPECT_EQ(store->get(StateScope{StateScope::Kind::User, "42"}, "k").value(), Json::parse("{\"a\":1}"));

    // Unterminated JSON is refused with status 1, and the value stored earlier must survive.
    EXPECT_EQ(h->state_set(h, text("user"), text("k"), text("[1, 2")), 1);
    EXPECT_EQ(store->get(StateScope{StateScope::Kind::User, "42"}, "k").value(), Json::parse("{\"a\":1}"));
    EXPECT_EQ(h->state_set(h, text("user"), text("n"), text("42")), 0);
    EXPECT_EQ(store->get(StateScope{StateScope::Kind::User, "42"}, "n").value(), Json(42));

    // Starting from 7 shows that both the 1 and the later 0 were written by the callback.
    std::uint8_t existed = 7;
    EXPECT_EQ(h->state_delete(h, text("user"), text("k"), &existed), 0);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(h->state_delete(h, text("user"), text("k"), &existed), 0);
    EXPECT_EQ(existed, 0);
}

TEST_F(StateCallbacks, ScopeFailuresAreStatusOne) {
    CallTable table(host.library, context(std::nullopt));
    const HostApi* h = table.host();
    const JsonValue* value = nullptr;
    EXPECT_EQ(h->state_set(h, text("session"), text("k"), text("1")), 1);
    EXPECT_EQ(h->state_set(h, text("User"), text("k"), text("1")), 1);
    EXPECT_EQ(h->state_set(h, text("user "), text("k"), text("1")), 1);
    EXPECT_EQ(h->state_set(h, text("user"), text("k"), text("1")), 0);
    EXPECT_EQ(h->state_set(h, text("agent"), text("k"), text("2")), 0);
    EXPECT_EQ(h->state_get(h, text("agent"), text("k"), &value), 0);
    EXPECT_EQ(h->json_int(h, value), 2);

    // With no store in the context the delete fails, yet it still resets the flag from 9 to 0.
    PluginCallContext no_store = context();
    no_store.state.reset();
    CallTable bare(host.library, std::move(no_store));
    std::uint8_t existed = 9;
    EXPECT_EQ(bare.host()->state_delete(bare.host(), text("user"), text("k"), &existed), 1);
    EXPECT_EQ(existed, 0);
}

TEST_F(StateCallbacks, KeysAreTheFirstThousandInOrder) {
    // 1500 scalars k0000 .. k1499, written directly: the store's own writes are covered by its tests.
    {
        // conn lives only in this inner block, so its hold on the connection ends before
        // state_keys reads the store.
        auto conn = store->connection()->lock();
        ASSERT_TRUE(conn->execute_batch(
                            "INSERT INTO state_keys SELECT 'session:s1', printf('k%04d', range), 'scalar', now(), "
                            "now() FROM range(1500); INSERT INTO state_scalars SELECT 'session:s1', printf('k%04d', "
                            "range), range::VARCHAR, now(), now(), NULL FROM range(1500)")
                        .ok());
    }
    CallTable table(host.library, context());
    const HostApi* h = table.host();
    const JsonValue* keys = nullptr;
    ASSERT_EQ(h->state_keys(h, text("session"), &keys), 0);
    ASSERT_EQ(h->json_len(h, keys), 1000u);
    // Padding to four digits makes text order equal numeric order, so index 999 must be k0999 and
    // the 500 keys from k1000 on are cut.
    EXPECT_EQ(text_of(h->json_str(h, h->json_at(h, keys, 0))), "k0000");
    EXPECT_EQ(text_of(h->json_str(h, h->json_at(h, keys, 999))), "k0999");
}

// The interface layout (the header's static assertions hold in C++ as in C)
// and what a plug-in sees of the tables it receives.
#include <gtest/gtest.h>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/abi/cv_plugin.h"
#include "corvane_plugin_host/registry/plugin_hook.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "support/plugins.hpp"

using namespace corvane::plugin_host;

TEST(PluginAbi, StaticTableHasVersionOneAndNoContext) {
    HostApi table = make_static_table();
    EXPECT_EQ(table.abi_version, 1u);
    EXPECT_EQ(table.context, nullptr);
    // Both allocation pairs are the same functions.
    EXPECT_EQ(table.alloc, table.alloc_buffer);
    EXPECT_EQ(table.free, table.free_buffer);
    // Reads the table as a plain array of pointers, so that a callback left unset is found without
    // naming each one.
    const void* const* slots = reinterpret_cast<const void* const*>(&table);
    for (int slot = 1; slot < 32; ++slot) {
        // The context is null in this table, as checked above, so its slot is the one left out.
        if (slot == 14) continue;
        EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
    }
}

TEST(PluginAbi, PluginReadsVersionOneAndNullContextInInitAndAContextInACall) {
    auto plugin = test_plugins::loaded(test_plugins::kFull);
    ASSERT_TRUE(plugin);
    // The test plug-in recorded these values during its init and reports them through extra
    // exports.
    EXPECT_EQ(test_plugins::export_of<uint32_t()>(test_plugins::kFull, "cv_test_init_abi_version")(), 1u);
    EXPECT_EQ(test_plugins::export_of<int()>(test_plugins::kFull, "cv_test_init_context_null")(), 1);
    EXPECT_EQ(test_plugins::export_of<int()>(test_plugins::kFull, "cv_test_alloc_zero_is_one")(), 1);

    auto entry = PluginRegistry::instance().create_hook("full_hook", "h", corvane::Json::object());
    ASSERT_TRUE(entry.ok()) << entry.error();
    // The concrete type gives access to the synchronous call, which runs on this thread without
    // the script pool.
    auto* hook = dynamic_cast<PluginHook*>(entry->hook.get());
    ASSERT_NE(hook, nullptr);
    corvane::Message message = corvane::Message::user("hello");
    hook->call_before_user_message(corvane::HookContext{}, message);
    // The call went through a CallTable, so the plug-in should now have seen a context, unlike
    // during init.
    EXPECT_EQ(test_plugins::export_of<int()>(test_plugins::kFull, "cv_test_hook_context_set")(), 1);
}

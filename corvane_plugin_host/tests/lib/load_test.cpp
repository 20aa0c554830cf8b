// Loading plug-ins: the cache, the failures and what they leave behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "support/plugins.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::plugin_host;
namespace fs = std::filesystem;

// The cache goes by the file itself and not by the spelling of its path, so the symbolic link must
// lead to the same object. Comparing pointers shows that no second plug-in was created.
TEST(PluginLoad, SameFileTwiceAlsoThroughALinkInitialisesOnce) {
    auto first = test_plugins::loaded(test_plugins::kFull);
    ASSERT_TRUE(first);
    corvane::testkit::TempDir dir;
    fs::path link = dir.path() / "linked.so";
    fs::create_symlink(test_plugins::kFull, link);
    auto again = load_plugin(test_plugins::kFull);
    auto through_link = load_plugin(link.string());
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(through_link.ok());
    EXPECT_EQ(again->get(), first.get());
    EXPECT_EQ(through_link->get(), first.get());
}

TEST(PluginLoad, ToolsInRegistrationOrderAndANullNameIsEmpty) {
    auto plugin = test_plugins::loaded(test_plugins::kFull);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->tools.size(), 2u);
    EXPECT_EQ(plugin->tools[0].name, "full_tool");
    EXPECT_EQ(test_plugins::text_of(plugin->tools[0].descriptor.parameters), "{\"type\":\"object\"}");
    // A tool registered with a null name is kept, with empty text as its name, and still takes its
    // place in the order.
    EXPECT_EQ(plugin->tools[1].name, "");
    EXPECT_EQ(plugin->host_api().abi_version, 1u);
    // The table a plug-in keeps from init has no context; contexts come with the table of a single
    // call.
    EXPECT_EQ(plugin->host_api().context, nullptr);
}

TEST(PluginLoad, MissingFileFailsAndLoadsOnceItAppears) {
    corvane::testkit::TempDir dir;
    const std::string path = dir.file("later.so");
    auto missing = load_plugin(path);
    ASSERT_FALSE(missing.ok());
    // Only the prefix is compared, because the rest is the system loader's own text.
    EXPECT_TRUE(missing.error().starts_with("dlopen failed")) << missing.error();
    fs::copy_file(test_plugins::kMinimal, path);
    // The same path is tried again on purpose: a cached failure would make this second load fail
    // as well.
    auto present = load_plugin(path);
    EXPECT_TRUE(present.ok()) << (present.ok() ? "" : present.error());
}

TEST(PluginLoad, LibraryWithoutTheExportFailsAndIsUnloaded) {
    auto result = load_plugin(test_plugins::kNoExport);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("dlsym failed: ")) << result.error();
    // The library did open before the missing symbol was noticed, so rejecting it has to close it
    // again.
    EXPECT_FALSE(test_plugins::is_loaded(test_plugins::kNoExport));
}

TEST(PluginLoad, InitResultsOtherThanOneAreRejectedWithTheirKinds) {
    struct Case {
        std::string path;
        std::string kind;
        std::string error;
    };
    // The init result is reported as an unsigned 32-bit number, so -1 appears as 2^32 - 1 =
    // 4294967295.
    const Case cases[] = {
        {test_plugins::kInit0, "init_kind_0", "ABI mismatch: plugin 0, host 1"},
        {test_plugins::kInit2, "init_kind_2", "ABI mismatch: plugin 2, host 1"},
        {test_plugins::kInitMinus1, "init_kind_minus1", "ABI mismatch: plugin 4294967295, host 1"},
    };
    for (const auto& c : cases) {
        auto result = load_plugin(c.path);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error(), c.error);
        // A rejected plug-in must leave no kind behind in the registry, whatever it registered
        // during its init.
        EXPECT_FALSE(PluginRegistry::instance().hook_kind(c.kind)) << c.kind;
        EXPECT_FALSE(test_plugins::is_loaded(c.path)) << c.path;
        // Nothing was cached: a second attempt runs the plug-in again and fails the same way.
        auto again = load_plugin(c.path);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), c.error);
    }
}

TEST(PluginLoad, FaultsDuringInitRejectThePlugin) {
    struct Case {
        std::string path;
        std::string kind;
    };
    // An exception of the plug-in's own, and a host failure (alloc beyond the
    // signed 64-bit range) unwinding through C frames.
    const Case cases[] = {{test_plugins::kThrowingInit, "throwing_init_kind"}, {test_plugins::kHugeAlloc, "huge_alloc_kind"}};
    for (const auto& c : cases) {
        auto result = load_plugin(c.path);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error(), "plugin panicked during cv_plugin_init");
        EXPECT_FALSE(PluginRegistry::instance().hook_kind(c.kind)) << c.kind;
    }
}

// Both plug-ins make their create function fail with a code of their own, 11 or 12, so the error
// text tells which one served the request. The first create must run before the second plug-in is
// loaded, since publishing replaces the entry for the shared name.
TEST(PluginLoad, TheLaterOfTwoPluginsServesASharedHookKind) {
    ASSERT_TRUE(test_plugins::loaded(test_plugins::kSharedA));
    auto first = PluginRegistry::instance().create_hook("shared_kind", "x", Json::object());
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "hook create failed (11)");
    ASSERT_TRUE(test_plugins::loaded(test_plugins::kSharedB));
    auto second = PluginRegistry::instance().create_hook("shared_kind", "x", Json::object());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "hook create failed (12)");
}

TEST(PluginLoad, DatabaseOpenedInsideInitUsesTheDataDirectory) {
    corvane::testkit::TempDir dir;
    const std::string previous = PluginRegistry::instance().data_dir();
    // The folder has to be set before loading, because the plug-in opens its database inside init.
    PluginRegistry::instance().set_data_dir((dir.path() / "data" / "plugins").string());
    auto plugin = load_plugin(test_plugins::kDbInit);
    // The old folder is restored before the first assertion, as a failing ASSERT returns at once
    // and would leave the registry on a temporary path.
    PluginRegistry::instance().set_data_dir(previous);
    ASSERT_TRUE(plugin.ok()) << (plugin.ok() ? "" : plugin.error());
    EXPECT_EQ(test_plugins::export_of<int32_t()>(test_plugins::kDbInit, "cv_test_db_open_status")(), 0);
    EXPECT_EQ(test_plugins::export_of<int32_t()>(test_plugins::kDbInit, "cv_test_db_execute_status")(), 0);
    // A query needs a call context: through the static table it fails and writes NULL.
    EXPECT_EQ(test_plugins::export_of<int32_t()>(test_plugins::kDbInit, "cv_test_db_query_status")(), 1);
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "plugins" / "init_db.db"));
}

TEST(PluginTake, BuffersBecomeTextOrJsonAndAreFreed) {
    test_plugins::HostTable host;
    const HostApi* h = host.static_table();
    auto make = [&](std::string_view bytes) {
        // The buffers come from the host's own allocator, because the take functions free them; a
        // buffer from elsewhere would not match.
        AbiBuf buf{static_cast<std::uint8_t*>(h->alloc(h, bytes.size())), bytes.size()};
        // An empty buffer holds the address 1 that a zero-byte allocation returns, so nothing may
        // be copied into it.
        if (!bytes.empty()) std::memcpy(buf.ptr, bytes.data(), bytes.size());
        return buf;
    };
    EXPECT_EQ(take_plugin_string(make("plain")), "plain");
    // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(take_plugin_string(make("a\xff")), "a\xEF\xBF\xBD");
    // With a null pointer the length of 5 is ignored.
    EXPECT_EQ(take_plugin_string(AbiBuf{nullptr, 5}), "");
    EXPECT_EQ(take_plugin_json(make("{\"a\": [1]}")), Json::parse("{\"a\": [1]}"));
    // Broken JSON and an absent buffer both give no value, so a caller cannot tell them apart.
    EXPECT_FALSE(take_plugin_json(make("{broken")));
    EXPECT_FALSE(take_plugin_json(AbiBuf{nullptr, 0}));
}

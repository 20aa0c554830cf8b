// dll_hook files: the file read, the plug-in loaded, the hook created.
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/dll_hook_loader.hpp"
#include "corvane_plugin_host/registry/plugin_hook.hpp"
#include "support/plugins.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::plugin_host;

TEST(DllHookLoader, RegistersAPluginHookFromAFileBesideTheLibrary) {
    corvane::testkit::TempDir dir;
    // A link beside the hook folder: the same library, found relative to the hook file's folder.
    std::filesystem::create_symlink(test_plugins::kFull, dir.path() / "libs_full.so");
    auto file = dir.write("hooks/plug.yaml",
                          "kind: dll_hook\nname: plug\nhook: full_hook\npath: ../libs_full.so\nconfig:\n  a: [1, 2]\n");
    auto loaded = dll_hook_loader()->load(file.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    const NamedHook& hook = **loaded;
    EXPECT_EQ(hook.name, "plug");
    EXPECT_EQ(hook.config, Json::parse(R"({"a": [1, 2]})"));
    auto* plugin_hook = dynamic_cast<PluginHook*>(hook.hook.get());
    ASSERT_NE(plugin_hook, nullptr);
    EXPECT_EQ(plugin_hook->kind(), "full_hook");
    EXPECT_EQ(dll_hook_loader()->kind(), "dll_hook");
}

TEST(DllHookLoader, ErrorsNameTheHook) {
    corvane::testkit::TempDir dir;
    ASSERT_TRUE(test_plugins::loaded(test_plugins::kFull));
    struct Case {
        std::string yaml;
        std::string error;
    };
    const std::string lib = test_plugins::kFull;
    const Case cases[] = {
        {"kind: dll_hook\nname: h\nhook: missing_kind\npath: " + lib + "\n",
         "dll_hook 'h': no hook kind 'missing_kind' registered"},
        {"kind: dll_hook\nname: h\nhook: full_hook\npath: " + lib + "\nconfig: {fail: 7}\n",
         "dll_hook 'h': hook create failed (7)"},
        {"kind: dll_hook\nhook: full_hook\npath: " + dir.file("absent.so") + "\n", "dll_hook 'dll_hook': dlopen failed"},
        {"kind: dll_hook\nname: h\npath: x.so\n", "dll_hook 'h': 'hook' (kind name) is required"},
    };
    for (const auto& c : cases) {
        auto file = dir.write("hook.yaml", c.yaml);
        auto loaded = dll_hook_loader()->load(file.string());
        ASSERT_FALSE(loaded.ok()) << c.yaml;
        EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    }
    auto other = dir.write("other.yaml", "kind: inject\n");
    auto declined = dll_hook_loader()->load(other.string());
    ASSERT_TRUE(declined.ok());
    EXPECT_FALSE(declined->has_value());
}

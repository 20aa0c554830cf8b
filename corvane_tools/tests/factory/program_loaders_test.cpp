// The loaders a program starts with: its own tool factories, then those it
// was given; the hook loaders it was given, or the built-in ones.
#include <gtest/gtest.h>

#include <memory>

#include "corvane_tools/factory/program_loaders.hpp"

namespace {

// Its create() declines whatever it is given, since the test looks only at kind() and at the place
// in the list.
class ExtraFactory final : public corvane::ToolFactory {
public:
    std::string_view kind() const override { return "extra_kind"; }
    corvane::LoaderOutcome<corvane::LoadedTool> create(const std::string&) const override {
        return std::optional<corvane::LoadedTool>();
    }
};

// The counterpart for hooks: load() returns an empty optional, and the test tells this loader from
// the built-in ones by its kind.
class ExtraHookLoader final : public corvane::HookLoader {
public:
    std::string_view kind() const override { return "extra_hook"; }
    corvane::LoaderOutcome<corvane::NamedHook> load(const std::string&) const override {
        return std::optional<corvane::NamedHook>();
    }
};

}  // namespace

TEST(ProgramLoaders, ExtensionFactoriesComeAfterTheProgramsOwn) {
    EXPECT_EQ(corvane::tools::program_loaders({})->tool_factories.size(), 23u);
    auto extra = std::make_shared<corvane::ToolLoaders>();
    extra->tool_factories.push_back(std::make_shared<ExtraFactory>());
    auto loaders = corvane::tools::program_loaders({extra});
    // An ASSERT, because the index and the front() and back() calls below need a filled list.
    ASSERT_EQ(loaders->tool_factories.size(), 24u);
    EXPECT_EQ(loaders->tool_factories.front()->kind(), "pagedrift");
    // Index 19 is 1-based position 20, so the added factory has not shifted the program's own
    // ones.
    EXPECT_EQ(loaders->tool_factories[19]->kind(), "shell_tool");
    EXPECT_EQ(loaders->tool_factories.back()->kind(), "extra_kind");
}

TEST(ProgramLoaders, HookLoadersAreTheExtensionsOrTheBuiltInOnes) {
    auto builtin = corvane::tools::program_loaders({});
    ASSERT_EQ(builtin->hook_loaders.size(), 5u);
    EXPECT_EQ(builtin->hook_loaders.front()->kind(), "faq_cache");
    // Checked before the pointer is dereferenced on the following line.
    ASSERT_TRUE(builtin->dll_hook_loader);
    EXPECT_EQ(builtin->dll_hook_loader->kind(), "dll_hook");

    auto extra = std::make_shared<corvane::ToolLoaders>();
    extra->hook_loaders.push_back(std::make_shared<ExtraHookLoader>());
    auto given = corvane::tools::program_loaders({extra});
    // One given loader replaces the five built-in ones: the count is one, not six. Tool factories
    // behave differently, since given ones are appended to the program's own.
    ASSERT_EQ(given->hook_loaders.size(), 1u);
    EXPECT_EQ(given->hook_loaders.front()->kind(), "extra_hook");
    // The native-hook loader stays the built-in one when none was given.
    ASSERT_TRUE(given->dll_hook_loader);
    EXPECT_EQ(given->dll_hook_loader->kind(), "dll_hook");
}

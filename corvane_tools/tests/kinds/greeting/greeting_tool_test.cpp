// A kind whose folder is all there is of it: the tool file reader, the kinds
// list and the loader's factories find it through its registration, after
// the library's own kinds.
#include <gtest/gtest.h>

#include "corvane_tools/factory/program_loaders.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"
#include "kinds/greeting/greeting_tool_kind.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace corvane::tools {
namespace {

TEST(AddedToolKind, ComesAfterTheLibrarysKinds) {
    ASSERT_EQ(kToolKinds.size(), 24u);
    EXPECT_EQ(kToolKinds[0], "pagedrift");
    EXPECT_EQ(kToolKinds[22], "vk_tool");
    EXPECT_EQ(kToolKinds[23], "greeting_tool");
    // A second kind of the same name is refused; the first stays.
    static const ToolKind twin{.name = "greeting_tool", .rank = 1};
    EXPECT_FALSE(register_tool_kind(twin));
    EXPECT_EQ(find_tool_kind("greeting_tool"), &greeting_tool::kGreetingToolKind.kind());
}

TEST(AddedToolKind, ReadFromAToolFile) {
    auto file = read_tool_file("kind: greeting_tool\nname: greeter\ngreeting: Hi\nextra: 1\n", "g.yaml");
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(*file);
    EXPECT_EQ((*file)->kind(), "greeting_tool");
    EXPECT_EQ(tool_config_json((*file)->config),
              (Json{{"kind", "greeting_tool"}, {"name", "greeter"}, {"greeting", "Hi"}}));

    // The typed reader's failures, with the tool file rules.
    auto nameless = read_tool_file("kind: greeting_tool\n", "g.yaml");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().text(), "g.yaml: missing field `name`");
    auto repeated = read_tool_config("greeting_tool", "name: a\nname: b\n");
    ASSERT_TRUE(repeated);
    ASSERT_FALSE(*repeated);
    EXPECT_NE(repeated->error().text().find("duplicate field `name`"), std::string::npos) << repeated->error().text();
}

TEST(AddedToolKind, BuiltByTheLoadersFactory) {
    testkit::TempDir dir;
    const auto path = dir.write("greeter.yaml", "kind: greeting_tool\nname: greeter\ngreeting: Hi\n").string();
    const auto loaders = program_loaders({});
    ASSERT_EQ(loaders->tool_factories.size(), 24u);
    std::optional<LoadedTool> loaded;
    std::size_t position = 0;
    for (const auto& factory : loaders->tool_factories) {
        ++position;
        auto outcome = factory->create(path);
        ASSERT_TRUE(outcome) << factory->kind() << ": " << outcome.error();
        if (outcome->has_value()) {
            loaded = std::move(**outcome);
            break;
        }
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(position, 24u);
    EXPECT_EQ(loaded->definition.name, "greeter");
    const ToolResult result = testkit::run(loaded->handler->execute(Json{{"who", "Ada"}}));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.content, "Hi, Ada!");
}

}  // namespace
}  // namespace corvane::tools

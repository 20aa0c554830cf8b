// The entries of the configuration tree below its root, and the files that
// are read from the working directory whatever the root is.
#include <gtest/gtest.h>

#include "corvane/config/config_dir.hpp"

using namespace corvane::config;

namespace {

// One root with the path expected for each entry below it. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct DirCase {
    const char* name;
    const char* root;  // nullptr: the default root
    const char* agents;
    const char* routes;
    const char* server;
    const char* budgets;
    const char* workflows;
    const char* web;
};

class ConfigDirPaths : public ::testing::TestWithParam<DirCase> {};

TEST_P(ConfigDirPaths, JoinOneNameToTheRoot) {
    const auto& c = GetParam();
    // Without a root the struct's own default applies, which the first row expects to be "config".
    const ConfigDir dir = c.root ? ConfigDir{c.root} : ConfigDir{};
    // generic_string gives forward slashes on every platform, so one expected text serves them
    // all.
    EXPECT_EQ(dir.agents_dir().generic_string(), c.agents);
    EXPECT_EQ(dir.routes_dir().generic_string(), c.routes);
    EXPECT_EQ(dir.server_yaml().generic_string(), c.server);
    EXPECT_EQ(dir.budgets_yaml().generic_string(), c.budgets);
    EXPECT_EQ(dir.workflows_dir().generic_string(), c.workflows);
    EXPECT_EQ(dir.web_dir().generic_string(), c.web);
}

// "cfg" and "cfg/" must lead to the same paths: joining adds a separator only where none is
// present.
INSTANTIATE_TEST_SUITE_P(
    ServerConfig, ConfigDirPaths,
    ::testing::Values(DirCase{"default_root", nullptr, "config/agents", "config/routes", "config/server.yaml",
                              "config/budgets.yaml", "config/workflows", "config/web"},
                      DirCase{"other_root", "cfg", "cfg/agents", "cfg/routes", "cfg/server.yaml", "cfg/budgets.yaml",
                              "cfg/workflows", "cfg/web"},
                      DirCase{"trailing_separator", "cfg/", "cfg/agents", "cfg/routes", "cfg/server.yaml",
                              "cfg/budgets.yaml", "cfg/workflows", "cfg/web"},
                      DirCase{"absolute_checkout", "/home/op/.corvane/configs", "/home/op/.corvane/configs/agents",
                              "/home/op/.corvane/configs/routes", "/home/op/.corvane/configs/server.yaml",
                              "/home/op/.corvane/configs/budgets.yaml", "/home/op/.corvane/configs/workflows",
                              "/home/op/.corvane/configs/web"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigDirPaths, FixedFilesDoNotFollowTheRoot) {
    // Inside the tree only when the root is the default one.
    EXPECT_EQ((ConfigDir{}.root / "monitors.yaml").generic_string(), kMonitorsFile);
    const std::string_view fixed[] = {kPluginsFile, kChannelsFile, kMonitorsFile, kDemoFile};
    // These names carry the "config/" prefix themselves and must not be joined to a root, which
    // would double it.
    for (auto file : fixed) EXPECT_TRUE(file.starts_with("config/")) << file;
    // The cron file's constant is a bare name, and so it does move with the root.
    EXPECT_EQ((ConfigDir{"cfg"}.root / kCronFileName).generic_string(), "cfg/cron.yaml");
}

}  // namespace

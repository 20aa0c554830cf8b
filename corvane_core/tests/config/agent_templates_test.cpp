#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/config/cron_job.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

struct AgentsDir : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("corvane-agents-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(root); }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
};

}  // namespace

TEST_F(AgentsDir, LoadsEachFolderAndJoinsPaths) {
    write("support/agent.yaml", "name: support\ninstructions: Help.\ntool_files: [tools/search.yaml, /abs/t.yaml]\nhook_files: [h.yaml]\n");
    write("multi/agent.yml", "agents:\n  - {name: one, instructions: a}\n  - {name: two, instructions: b}\n  - {name: three, instructions: c}\n");
    write("both/agent.yaml", "not: [valid\n");
    write("both/agent.yml", "name: hidden\ninstructions: x\n");
    write("empty/agent.yaml", "agents: []\n");
    write("nofile/readme.txt", "x");
    write("stray.yaml", "name: stray\n");
    log::ScopedCapture logs;
    auto templates = config::load_agent_templates(root.string());
    std::vector<std::string> names;
    for (const auto& t : templates) names.push_back(t.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "support", "three", "two"}));
    auto support = std::find_if(templates.begin(), templates.end(), [](const auto& t) { return t.name == "support"; });
    ASSERT_NE(support, templates.end());
    EXPECT_EQ(support->tool_files,
              (std::vector<std::string>{(root / "support" / "tools/search.yaml").string(), "/abs/t.yaml"}));
    EXPECT_EQ(support->hook_files, std::vector<std::string>{(root / "support" / "h.yaml").string()});
    EXPECT_EQ(logs->count("No agent configs parsed from " + (root / "both/agent.yaml").string()), 1u);
    EXPECT_EQ(logs->count("No agent configs parsed from " + (root / "empty/agent.yaml").string()), 1u);
    EXPECT_EQ(logs->count("Loaded agent template: two from " + (root / "multi/agent.yml").string()), 1u);
}

TEST_F(AgentsDir, MissingFolderAndDefaults) {
    log::ScopedCapture logs;
    EXPECT_TRUE(config::load_agent_templates((root / "absent").string()).empty());
    auto rec = logs->records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(rec[0].message.starts_with("Cannot read config dir " + (root / "absent").string() + ": "));
    auto defaults = config::default_agent_templates();
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].name, "assistant");
    EXPECT_EQ(defaults[0].tools.size(), 2u);
}

TEST(CronJobSourceJson, Names) {
    EXPECT_EQ(config::serialize(config::CronJobSource::Config), Json("config"));
    EXPECT_EQ(config::serialize(config::CronJobSource::Dynamic), Json("dynamic"));
}

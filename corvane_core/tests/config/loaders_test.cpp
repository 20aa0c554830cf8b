// The whole-file loaders: what they give for each kind of file and what they log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/server_config/cron_file.hpp"

using namespace corvane;
using namespace corvane::config;

namespace {

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("corvane-config-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".yaml"))
                    .string();
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct CronFileCase {
    const char* name;
    const char* content;  // nullptr: no file
    int jobs;             // -1: nothing given
    bool warned;
};

class LoadCronFile : public ::testing::TestWithParam<CronFileCase> {};

TEST_P(LoadCronFile, JobsAndWarnings) {
    const auto& c = GetParam();
    log::ScopedCapture capture;
    std::optional<TempFile> file;
    std::string path = "/nonexistent/corvane/cron.yaml";
    if (c.content) {
        file.emplace(c.content);
        path = file->path();
    }
    auto jobs = load_cron_file(path);
    EXPECT_EQ(jobs ? static_cast<int>(jobs->size()) : -1, c.jobs);
    const auto records = capture->records();
    ASSERT_EQ(records.size(), c.warned ? 1u : 0u);
    if (c.warned) {
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].target, "corvane_core::config");
        EXPECT_TRUE(records[0].message.starts_with("Cannot parse " + path + ": ")) << records[0].message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Config, LoadCronFile,
    ::testing::Values(CronFileCase{"missing", nullptr, -1, false}, CronFileCase{"empty", "", 0, false},
                      CronFileCase{"other_keys", "description: none\n", 0, false},
                      CronFileCase{"two_jobs", "jobs:\n  - {name: a, prompt: p}\n  - {name: b, prompt: q}\n", 2, false},
                      CronFileCase{"second_document", "jobs: []\n---\njobs: []\n", -1, true},
                      CronFileCase{"bad_job", "jobs:\n  - {name: a}\n  - {name: b, prompt: q}\n", -1, true},
                      CronFileCase{"not_utf8", "jobs: [\xff]\n", -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadCronFile, WarningNamesTheKeyPathAndPosition) {
    log::ScopedCapture capture;
    TempFile file("jobs:\n  - name: a\n    overlap: Queue\n    prompt: p\n");
    EXPECT_FALSE(load_cron_file(file.path()));
    EXPECT_EQ(capture->records().at(0).message,
              "Cannot parse " + file.path() +
                  ": jobs[0].overlap: unknown variant `Queue`, expected one of `skip`, `queue`, `parallel` at line 3 "
                  "column 14");
}

TEST(LoadBudgetsFile, ReadsOrWarns) {
    log::ScopedCapture capture;
    EXPECT_FALSE(load_budgets_file("/nonexistent/corvane/budgets.yaml"));
    EXPECT_TRUE(capture->records().empty());

    TempFile good("budget_groups:\n  - name: team\n");
    auto file = load_budgets_file(good.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->budget_groups.at(0).name, "team");

    TempFile bad("agents:\n  - group: team\n");
    EXPECT_FALSE(load_budgets_file(bad.path()));
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].message,
              "Cannot parse " + bad.path() + ": agents[0]: missing field `template` at line 2 column 5");
}

struct AgentFileCase {
    const char* name;
    const char* text;
    std::vector<std::string> templates;
    const char* warning;  // nullptr: no record
};

class ParseAgentYaml : public ::testing::TestWithParam<AgentFileCase> {};

TEST_P(ParseAgentYaml, TemplatesAndWarning) {
    const auto& c = GetParam();
    log::ScopedCapture capture;
    std::vector<std::string> names;
    for (const auto& t : parse_agent_yaml(c.text)) names.push_back(t.name);
    EXPECT_EQ(names, c.templates);
    const auto records = capture->records();
    if (!c.warning) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "corvane_core::config");
    EXPECT_EQ(records[0].message, c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Config, ParseAgentYaml,
    ::testing::Values(
        AgentFileCase{"single", "name: a\ninstructions: x\n", {"a"}, nullptr},
        AgentFileCase{"single_with_agents_key", "name: a\ninstructions: x\nagents: [{name: b, instructions: y}]\n", {"a"},
                      nullptr},
        AgentFileCase{"list", "agents:\n  - {name: b, instructions: y}\n  - {name: c, instructions: z}\n"
                              "budget_groups: [{name: g}]\n",
                      {"b", "c"}, nullptr},
        AgentFileCase{"missing_instructions", "name: a\n", {}, nullptr},
        AgentFileCase{"wrong_kind_in_template", "name: a\ninstructions: x\ntools: fs_read\n", {}, nullptr},
        AgentFileCase{"empty", "", {}, nullptr},
        AgentFileCase{"top_level_list", "- a\n", {},
                      "Cannot parse YAML as AgentConfig or AgentsFile: invalid type: sequence, expected struct "
                      "AgentConfig at line 1 column 1 / invalid type: sequence, expected struct AgentsFile at line 1 "
                      "column 1"},
        AgentFileCase{"tilde", "~\n", {},
                      "Cannot parse YAML as AgentConfig or AgentsFile: invalid type: unit value, expected struct "
                      "AgentConfig at line 1 column 1 / invalid type: unit value, expected struct AgentsFile at line 1 "
                      "column 1"},
        AgentFileCase{"faulty_group", "agents: []\nbudget_groups:\n  - {max_bucket: 1}\n", {},
                      "Cannot parse YAML as AgentConfig or AgentsFile: missing field `name` at line 1 column 1 / "
                      "budget_groups[0]: missing field `name` at line 3 column 5"},
        // Both readers fail alike on bad YAML: the reason stands once.
        AgentFileCase{"bad_yaml", "name: a\ninstructions: [oops\n", {},
                      "Cannot parse YAML as AgentConfig or AgentsFile: did not find expected ',' or ']' at line 3 "
                      "column 1, while parsing a flow sequence at line 2 column 15"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyBudgetOverrides, FirstEntryPerTemplateWins) {
    log::ScopedCapture capture;
    std::vector<AgentConfig> templates(3);
    templates[0].name = "sales";
    templates[0].budget_group = "own";
    templates[1].name = "support";
    templates[1].budget = BudgetConfig{1, 2, std::nullopt};
    templates[2].name = "other";
    BudgetsFile file;
    file.agents = {AgentBudgetOverride{"sales", "team", std::nullopt},
                   AgentBudgetOverride{"sales", std::nullopt, BudgetConfig{9, 9, 9}},
                   AgentBudgetOverride{"support", std::nullopt, BudgetConfig{5, 50, 500}},
                   AgentBudgetOverride{"ghost", "team", std::nullopt}};
    apply_budget_overrides(templates, file);

    EXPECT_EQ(templates[0].budget_group, "team");
    EXPECT_FALSE(templates[0].budget);
    EXPECT_EQ(templates[1].budget, (BudgetConfig{5, 50, 500}));
    EXPECT_FALSE(templates[1].budget_group);
    EXPECT_FALSE(templates[2].budget_group);
    EXPECT_EQ(capture->count("Template 'sales' attached to budget group 'team' (budgets.yaml)"), 1u);
    EXPECT_EQ(capture->count("Template 'support' budget overridden (budgets.yaml)"), 1u);
    EXPECT_EQ(capture->records().size(), 2u);
}

}  // namespace

/*
 * Checks how agent folders on disk become templates, by writing YAML files under a temporary root
 * and pointing the loader or the per-file reader at it. The loader returns just the templates, so
 * its failures are checked through captured log lines; the reader returns an entry for each file,
 * holding either templates or a problem. A log capture has to be open before the call whose lines
 * it is to hold. Two smaller tests pin the JSON names of a cron job's source and the way a line
 * number is taken from an error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/server_config/cron_job.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder, named by process id and test name so that tests running side by
// side do not share files. The initialiser can ask for the current test because gtest constructs
// the fixture while that test is running.
struct AgentsDir : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("corvane-agents-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(root); }
    // Runs even when a failed ASSERT has ended the test body early, so the folder does not stay
    // behind.
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& rel, const std::string& text) {
        // An ofstream does not create folders, so the parents are made first; this also brings the
        // root back after a test has removed it.
        fs::create_directories((root / rel).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the loader opens it.
        std::ofstream(root / rel) << text;
    }
};

}  // namespace

TEST_F(AgentsDir, LoadsEachFolderAndJoinsPaths) {
    // One tool path is relative and one absolute: the first is joined to the agent's own folder,
    // the second is kept as written.
    write("support/agent.yaml", "name: support\ninstructions: Help.\ntool_files: [tools/search.yaml, /abs/t.yaml]\nhook_files: [h.yaml]\n");
    write("multi/agent.yml", "agents:\n  - {name: one, instructions: a}\n  - {name: two, instructions: b}\n  - {name: three, instructions: c}\n");
    // When a folder has both names, agent.yaml wins even if it is broken: the agent.yml beside it
    // is not tried as a fallback, so "hidden" must not turn up.
    write("both/agent.yaml", "not: [valid\n");
    write("both/agent.yml", "name: hidden\ninstructions: x\n");
    write("empty/agent.yaml", "agents: []\n");
    // A folder without an agent file and a YAML file lying directly in the root both give nothing.
    write("nofile/readme.txt", "x");
    write("stray.yaml", "name: stray\n");
    log::ScopedCapture logs;
    auto templates = config::load_agent_templates(root.string());
    std::vector<std::string> names;
    for (const auto& t : templates) names.push_back(t.name);
    // Sorted so that the check does not depend on the order in which folders are read.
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

// A file that gives no template says why, at error level: the reader's
// failure with its key path and position, and the keys it did not know.
TEST_F(AgentsDir, FileWithoutTemplateLogsTheReason) {
    // An empty reason means that the parser's wording is left open and just the presence of a
    // position is checked.
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "<file>: "
    };
    const std::vector<Case> cases = {
        {"misspelt required key", "name: a\ninstructons: Help.\n",
         "missing field `instructions` at line 1 column 1 (unknown key 'instructons' at line 2 — ignored)"},
        {"value of the wrong kind", "name: a\ninstructions: Help.\ntools: web_search\n",
         "tools: invalid type: string \"web_search\", expected a sequence at line 3 column 8"},
        {"broken YAML", "name: [a\ninstructions: Help.\n", ""},  // the YAML reader's words, with a position
        {"empty agents list", "agents: []\n", "the `agents` list is empty"},
        {"bad entry of an agents list", "agents:\n  - name: a\n    instructons: x\n",
         "agents[0]: missing field `instructions` at line 2 column 5 (agents[0]: unknown key 'instructons' at line 3 — "
         "ignored)"},
    };
    for (const auto& c : cases) {
        // Leaves x/agent.yaml as the one file under the root, so that exactly one error can be
        // demanded below.
        fs::remove_all(root);
        write("x/agent.yaml", c.text);
        const std::string file = (root / "x/agent.yaml").string();
        // A fresh capture for each case keeps the records of the one before out of the counts.
        log::ScopedCapture logs;
        EXPECT_TRUE(config::load_agent_templates(root.string()).empty()) << c.name;
        EXPECT_EQ(logs->count("No agent configs parsed from " + file), 1u) << c.name;
        std::vector<std::string> errors;
        for (const auto& r : logs->records())
            if (r.level == log::Level::Error) errors.push_back(r.message);
        // The "No agent configs parsed" line must be logged below or beside error level, since the
        // single error allowed here is the one with the reason.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        const std::string head = "agent file gives no template: " + file + ": ";
        EXPECT_EQ(errors[0].substr(0, head.size()), head) << c.name << ": " << errors[0];
        if (!c.reason.empty())
            EXPECT_EQ(errors[0].substr(head.size()), c.reason) << c.name;
        else
            EXPECT_NE(errors[0].find(" at line "), std::string::npos) << c.name << ": " << errors[0];
        // The path stands once in the line.
        EXPECT_EQ(errors[0].find(file, head.size()), std::string::npos) << c.name << ": " << errors[0];
    }
}

TEST_F(AgentsDir, MissingFolderAndDefaults) {
    log::ScopedCapture logs;
    EXPECT_TRUE(config::load_agent_templates((root / "absent").string()).empty());
    auto rec = logs->records();
    // A missing folder is reported once and gives an empty result; it does not bring in the
    // default templates, which come from a separate call.
    ASSERT_EQ(rec.size(), 1u);
    // Just the start is compared, because the system's own error text follows the path.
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

// Each agent file as read: what it gave, or the problem that the reload
// keeps for the operator (file, line, the reason without the file, and the
// agents the file is taken to give).
TEST_F(AgentsDir, FilesThatDoNotReadComeWithTheirProblem) {
    struct Case {
        const char* folder;
        std::string text;
        // Compared only when error_start is set. A 0 then means that the problem has no position,
        // as with the bytes that are not UTF-8.
        std::uint64_t line;
        std::string error_start;
        std::vector<std::string> agents;
    };
    const std::vector<Case> cases = {
        {"typo", "name: shop\ninstructons: Help.\n", 1, "missing field `instructions` at line 1 column 1",
         {"shop"}},
        {"wrongkind", "name: desk\ninstructions: Help.\ntools: web_search\n", 3,
         "tools: invalid type: string \"web_search\"", {"desk"}},
        {"broken", "name: [sales\ninstructions: Help.\n", 0, "", {"broken"}},  // not YAML: the folder's name
        {"listed", "agents:\n  - name: one\n    instructons: x\n  - {name: two, instructions: y}\n", 2,
         "agents[0]: missing field `instructions`", {"one", "two"}},
        {"binary", "name: bin\ninstructions: \xFF\n", 0, "stream did not contain valid UTF-8", {"binary"}},
    };
    // All the files are there for a single read, so one bad file must not disturb the results of
    // the others.
    for (const auto& c : cases) write(fs::path(c.folder) / "agent.yaml", c.text);
    write("fine/agent.yaml", "name: fine\ninstructions: Help.\n");
    log::ScopedCapture logs;
    auto reads = config::read_agent_files(root.string());
    ASSERT_EQ(reads.size(), cases.size() + 1);
    for (const auto& c : cases) {
        const std::string file = (root / c.folder / "agent.yaml").string();
        auto it = std::find_if(reads.begin(), reads.end(), [&](const auto& r) { return r.file == file; });
        ASSERT_NE(it, reads.end()) << c.folder;
        // One bad entry costs the whole file: "listed" gives no template, although its second
        // agent is sound.
        EXPECT_TRUE(it->templates.empty()) << c.folder;
        ASSERT_TRUE(it->problem) << c.folder;
        const config::ConfigProblem& p = *it->problem;
        EXPECT_EQ(p.kind, config::ConfigFileKind::Agent) << c.folder;
        EXPECT_EQ(p.file, file) << c.folder;
        EXPECT_FALSE(p.kept_previous) << c.folder;
        EXPECT_EQ(p.agents, c.agents) << c.folder;
        // The path has its own field in the problem, so the error text must not repeat it.
        EXPECT_EQ(p.error.find(file), std::string::npos) << c.folder << ": " << p.error;
        if (c.error_start.empty()) {
            // The YAML reader's words: a position, and the line it names.
            EXPECT_NE(p.line, 0u) << c.folder << ": " << p.error;
            // With the wording left open, the stored line is checked against the one that line_in
            // finds in the text.
            EXPECT_EQ(p.line, config::line_in(p.error)) << c.folder << ": " << p.error;
        } else {
            EXPECT_EQ(p.line, c.line) << c.folder << ": " << p.error;
            EXPECT_EQ(p.error.substr(0, c.error_start.size()), c.error_start) << c.folder << ": " << p.error;
        }
    }
    // The loop above required the other files to give no templates, so this search can only find
    // the good one.
    auto fine = std::find_if(reads.begin(), reads.end(), [](const auto& r) { return !r.templates.empty(); });
    ASSERT_NE(fine, reads.end());
    EXPECT_FALSE(fine->problem);
    EXPECT_EQ(fine->templates[0].name, "fine");
    // The log lines stay as they were.
    EXPECT_EQ(logs->count("No agent configs parsed from " + (root / "typo/agent.yaml").string()), 1u);
    // The log line puts the path before the reason, whereas the problem keeps the two apart.
    EXPECT_EQ(logs->count("Cannot read " + (root / "binary/agent.yaml").string() +
                          ": stream did not contain valid UTF-8"),
              1u);
}

TEST(ConfigProblemLine, IsTheFirstPositionInTheText) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"missing field `name` at line 12 column 3 (unknown key 'nme' at line 2 — ignored)", 12},
        {"the `agents` list is empty", 0},
        {"did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 1 column 7", 3},
        {"at line x", 0},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(config::line_in(text), line) << text;
}

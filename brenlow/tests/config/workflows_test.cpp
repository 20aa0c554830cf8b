// Loading the workflows folder and turning cron triggers into jobs.
#include <gtest/gtest.h>

#include "brenlow/workflow/workflow_sink.hpp"
#include "brenlow/config/workflows.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::config {
namespace {

namespace log = corvane::log;

// The smallest text the tests use as a valid workflow. Its name is independent of the file name,
// so a list of names shows which files were loaded and in what order.
std::string workflow(const std::string& name) { return "name: " + name + "\nsteps: []\n"; }

std::vector<std::string> names(const std::vector<brenlow::workflow::WorkflowSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.name);
    return out;
}

// b.yaml is written before a.yaml, so the expected order can't come from creation order. The
// extension must be exactly .yaml: .yml and .YAML are passed over, as are files in subfolders.
TEST(LoadWorkflows, OnlyYamlFilesDirectlyInTheFolderInSortedOrder) {
    corvane::testkit::TempDir dir;
    dir.write("workflows/b.yaml", workflow("second"));
    dir.write("workflows/a.yaml", workflow("first"));
    dir.write("workflows/nightly.yml", workflow("yml"));
    dir.write("workflows/Nightly.YAML", workflow("upper"));
    dir.write("workflows/deeper/c.yaml", workflow("nested"));
    // The byte E9 followed by a newline is not valid UTF-8. Such a file is left out without the
    // usual load warning.
    dir.write("workflows/latin1.yaml", "name: caf\xe9\nsteps: []\n");
    log::ScopedCapture logs;
    EXPECT_EQ(names(load_workflows(dir.path() / "workflows")), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(logs->count("failed to load workflow"), 0u);
}

// The empty file sorts between two good ones, so loading c.yaml shows that the loop goes on after
// a failure.
TEST(LoadWorkflows, BadFileIsWarnedAndTheOthersLoad) {
    corvane::testkit::TempDir dir;
    dir.write("workflows/a.yaml", workflow("first"));
    const auto empty = dir.write("workflows/b.yaml", "");
    dir.write("workflows/c.yaml", workflow("third"));
    log::ScopedCapture logs;
    EXPECT_EQ(names(load_workflows(dir.path() / "workflows")), (std::vector<std::string>{"first", "third"}));
    const auto warned = logs->find("failed to load workflow");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "brenlow::config_reload");
    EXPECT_EQ(warned[0].field("path"), empty.string());
    EXPECT_EQ(warned[0].field("error"), "EOF while parsing a value");
}

TEST(LoadWorkflows, MissingFolderGivesNone) {
    corvane::testkit::TempDir dir;
    EXPECT_TRUE(load_workflows(dir.path() / "workflows").empty());
}

// Job names take the form wf:<workflow>:<trigger index>, counted from 0. The workflow without
// triggers adds no job.
TEST(WorkflowCronJobs, OneJobPerTriggerWithItsInput) {
    auto digest = brenlow::workflow::read_workflow_spec(
                      "name: digest\nsteps: []\ntriggers:\n  cron:\n"
                      "    - {schedule: '0 0 * * * *', input: {day: 1}}\n    - {schedule: '* * * * * *'}\n")
                      .value();
    auto plain = brenlow::workflow::read_workflow_spec(workflow("plain")).value();
    const auto jobs = workflow_cron_jobs({digest, plain});
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].name, "wf:digest:0");
    EXPECT_EQ(jobs[1].name, "wf:digest:1");
    EXPECT_EQ(jobs[0].schedule, std::optional<std::string>("0 0 * * * *"));
    // The prompt stays empty because the work is described by the sink, which carries the workflow
    // name and input.
    EXPECT_EQ(jobs[0].prompt, "");
    ASSERT_EQ(jobs[0].notify.size(), 1u);
    const auto& sink = *jobs[0].notify[0].get_if<brenlow::workflow::WorkflowSink>();
    EXPECT_EQ(sink.name, "digest");
    EXPECT_EQ(sink.input, corvane::Json::parse(R"({"day":1})"));
    // The second trigger has no input key, which arrives as JSON null and not as an empty object.
    EXPECT_TRUE(jobs[1].notify[0].get_if<brenlow::workflow::WorkflowSink>()->input.is_null());
}

}  // namespace
}  // namespace brenlow::config

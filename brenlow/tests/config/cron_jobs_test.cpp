// The configuration's workflows and cron jobs handed to the engine and the
// scheduler, at start-up and by the reload step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "brenlow/config/cron_jobs.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "brenlow/workflow/engine.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::config {
namespace {

// Sorts the names so that the tests do not depend on the order in which the scheduler lists its
// jobs.
std::vector<std::string> job_names(const cron::CronScheduler& scheduler) {
    std::vector<std::string> names;
    for (const auto& job : scheduler.list_jobs()) names.push_back(job.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Sets up one job from each source: an agent's own job, a job in cron.yaml, and a workflow with
// two cron triggers beside one with none. That makes two workflows and 1 + 1 + 2 = 4 jobs.
struct ConfigJobs : ::testing::Test {
    corvane::testkit::TempDir dir;
    corvane::config::ConfigDir config_dir{dir.path()};
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<workflow::WorkflowEngine> engine = workflow::WorkflowEngine::create(kernel, nullptr);
    std::shared_ptr<cron::CronScheduler> scheduler = cron::CronScheduler::create(kernel, nullptr);
    std::vector<corvane::AgentConfig> agents;

    ConfigJobs() {
        corvane::AgentConfig helper;
        helper.name = "helper";
        corvane::config::CronJobSpec job;
        job.name = "from-agent";
        // The last field pins the schedule to the year 2099, so the job does not come due while a
        // test runs.
        job.schedule = "0 0 0 1 1 * 2099";
        corvane::config::kAgentCron.in(helper).push_back(job);
        agents.push_back(helper);
        dir.write("cron.yaml", "jobs:\n  - name: from-file\n    interval_secs: 60\n    prompt: go\n");
        dir.write("workflows/digest.yaml",
                  "name: digest\nsteps: []\ntriggers:\n  cron:\n    - {schedule: '0 0 * * * *'}\n"
                  "    - {schedule: '0 30 * * * *', input: {day: 1}}\n");
        dir.write("workflows/plain.yaml", "name: plain\nsteps: []\n");
    }
};

// Trigger jobs have no name in the YAML; they get one from the workflow and the trigger's
// position, counted from 0, hence "wf:digest:0" and "wf:digest:1".
TEST_F(ConfigJobs, WorkflowsFirstThenTheJobsWithTheTriggerJobsLast) {
    const auto counts = corvane::testkit::run(load_workflows_and_cron_jobs(engine, scheduler, agents, config_dir));
    EXPECT_EQ(counts.workflows, 2u);
    EXPECT_EQ(counts.jobs, 4u);
    EXPECT_EQ(engine->list_workflows(), (std::vector<std::string>{"digest", "plain"}));
    EXPECT_EQ(job_names(*scheduler),
              (std::vector<std::string>{"from-agent", "from-file", "wf:digest:0", "wf:digest:1"}));
}

// The step is built once and called twice. It reads the folder again at each call, while the
// agents are passed in each time, so a removed workflow takes its trigger jobs with it.
TEST_F(ConfigJobs, TheReloadStepReplacesBoth) {
    corvane::testkit::run(load_workflows_and_cron_jobs(engine, scheduler, agents, config_dir));
    std::filesystem::remove(dir.path() / "workflows/digest.yaml");
    dir.write("workflows/weekly.yaml", "name: weekly\nsteps: []\ntriggers:\n  cron: [{schedule: '0 0 0 * * 1'}]\n");
    auto step = cron_reload_step(engine, scheduler, config_dir);
    corvane::testkit::run(step(agents));
    EXPECT_EQ(engine->list_workflows(), (std::vector<std::string>{"plain", "weekly"}));
    EXPECT_EQ(job_names(*scheduler), (std::vector<std::string>{"from-agent", "from-file", "wf:weekly:0"}));

    // No workflows folder: every workflow and trigger job goes.
    std::filesystem::remove_all(dir.path() / "workflows");
    // No agents are passed this time, so "from-agent" goes as well. Only the job in cron.yaml,
    // which is still on disk, remains.
    corvane::testkit::run(step({}));
    EXPECT_TRUE(engine->list_workflows().empty());
    EXPECT_EQ(job_names(*scheduler), (std::vector<std::string>{"from-file"}));
}

// Without an engine the workflows are still read and counted, and their trigger jobs still reach
// the scheduler, so the counts stay 2 and 4. Without a scheduler the job count is 0, but the
// engine still receives both workflows.
TEST_F(ConfigJobs, AMissingEngineOrSchedulerIsSkipped) {
    auto no_engine = corvane::testkit::run(load_workflows_and_cron_jobs(nullptr, scheduler, agents, config_dir));
    EXPECT_EQ(no_engine.workflows, 2u);
    EXPECT_EQ(no_engine.jobs, 4u);
    auto no_scheduler = corvane::testkit::run(load_workflows_and_cron_jobs(engine, nullptr, agents, config_dir));
    EXPECT_EQ(no_scheduler.workflows, 2u);
    EXPECT_EQ(no_scheduler.jobs, 0u);
    EXPECT_EQ(engine->list_workflows().size(), 2u);
}

}  // namespace
}  // namespace brenlow::config

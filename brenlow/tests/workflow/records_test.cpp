// The records of workflow files and of the run store over the cases of their
// table: triggers, the cron jobs they become, and stored step lists.
#include <gtest/gtest.h>

#include "brenlow/workflow/workflow_step_status.hpp"
#include "brenlow/workflow/workflow_triggers.hpp"
#include "support/record_table.hpp"

using corvane::Json;
using corvane::config::WorkflowStepStatus;
using corvane::config::WorkflowTriggers;

namespace {

constexpr corvane::config::WriteOptions kAll{.keep_secrets = true};

// The cron jobs that the triggers of several workflows become, in order.
brenlow::testkit::RecordOutput trigger_jobs(const Json& c) {
    Json jobs = Json::array();
    for (const auto& w : c.at("workflows")) {
        auto triggers = corvane::config::read_yaml_text<WorkflowTriggers>(corvane::testkit::text_of(w.at("yaml")));
        if (!triggers) return corvane::Err{std::move(triggers.error())};
        for (const auto& job : corvane::config::workflow_trigger_jobs(w.at("name").get<std::string>(), *triggers))
            jobs.push_back(corvane::config::to_json(job, kAll));
    }
    return jobs;
}

brenlow::testkit::RecordOutput step_list(const Json& c) {
    auto r = WorkflowStepStatus::read_list(c.at("json_text").get<std::string>());
    if (!r) return corvane::Err{std::move(r.error())};
    return corvane::config::to_json(*r, kAll);
}

const brenlow::testkit::RecordReaders& workflow_readers() {
    static const brenlow::testkit::RecordReaders all{
        {"workflow_triggers", brenlow::testkit::read_yaml_record<WorkflowTriggers>},
        {"workflow_trigger_jobs", trigger_jobs},
        {"step_list", step_list},
    };
    return all;
}

class WorkflowRecords : public ::testing::TestWithParam<brenlow::testkit::RecordCase> {};

TEST_P(WorkflowRecords, ReadsAsExpected) { brenlow::testkit::check_record_case(workflow_readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Workflow, WorkflowRecords,
                         ::testing::ValuesIn(brenlow::testkit::record_cases("workflow/records.json")),
                         brenlow::testkit::record_case_name);

}  // namespace

// The workflow trigger and benchmark readers of the fixture files.
#include "corvane/config/bench_file.hpp"
#include "corvane/config/workflow_step_status.hpp"
#include "corvane/config/workflow_triggers.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

namespace {

// The cron jobs that the triggers of several workflows become, in order.
Output workflow_trigger_jobs(const Json& c) {
    Json jobs = Json::array();
    for (const auto& w : c.at("workflows")) {
        auto triggers = read_yaml_text<WorkflowTriggers>(testkit::text_of(w.at("yaml")));
        if (!triggers) return Err{std::move(triggers.error())};
        for (const auto& job : workflow_trigger_jobs(w.at("name").get<std::string>(), *triggers))
            jobs.push_back(to_json(job, kAll));
    }
    return jobs;
}

}  // namespace

void add_record_readers(ReaderMap& readers) {
    readers.insert({
        {"workflow_triggers", yaml<WorkflowTriggers>},
        {"workflow_trigger_jobs", workflow_trigger_jobs},
        {"step_list",
         [](const Json& c) { return written(WorkflowStepStatus::read_list(c.at("json_text").get<std::string>())); }},
        {"bench_file", yaml<BenchFile>},
        {"bench_file_summary", yaml<BenchFileSummary>},
        {"agent_name", yaml<AgentNameOnly>},
    });
}

}  // namespace corvane::config::fixture

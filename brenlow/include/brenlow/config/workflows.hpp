#pragma once
// The workflow definitions of the configuration's `workflows` folder and the
// cron jobs their triggers become.
#include <filesystem>
#include <vector>

#include "brenlow/workflow/definition.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace brenlow::config {

// Every file directly in `dir` whose extension is exactly ".yaml", in byte
// order of the paths. A file that cannot be read or is not UTF-8 text is
// skipped silently; one that does not read as a workflow is skipped with the
// warning "failed to load workflow". A missing folder gives no workflows.
std::vector<brenlow::workflow::WorkflowSpec> load_workflows(const std::filesystem::path& dir);

// One configuration cron job per cron trigger, workflow by workflow in list
// order ("wf:<name>:<index>").
std::vector<corvane::config::CronJobSpec> workflow_cron_jobs(const std::vector<brenlow::workflow::WorkflowSpec>& specs);

}  // namespace brenlow::config

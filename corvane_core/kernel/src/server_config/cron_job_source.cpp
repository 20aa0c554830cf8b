#include "corvane/config/write.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace corvane::config {

Json serialize(CronJobSource source) { return to_json(source); }

}  // namespace corvane::config

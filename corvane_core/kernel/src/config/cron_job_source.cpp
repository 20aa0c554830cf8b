/*
 * Gives a cron job's source as JSON through to_json.
 */
#include "corvane/config/cron_job.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

Json serialize(CronJobSource source) { return to_json(source); }

}  // namespace corvane::config

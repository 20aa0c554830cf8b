/*
 * Turns cron run records and job descriptions into JSON objects, a job nesting its last run
 * through the record's own `to_json`. Absent optional values become null, so the set of keys stays
 * the same.
 */
#include "corvane/kernel/cron_service.hpp"

#include <cmath>

namespace corvane {

Json CronRunRecord::to_json() const {
    Json j = Json::object();
    j["cached_tokens"] = cached_tokens;
    j["completion_tokens"] = completion_tokens;
    // JSON has no NaN or infinity, so such a cost is written as null.
    j["cost_usd"] = std::isfinite(cost_usd) ? Json(cost_usd) : Json(nullptr);
    j["error"] = json_or_null(error);
    j["finished_at"] = json_or_null(finished_at);
    j["name"] = name;
    j["prompt_tokens"] = prompt_tokens;
    j["started_at"] = started_at;
    j["status"] = status;
    j["template"] = template_;
    return j;
}

Json CronJobInfo::to_json() const {
    Json j = Json::object();
    j["enabled"] = enabled;
    j["last_run"] = last_run ? last_run->to_json() : Json(nullptr);
    j["name"] = name;
    j["next_run"] = json_or_null(next_run);
    j["prompt"] = prompt;
    j["schedule"] = schedule;
    j["source"] = source;
    j["template"] = template_;
    return j;
}

}  // namespace corvane

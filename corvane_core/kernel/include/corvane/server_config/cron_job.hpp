#pragma once
// Cron jobs: one scheduled job with its retry policy, overlap policy and
// source, the cron file that lists jobs, and the `cron` section of an agent
// template (`kAgentCron`), registered with the template's reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/script/value.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane::config {

// What a due run does while an earlier run of the same job is still active.
enum class CronOverlap : std::uint8_t { Skip, Queue, Parallel };

// Where a job came from: configuration files, or registration while running.
enum class CronJobSource : std::uint8_t { Config, Dynamic };

struct CronRetry {
    std::uint32_t max = 0;
    std::uint64_t backoff_secs = 0;

    // From a script value: unit is no policy, anything else must be a map.
    static Result<std::optional<CronRetry>, ConfigError> from_dynamic_map(const script::Value& value);

    friend bool operator==(const CronRetry&, const CronRetry&) = default;
};

// Who registered a job while the server runs (POST /v1/cron): the caller's
// name and, for an operator limited to templates, that list. The job's runs
// reach no agent, session, workflow or store outside it. A job without one
// (configuration files, scripts, a job stored before it was kept) is the
// administrator's.
struct CronCreator {
    std::string name;
    std::optional<std::vector<std::string>> templates;
    friend bool operator==(const CronCreator&, const CronCreator&) = default;
};

struct CronJobSpec {
    // Runs of one job at a time under `overlap: parallel` when the job sets none.
    static constexpr std::uint64_t kDefaultMaxParallel = 4;

    std::string name;
    std::optional<std::string> template_;  // key `template`
    std::optional<std::string> schedule;   // six fields, the first one seconds
    std::optional<std::string> timezone;
    std::optional<std::uint64_t> interval_secs;
    std::optional<std::string> oneshot_at;  // RFC 3339 with offset
    std::string prompt;
    bool persistent = false;
    std::optional<std::uint64_t> timeout_secs;
    CronOverlap overlap = CronOverlap::Skip;
    std::optional<CronRetry> retry;
    bool enabled = true;
    std::vector<CronSink> notify;
    CronJobSource source = CronJobSource::Config;
    // The most runs of the job in progress at once (0 reads as 1); a run due
    // beyond it is skipped and recorded so. Only `parallel` starts a second.
    std::uint64_t max_parallel = kDefaultMaxParallel;
    std::optional<CronCreator> created_by;

    // A job from JSON text (a request body, a row of the cron store).
    static Result<CronJobSpec, ConfigError> from_json_text(std::string_view text);
    // A job from a JSON value: an object, or an array of up to sixteen values in key order.
    static Result<CronJobSpec, ConfigError> from_json_value(const Json& value);
    // A job from a JSON object only.
    static Result<CronJobSpec, ConfigError> from_json_object(const Json& value);
    // A job from a script's object map.
    static Result<CronJobSpec, ConfigError> from_dynamic_map(const script::Value& value);

    // The stored form: compact JSON text with every secret kept, read back
    // with from_json_text when the job is loaded again.
    std::string write_stored_json() const;
    // The shown forms: compact JSON text in declared key order, and a JSON
    // value; SMTP passwords of e-mail sinks are blanked.
    std::string write_json() const;
    Json serialize() const;

    friend bool operator==(const CronJobSpec&, const CronJobSpec&) = default;
};

// The job that the script function `schedule_cron` registers: its argument
// read as a job (a script's object map, or the JSON value of a JavaScript
// argument: an object or an array of values in key order) with `source` set
// to dynamic. A failure reads "schedule_cron: bad spec: " and the reason.
Result<CronJobSpec, std::string> schedule_cron_spec(const script::Value& argument);
Result<CronJobSpec, std::string> schedule_cron_spec(const Json& argument);

// The whole cron.yaml.
struct CronFile {
    std::vector<CronJobSpec> jobs;
    friend bool operator==(const CronFile&, const CronFile&) = default;
};

template <>
struct Describe<CronOverlap> {
    static constexpr std::string_view name = "CronOverlap";
    static constexpr std::array variants{
        named(CronOverlap::Skip, "skip"),
        named(CronOverlap::Queue, "queue"),
        named(CronOverlap::Parallel, "parallel"),
    };
};

template <>
struct Describe<CronJobSource> {
    static constexpr std::string_view name = "CronJobSource";
    static constexpr std::array variants{
        named(CronJobSource::Config, "config"),
        named(CronJobSource::Dynamic, "dynamic"),
    };
};

template <>
struct Describe<CronRetry> {
    using T = CronRetry;
    static constexpr std::string_view name = "CronRetry";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max),
        CORVANE_FIELD(backoff_secs),
    };
};

template <>
struct Describe<CronCreator> {
    using T = CronCreator;
    static constexpr std::string_view name = "CronCreator";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(templates),
    };
};

template <>
struct Describe<CronJobSpec> {
    using T = CronJobSpec;
    static constexpr std::string_view name = "CronJobSpec";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired | kIdentifier),
        field("template", &CronJobSpec::template_),
        CORVANE_FIELD(schedule),
        CORVANE_FIELD(timezone),
        CORVANE_FIELD(interval_secs),
        CORVANE_FIELD(oneshot_at),
        CORVANE_FIELD(prompt, kRequired),
        CORVANE_FIELD(persistent),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(overlap),
        CORVANE_FIELD(retry),
        CORVANE_FIELD(enabled),
        CORVANE_FIELD(notify),
        CORVANE_FIELD(source),
        CORVANE_FIELD(max_parallel),
        CORVANE_FIELD(created_by),
    };
};

template <>
struct Describe<CronFile> {
    using T = CronFile;
    static constexpr std::string_view name = "CronFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(jobs),
    };
};

// The JSON form of a cron job's source in job listings: "config" or "dynamic".
Json serialize(CronJobSource source);

// The `cron` section of an agent template: its jobs, written after the front
// ends' sections.
inline const Section<AgentConfig, std::vector<CronJobSpec>> kAgentCron{"cron", 40};

}  // namespace corvane::config

// One run of a cron job.
#include <algorithm>

#include "brenlow/cron/scheduler.hpp"
#include "brenlow/outbound/kernel_reach.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "brenlow/outbound/reach.hpp"
#include "brenlow/workflow/workflow_sink.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/time_format.hpp"
#include "cron/log_target.hpp"

namespace brenlow::cron {

namespace log = corvane::log;
using corvane::config::CronSink;

namespace {

// Filled by run_agent, then copied into the stored row, the job's last run and the report. The
// defaults stand when no agent runs, so a job with workflow sinks alone is recorded as a success
// with no tokens or cost.
struct RunResult {
    std::string status = "success";
    std::string answer;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
    std::optional<std::string> pid;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    double cost_usd = 0.0;
};

// One sink other than a WorkflowSink is enough to need an agent turn; an empty notify list needs
// none.
bool runs_agent(const corvane::config::CronJobSpec& spec) {
    return std::any_of(spec.notify.begin(), spec.notify.end(),
                       [](const CronSink& s) { return !s.holds<brenlow::workflow::WorkflowSink>(); });
}

// The conversation on the kernel's conversations, the turn run on its runner.
boost::asio::awaitable<void> run_agent(const corvane::KernelParts& kernel, const ScheduledJob& job, RunResult& result) {
    corvane::Conversations& conversations = *kernel.conversations;
    const auto& spec = job.spec;
    // A persistent job named `daily` uses the session id `cron:daily` in every run; otherwise a
    // fresh UUID gives each run a session of its own.
    std::string session_id = spec.persistent ? "cron:" + spec.name
                                             : "cron:" + spec.name + ":" + corvane::Uuid::new_v4().hyphenated();
    result.session_id = session_id;
    // A job of an operator limited to templates runs only its templates, in
    // a session that is none of another template's.
    if (auto limits = outbound::limits_of(spec)) {
        // Decided before create_session, so a refused run creates no session. The session check
        // runs only once the template is permitted.
        std::optional<std::string> refused;
        if (!limits->permits(job.template_name()))
            refused = "template '" + job.template_name() + "' not permitted";
        else
            refused = outbound::refused_session(kernel.sessions.get(), session_id, *limits);
        if (refused) {
            log::warn(kTarget, "cron run refused", {{"job", spec.name}, {"creator", limits->creator}, {"error", *refused}});
            result.status = "error";
            result.error = "refused: " + *refused;
            co_return;
        }
    }
    auto created = co_await conversations.create_session(session_id, job.template_name(), std::nullopt, std::nullopt);
    if (!created) {
        const std::string error = created.error().to_string();
        log::error(kTarget, "cron run failed to create session", {{"job", spec.name}, {"error", error}});
        result.status = "error";
        result.error = error;
        co_return;
    }
    const corvane::Pid pid = created->first;
    result.pid = pid.short_str();
    auto sent = co_await conversations.send_message(pid, corvane::Message::user(spec.prompt));
    if (!sent) {
        const std::string error = sent.error().to_string();
        log::error(kTarget, "failed to inject cron prompt", {{"job", spec.name}, {"error", error}});
        // This exit comes before the usual close after the turn, so the session is closed here.
        co_await conversations.close_session(session_id);
        result.status = "error";
        result.error = error;
        co_return;
    }
    // A suppressed message that still carries a reply goes on to the turn; without one the run
    // ends as an error.
    if (sent->suppressed && !sent->reply) {
        co_await conversations.close_session(session_id);
        result.status = "error";
        result.error = "prompt suppressed by a hook";
        co_return;
    }
    // Nobody waits for the job's turn: its model calls leave the permits
    // kept for interactive turns (kernel.interactive_reserve) to them.
    auto turn = co_await kernel.runner->open_turn(pid, corvane::InFlight::beside());
    turn->mark_unattended();
    auto outcome = co_await kernel.runner->run_and_collect(std::move(turn), spec.timeout_secs);
    // A persistent session is left open after its turn for the next run to use.
    if (!spec.persistent) co_await conversations.close_session(session_id);
    result.status = std::string(corvane::status_text(outcome.ended.status()));
    result.answer = std::move(outcome.text);
    result.error = outcome.ended.take_error();
    result.prompt_tokens = outcome.prompt_tokens;
    result.completion_tokens = outcome.completion_tokens;
    result.cached_tokens = outcome.cached_tokens;
    // The outcome counts millionths: 2'500'000 becomes 2.5.
    result.cost_usd = static_cast<double>(outcome.cost_micros) / 1'000'000.0;
}

}  // namespace

// Runs the job once: the agent turn if a sink needs one, then the stored row, the job's last run,
// the delivery to each sink, and finish_run at the end. The shared pointers are taken by value so
// that scheduler and job stay alive across every suspension. An agent run that ends with an error
// status does not stop the later steps; its status and error are recorded like any other result.
boost::asio::awaitable<void> run_job(std::shared_ptr<CronScheduler> scheduler, std::shared_ptr<ScheduledJob> job) {
    job->running.store(true);
    const auto started_at = scheduler->now();
    const auto& spec = job->spec;
    RunResult result;
    auto kernel = scheduler->kernel();
    if (runs_agent(spec)) {
        if (kernel) {
            co_await run_agent(*kernel, *job, result);
        } else {
            // With the kernel gone the run is still recorded, as an error, but the delivery below
            // is skipped.
            result.status = "error";
            result.error = "the kernel has shut down";
        }
    }
    // Taken before the store write and the deliveries, so their time does not count as part of the
    // run.
    const auto finished_at = scheduler->now();

    const std::string started_text = corvane::util::format_rfc3339_offset(started_at);
    const std::string finished_text = corvane::util::format_rfc3339_offset(finished_at);
    if (auto store = scheduler->store()) {
        CronRunRow row;
        row.name = spec.name;
        // The spec's own template, empty when unset; the record and the report use
        // job->template_name() instead.
        row.template_ = spec.template_.value_or("");
        row.started_at = started_text;
        row.finished_at = finished_text;
        row.status = result.status;
        row.prompt_tokens = result.prompt_tokens;
        row.completion_tokens = result.completion_tokens;
        row.cached_tokens = result.cached_tokens;
        row.cost_usd = result.cost_usd;
        row.session_id = result.session_id;
        row.pid = result.pid;
        row.error = result.error;
        // The lambda borrows store and row, which live in this coroutine's frame until the await
        // is over. A failed insert is logged and the run goes on.
        auto inserted = co_await corvane::platform::run_blocking([&store, &row] { return store->insert_run(row); });
        if (!inserted) log::warn(kTarget, "failed to record cron run", {{"job", spec.name}, {"error", inserted.error()}});
    }
    {
        corvane::CronRunRecord record;
        record.name = spec.name;
        record.template_ = job->template_name();
        record.status = result.status;
        record.started_at = started_text;
        record.finished_at = finished_text;
        record.prompt_tokens = result.prompt_tokens;
        record.completion_tokens = result.completion_tokens;
        record.cached_tokens = result.cached_tokens;
        record.cost_usd = result.cost_usd;
        record.error = result.error;
        // Locked after the record is filled, so the mutex covers the move alone, and released by
        // the enclosing block before the deliveries can suspend.
        std::lock_guard lk(job->last_mu);
        job->last_run = std::move(record);
    }
    outbound::RunReport report;
    report.producer = "cron";
    report.source = spec.name;
    report.template_ = job->template_name();
    // The strings can be moved out now because the row and the record already have their copies.
    report.status = std::move(result.status);
    report.answer = std::move(result.answer);
    report.session_id = std::move(result.session_id);
    report.pid = std::move(result.pid);
    report.cost_usd = result.cost_usd;
    report.limits = outbound::limits_of(spec);
    // The kernel's services as they are now: the workflow service is
    // installed after the scheduler is built.
    if (kernel) {
        const outbound::SinkReach reach = outbound::sink_reach(*kernel);
        for (const auto& sink : spec.notify) co_await outbound::deliver(reach, sink, report);
    }
    // Comes last because it gives the job away, and `spec` is a reference into that job.
    co_await scheduler->finish_run(std::move(job));
}

}  // namespace brenlow::cron

#include "brenlow/admin/cron.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/cron/schedule.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "brenlow/outbound/reach.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/kernel/cron_service.hpp"
#include "corvane/kernel/kernel_handle.hpp"

namespace brenlow::admin {
namespace {

// The jobs and runs the caller may see.
struct CronList {
    std::vector<corvane::CronJobInfo> jobs;
    std::vector<corvane::CronRunRecord> runs;
};

// The job a registration or a start now was for.
struct NamedOk {
    std::string name;
    bool ok = true;
};

// Whether a job of that name was removed.
struct Removed {
    bool ok = true;
    bool removed = false;
};

}  // namespace
}  // namespace brenlow::admin

namespace corvane::config {

template <>
struct Describe<brenlow::admin::CronList> {
    using T = brenlow::admin::CronList;
    static constexpr std::string_view name = "CronList";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(jobs), CORVANE_FIELD(runs)};
};

template <>
struct Describe<brenlow::admin::NamedOk> {
    using T = brenlow::admin::NamedOk;
    static constexpr std::string_view name = "NamedOk";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name), CORVANE_FIELD(ok)};
};

template <>
struct Describe<brenlow::admin::Removed> {
    using T = brenlow::admin::Removed;
    static constexpr std::string_view name = "Removed";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(ok), CORVANE_FIELD(removed)};
};

}  // namespace corvane::config

namespace brenlow::admin {

using boost::asio::awaitable;
using corvane::CronService;
using listener::HttpResponse;
using listener::http::status;

namespace {

constexpr std::uint64_t kDefaultRuns = 100;
constexpr std::uint64_t kMaxRuns = 1000;

HttpResponse not_permitted() { return server::failure_body(status::forbidden, "template not permitted"); }
HttpResponse cron_not_wired() { return server::failure_body(status::service_unavailable, "cron service not wired"); }

// The effective template of the first registered job of that name, if any.
awaitable<std::optional<std::string>> template_of_job(std::shared_ptr<CronService> service, std::string name) {
    auto find = [service, name]() -> std::optional<std::string> {
        for (auto& job : service->list_jobs())
            if (job.name == name) return std::move(job.template_);
        return std::nullopt;
    };
    co_return co_await server::run_blocking(std::move(find));
}

// The lookup and template test of DELETE and run now; a refusal, or nothing.
awaitable<std::optional<HttpResponse>> refuse_job(const server::RequestContext& ctx,
                                                  std::shared_ptr<CronService> service, std::string name) {
    auto found = co_await template_of_job(std::move(service), std::move(name));
    if (found && !server::permits_template(ctx.principal_or_anonymous(), *found)) co_return not_permitted();
    co_return std::nullopt;
}

// What a job may not ask for: for an operator limited to templates, a
// schedule closer than the floor (400) and any target outside its
// templates (403); for everyone, an address the gate refuses (400).
awaitable<std::optional<HttpResponse>> refuse_targets(const admin::Services& services,
                                                      const corvane::config::CronJobSpec& spec) {
    const auto limits = outbound::limits_of(spec);
    if (limits) {
        const std::uint64_t floor = services.cron_config.operator_min_interval_secs;
        if (auto gap = cron::shortest_gap_secs(spec); gap && *gap < floor)
            co_return server::failure_body(
                status::bad_request, "the schedule runs more often than once every " + std::to_string(floor) +
                                         " seconds, the most an operator limited to templates may ask for "
                                         "(cron.operator_min_interval_secs)");
        // What the refusals read: the live sessions and the workflows' templates.
        outbound::SinkReach reach;
        reach.sessions = services.sessions;
        reach.workflows = services.workflow_service;
        // The job's own session, when it keeps one, and each sink's target.
        std::optional<std::string> refused;
        if (spec.persistent) refused = outbound::refused_session(reach.sessions.get(), "cron:" + spec.name, *limits);
        for (const auto& sink : spec.notify) {
            if (refused) break;
            refused = outbound::refused_sink(reach, sink, "cron", spec.name, *limits);
        }
        if (refused) co_return server::failure_body(status::forbidden, *refused);
    }
    for (const auto& sink : spec.notify)
        if (auto refused = co_await outbound::refused_address(sink, limits.has_value()))
            co_return server::failure_body(status::bad_request, *refused);
    co_return std::nullopt;
}

}  // namespace

std::uint64_t run_limit(std::optional<std::string_view> text) {
    if (!text) return kDefaultRuns;
    auto value = server::parse_query_unsigned(*text);
    if (!value || *value == 0) return kDefaultRuns;
    return std::min(*value, kMaxRuns);
}

awaitable<HttpResponse> list_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    if (!query) co_return query.error();
    std::optional<std::string_view> runs_text;
    if (auto it = query->find("runs"); it != query->end()) runs_text = it->second;
    const auto limit = static_cast<std::int64_t>(run_limit(runs_text));

    CronList list;
    if (auto service = services->kernel_handle->cron_service()) {
        auto read = [service, limit] { return std::pair{service->list_jobs(), service->list_runs(limit)}; };
        std::tie(list.jobs, list.runs) = co_await server::run_blocking(std::move(read));
    }
    const auto hidden = [principal = ctx.principal_or_anonymous()](const auto& entry) {
        return !server::permits_template(principal, entry.template_);
    };
    std::erase_if(list.jobs, hidden);
    std::erase_if(list.runs, hidden);
    co_return server::json_response(status::ok, list);
}

awaitable<HttpResponse> create_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto spec = server::read_body<corvane::config::CronJobSpec>(ctx);
    if (!spec) co_return spec.error();
    const auto principal = ctx.principal_or_anonymous();
    const std::string& effective = spec->template_ ? *spec->template_ : spec->name;
    if (!server::permits_template(principal, effective)) co_return not_permitted();
    auto service = services->kernel_handle->cron_service();
    if (!service) co_return cron_not_wired();
    // A job of the same name is replaced whatever its template, so that
    // template must be the caller's too.
    if (auto refused = co_await refuse_job(ctx, service, spec->name)) co_return std::move(*refused);
    // A job the API accepted is a run-time job whatever the body said: it is
    // stored before the answer and read back at every start. It keeps who
    // made it, whatever the body said, and its runs keep that one's limits.
    spec->source = corvane::config::CronJobSource::Dynamic;
    spec->created_by = corvane::config::CronCreator{principal.name, principal.templates};
    if (auto refused = co_await refuse_targets(*services, *spec)) co_return std::move(*refused);
    const std::string name = spec->name;
    auto registration = [service, job = std::move(*spec)]() mutable { return service->register_dynamic(std::move(job)); };
    auto registered = co_await server::run_blocking(std::move(registration));
    if (!registered) co_return server::failure_body(status::bad_request, registered.error());
    co_return server::json_response(status::ok, NamedOk{name});
}

awaitable<HttpResponse> delete_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto service = services->kernel_handle->cron_service();
    if (!service) co_return cron_not_wired();
    const std::string name = ctx.params["name"];
    if (auto refused = co_await refuse_job(ctx, service, name)) co_return std::move(*refused);
    auto cancel = [service, name] { return service->cancel_job(name); };
    auto removed = co_await server::run_blocking(std::move(cancel));
    if (!removed) co_return server::failure_body(status::internal_server_error, removed.error());
    co_return server::json_response(status::ok, Removed{true, *removed});
}

awaitable<HttpResponse> run_cron_now(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto service = services->kernel_handle->cron_service();
    if (!service) co_return cron_not_wired();
    const std::string name = ctx.params["name"];
    if (auto refused = co_await refuse_job(ctx, service, name)) co_return std::move(*refused);
    auto trigger = [service, name] { return service->run_now(name); };
    auto started = co_await server::run_blocking(std::move(trigger));
    if (!started) co_return server::failure_body(status::not_found, started.error());
    co_return server::json_response(status::ok, NamedOk{name});
}

}  // namespace brenlow::admin

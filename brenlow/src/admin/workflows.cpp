#include "brenlow/admin/workflows.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/admin/cron.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/env_bearer.hpp"
#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/workflow/engine.hpp"
#include "corvane/api/body_forms.hpp"
#include "corvane/config/write.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/event_db/event_db.hpp"

namespace brenlow::admin {
namespace {

// The runs of one page (members of every object in ascending order), how many
// there are, and the workflows the caller may see.
struct WorkflowList {
    std::vector<workflow::WorkflowRun> runs;
    std::uint64_t total = 0;
    std::vector<std::string> workflows;
};

struct RunEvents {
    std::vector<corvane::Json> events;
    std::string name;
    std::string run_id;
    std::string status;
};

struct Started {
    std::string id;
    bool ok = true;
};

}  // namespace
}  // namespace brenlow::admin

namespace corvane::config {

template <>
struct Describe<brenlow::admin::WorkflowList> {
    using T = brenlow::admin::WorkflowList;
    static constexpr std::string_view name = "WorkflowList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(runs, kSortKeys), CORVANE_FIELD(total), CORVANE_FIELD(workflows),
    };
};

template <>
struct Describe<brenlow::admin::RunEvents> {
    using T = brenlow::admin::RunEvents;
    static constexpr std::string_view name = "RunEvents";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(events), CORVANE_FIELD(name), CORVANE_FIELD(run_id), CORVANE_FIELD(status),
    };
};

template <>
struct Describe<brenlow::admin::Started> {
    using T = brenlow::admin::Started;
    static constexpr std::string_view name = "Started";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(id), CORVANE_FIELD(ok)};
};

}  // namespace corvane::config

namespace brenlow::admin {

using boost::asio::awaitable;
using corvane::Json;
using listener::HttpResponse;
using listener::http::status;
using workflow::WorkflowEngine;
using workflow::WorkflowRun;

namespace {

HttpResponse workflows_not_wired() {
    return server::failure_body(status::service_unavailable, "workflow service not wired");
}

// Hands the input to the service and answers with the new run's id.
awaitable<HttpResponse> start(std::shared_ptr<corvane::WorkflowService> service, std::string name,
                              std::string trigger, Json input) {
    auto started = co_await service->start_run(std::move(name), std::move(trigger), std::move(input));
    if (!started) co_return server::failure_body(status::bad_request, started.error());
    co_return server::json_response(status::ok, Started{std::move(*started)});
}

// Whether the webhook request may start a run. A trigger with a token
// variable asks for that variable's token, read now; a trigger without one is
// open to every caller: the operator wrote it so.
bool webhook_admits(const server::RequestContext& ctx, const std::optional<std::string>& token_env) {
    if (!token_env) return true;
    const std::string expected = corvane::platform::get_env(*token_env).value_or("");
    if (expected.empty()) return false;
    const auto header = server::first_header(ctx.request.base(), "authorization");
    if (!header) return false;
    const auto presented = identity::presented_bearer(*header, false);
    return presented && identity::secrets_equal(*presented, expected);
}

// The run of that id when the caller may see it, else the refusal. The error
// bodies of the reading endpoints carry no "ok".
awaitable<corvane::Result<WorkflowRun, HttpResponse>> visible_run(const admin::Services& services, const server::RequestContext& ctx) {
    std::shared_ptr<const WorkflowEngine> engine = services.workflows;
    if (!engine) co_return corvane::Err{server::error_body(status::service_unavailable, "workflow service not wired")};
    auto id = ctx.params.at("id");
    auto read = [engine, id] { return engine->get_run_op(id); };
    auto run = co_await server::run_blocking(std::move(read));
    if (!run) co_return corvane::Err{server::error_body(status::not_found, "not found")};
    if (!permits_workflow(ctx.principal_or_anonymous(), engine->workflow_templates(run->name)))
        co_return corvane::Err{server::error_body(status::forbidden, "workflow not permitted")};
    co_return std::move(*run);
}

}  // namespace

bool permits_workflow(const server::Principal& principal, const std::optional<std::vector<std::string>>& templates) {
    if (!principal.templates) return true;
    return outbound::Limits{principal.name, *principal.templates}.permits_all(templates);
}

awaitable<HttpResponse> run_workflow(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto input = server::read_json_value(ctx);
    if (!input) co_return input.error();
    auto service = services->workflow_service;
    std::shared_ptr<const WorkflowEngine> engine = services->workflows;
    if (!service || !engine) co_return workflows_not_wired();
    const std::string name = ctx.params.at("name");
    if (!permits_workflow(ctx.principal_or_anonymous(), engine->workflow_templates(name)))
        co_return server::failure_body(status::forbidden, "workflow not permitted");
    co_return co_await start(std::move(service), name, "api", std::move(*input));
}

awaitable<HttpResponse> workflow_webhook(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    // The workflow and the caller's token first: the body of a request that
    // may not start a run is never read.
    auto service = services->workflow_service;
    std::shared_ptr<const WorkflowEngine> engine = services->workflows;
    if (!service || !engine) co_return workflows_not_wired();
    const std::string name = ctx.params.at("name");
    const auto token_env = engine->webhook_token_env(name);
    if (!token_env) co_return server::failure_body(status::not_found, "no webhook configured");
    if (!webhook_admits(ctx, *token_env)) co_return server::failure_body(status::unauthorized, "unauthorized");
    auto input = server::read_json_value(ctx);
    if (!input) co_return input.error();
    co_return co_await start(std::move(service), name, "webhook", std::move(*input));
}

awaitable<HttpResponse> list_workflows(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    if (!query) co_return query.error();
    WorkflowList body;
    std::shared_ptr<const WorkflowEngine> engine = services->workflows;
    if (!engine) co_return server::json_response(status::ok, body);

    // The page size reads like the cron listing's `runs`: 100 by default, at most 1000.
    std::optional<std::string_view> runs_text;
    if (auto it = query->find("runs"); it != query->end()) runs_text = it->second;
    const std::uint64_t page = admin::run_limit(runs_text);
    std::uint64_t offset = 0;
    std::optional<std::string> name;
    if (auto it = query->find("offset"); it != query->end())
        offset = server::parse_query_unsigned(it->second).value_or(0);
    if (auto it = query->find("name"); it != query->end()) name = it->second;

    const auto principal = ctx.principal_or_anonymous();
    std::vector<std::string> visible;
    for (auto& workflow : engine->list_workflows())
        if (!principal.templates || permits_workflow(principal, engine->workflow_templates(workflow)))
            visible.push_back(std::move(workflow));

    std::optional<std::vector<std::string>> filter;
    if (!principal.templates) {
        if (name) filter = std::vector<std::string>{*name};
    } else if (name && std::find(visible.begin(), visible.end(), *name) != visible.end()) {
        filter = std::vector<std::string>{*name};
    } else {
        filter = visible;
    }
    auto read = [engine, page, offset, filter] {
        return std::pair{engine->list_runs_op(page, offset, filter), engine->count_runs_op(filter)};
    };
    std::tie(body.runs, body.total) = co_await server::run_blocking(std::move(read));
    body.workflows = std::move(visible);
    co_return server::json_response(status::ok, body);
}

awaitable<HttpResponse> get_run(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto run = co_await visible_run(*services, ctx);
    if (!run) co_return std::move(run.error());
    co_return server::json_response(status::ok, *run);
}

awaitable<HttpResponse> get_run_events(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto run = co_await visible_run(*services, ctx);
    if (!run) co_return std::move(run.error());
    RunEvents body{{}, run->name, ctx.params.at("id"), run->status};
    if (auto db = services->event_db) {
        // The run's events lie within its start and end (none yet: open).
        auto read = [db, id = run->id, span = corvane::TimeBounds{run->started_at, run->finished_at.value_or("")}] {
            return db->events_for_run(id, span, kMaxRunEvents);
        };
        auto found = co_await server::run_blocking(std::move(read));
        if (found)
            for (const auto& event : *found) body.events.push_back(corvane::api::event_value(event));
    }
    co_return server::json_response(status::ok, body);
}

}  // namespace brenlow::admin

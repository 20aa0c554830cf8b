#pragma once
// The workflow API: start a run (admin route, trigger "api"), start one from
// an outside system (public webhook with the workflow's own bearer token,
// trigger "webhook"), list the workflows with a page of their runs, read one
// run and its events. A caller with a template list sees and starts only the
// workflows whose templates are all on it.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::admin {

// The number of events the events answer carries at most (the oldest first).
inline constexpr std::int64_t kMaxRunEvents = 10000;

// A principal without a template list may use every workflow, registered or
// not; one with a list only a workflow whose template list is present, not
// empty and entirely on the principal's list.
bool permits_workflow(const server::Principal& principal, const std::optional<std::vector<std::string>>& templates);

// POST /v1/workflows/:name/run with any JSON body as the run's input:
// {"id": ..., "ok": true}; errors {"error": ..., "ok": false}.
boost::asio::awaitable<listener::HttpResponse> run_workflow(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// POST /v1/workflows/:name/webhook, the same answers. A webhook whose trigger
// names a token variable asks for "Authorization: Bearer <token>" (exact
// form, not trimmed, compared in constant time); one that names none answers
// clients on this machine only.
boost::asio::awaitable<listener::HttpResponse> workflow_webhook(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

// GET /v1/workflows?runs=&offset=&name=: {"runs": [...], "total": n,
// "workflows": [...]}, keys sorted at every level.
boost::asio::awaitable<listener::HttpResponse> list_workflows(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// GET /v1/workflows/runs/:id: the run with its steps, keys in field order.
boost::asio::awaitable<listener::HttpResponse> get_run(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// GET /v1/workflows/runs/:id/events: {"events": [...], "name": ...,
// "run_id": ..., "status": ...}.
boost::asio::awaitable<listener::HttpResponse> get_run_events(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::admin

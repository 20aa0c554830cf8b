#pragma once
// The cron jobs API (admin routes) over the kernel's cron service: list the
// jobs with the newest runs, register a job, remove one, start one at once.
// A caller with a template list sees and touches only the jobs of those
// templates. Error answers are {"error": ..., "ok": false}.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::admin {

// GET /v1/cron: {"jobs": [...], "runs": [...]}, both filtered by template;
// `runs` sets how many run records are read (see run_limit).
boost::asio::awaitable<listener::HttpResponse> list_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// POST /v1/cron with a job as JSON: {"name": ..., "ok": true}.
boost::asio::awaitable<listener::HttpResponse> create_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// DELETE /v1/cron/:name: {"ok": true, "removed": bool}.
boost::asio::awaitable<listener::HttpResponse> delete_cron(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// POST /v1/cron/:name/run: {"name": ..., "ok": true}; the run is not awaited.
boost::asio::awaitable<listener::HttpResponse> run_cron_now(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

// The number of run records the listing reads: an unsigned decimal (one
// optional "+") from 1 to 999 as given, 1000 or more as 1000, anything else
// (absent, empty, 0, not a number, past 64 bits) 100.
std::uint64_t run_limit(std::optional<std::string_view> text);

}  // namespace brenlow::admin

#pragma once
// The admin endpoints that start benchmark runs and show them.
#include <boost/asio/awaitable.hpp>

#include "brenlow/bench/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::bench {

// POST /v1/agents/:name/bench/run
boost::asio::awaitable<listener::HttpResponse> start_bench_run(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx);
// GET /v1/agents/:name/bench/runs
boost::asio::awaitable<listener::HttpResponse> list_bench_runs(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx);
// GET /v1/agents/:name/bench/runs/:run_id
boost::asio::awaitable<listener::HttpResponse> get_bench_run(std::shared_ptr<const bench::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::bench

#pragma once
// One agent template seen whole: GET /v1/agents/:pid (admin; the parameter
// holds a template name) answers its detail, GET /agents/:name (public)
// serves the operator's page that shows it.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "brenlow/agent/services.hpp"
#include "brenlow/server/router.hpp"
#include "brenlow/agent/bodies.hpp"
#include "corvane/kernel/context.hpp"

namespace brenlow::agent {

inline constexpr std::int64_t kSeriesBuckets = 72;
inline constexpr std::int64_t kSeriesBucketSecs = 300;

// GET /v1/agents/:pid: 403 {"error": "access denied for this template"} for
// a name the caller may not see (whether or not it exists), 404 {"error":
// "template not found"}, else 200 with the AgentDetail.
boost::asio::awaitable<listener::HttpResponse> get_agent(std::shared_ptr<const agent::Services> services, server::RequestContext& ctx);

// GET /agents/:name: the fixed page, whatever the name.
boost::asio::awaitable<listener::HttpResponse> agent_page(server::RequestContext& ctx);

// The scenarios of the .yaml files of `agents_dir`/`folder`/bench whose
// `model` is the template, in listing order and file order. Never fails:
// what cannot be read is left out. Reads files: call it on the blocking pool.
std::vector<BenchScenarioRow> list_bench_scenarios(const std::filesystem::path& agents_dir,
                                                                 const std::string& folder,
                                                                 const std::string& template_name);

// The detail's rows of the template's processes (named the template, or the
// template and "#"), by spent total, largest first, ties in the kernel's order.
std::vector<AgentProcessRow> process_rows(const corvane::ProcessTable& processes,
                                                        const std::string& template_name);

}  // namespace brenlow::agent

#pragma once
// The state of the HTTP server, made once when serving starts: the router's
// builder gives each area's handlers the part they use. Members that change
// while the server runs are shared handles; the rest are fixed at start.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/admin/feedback_limits.hpp"
#include "brenlow/bench/runs.hpp"
#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/session_quota.hpp"
#include "brenlow/config/repo_poll.hpp"
#include "brenlow/identity/access.hpp"
#include "brenlow/listener/http_listener.hpp"
#include "brenlow/proxy/services.hpp"
#include "brenlow/routes/custom_routes.hpp"
#include "brenlow/site/site.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/util/json_fwd.hpp"

namespace brenlow::workflow {
class WorkflowEngine;
}

namespace corvane::http {
struct AddressPolicy;
}

namespace corvane::script_engine {
class ScriptPool;
}

namespace brenlow::app {

struct AppState : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
    std::vector<std::string> proxy_allow_hosts;
    std::uint64_t proxy_max_body_bytes = proxy::kDefaultMaxBodyBytes;
    // Set by tests only: the fetch proxy's address rules, with which it
    // reaches the tests' fake sites by name (corvane/http/address_guard.hpp).
    std::shared_ptr<const corvane::http::AddressPolicy> proxy_test_addresses;
    std::optional<access_log::AccessLog> access_log;
    corvane::config::ServerConfig config;
    config::SharedSourceInfo config_source;
    routes::CustomRouteTable routes;
    // The published markdown site, replaced by the reloads.
    site::SiteSlot site = site::new_site_slot();
    // The threads that run custom-route handlers (routes.handler_threads).
    std::shared_ptr<corvane::script_engine::ScriptPool> route_pool;
    // Table continuations of the web chat and of /v1/continuations.
    std::shared_ptr<chat::ContinuationStore> continuations = chat::new_store();
    // The sessions each client opened and holds, and the votes each client
    // and session gave: counted for as long as the server runs.
    std::shared_ptr<chat::SessionQuota> session_quota = std::make_shared<chat::SessionQuota>();
    std::shared_ptr<admin::VoteLimits> vote_limits = std::make_shared<admin::VoteLimits>();
    // The benchmark store (when open) and the runs this process started.
    bench::BenchStatePtr bench = bench::make_bench_state(nullptr);
    // The registered workflows and their run history (the kernel's workflow
    // service starts the runs); none without a workflow engine.
    std::shared_ptr<const workflow::WorkflowEngine> workflows;
    // The listener the state is served on (its connections are in /metrics);
    // none in a router that tests build without one.
    std::shared_ptr<const listener::ListenerControl> listener;
};

}  // namespace brenlow::app

#pragma once
// The HTTP listener of the server and what it is given at start-up.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/app/app_state.hpp"
#include "brenlow/config/repo_poll.hpp"
#include "brenlow/listener/http_listener.hpp"
#include "brenlow/listener/http_types.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::app {

inline constexpr std::string_view kDefaultBind = "127.0.0.1:3000";

struct ServeRequest {
    corvane::config::ServerConfig config;
    std::string bind;
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::EventDb> event_db;
    config::SharedSourceInfo config_source;
    std::optional<std::vector<identity::AdminToken>> admin_tokens;
    std::vector<identity::WebUser> users;
    std::optional<access_log::AccessLog> access_log;
    routes::CustomRouteTable routes;
    site::SiteSlot site;
    bench::BenchStatePtr bench;  // none: no store, an empty run table
    std::shared_ptr<const workflow::WorkflowEngine> workflows;
};

// The server state of a request: the tool UI map, the web-user secret and the
// shared maps made once, when serving starts.
boost::asio::awaitable<AppState> make_app_state(ServeRequest request);

// Serves until `control` stops it. An error when the listener cannot be
// created (bad address, port taken).
boost::asio::awaitable<corvane::Result<void>> serve(ServeRequest request, std::shared_ptr<listener::ListenerControl> control);

// The body of GET /health, as its JSON text.
boost::asio::awaitable<std::string> health(corvane::Kernel& kernel, const config::SharedSourceInfo& source);

}  // namespace brenlow::app

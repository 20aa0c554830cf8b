#pragma once
// GET /metrics: the server's figures in the Prometheus text format, for an
// operator's monitoring to read without scraping the log. Everything comes
// from what the server counts anyway (the turns' counters, the stores'
// notices and writers, the listener's connections); reading it costs the
// chat nothing.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/listener/http_listener.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/server_config/logging_config.hpp"

namespace brenlow::app {

struct MetricsServices {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
    std::shared_ptr<access_log::AccessLogWriter> access_log;
    // None in a server without a listener (tests).
    std::shared_ptr<const listener::ListenerControl> listener;
    // Which stores the server keeps (an empty path: none).
    corvane::config::LoggingConfig logging;
};

// What the process itself is found to hold when the figures are read.
struct ProcessFigures {
    std::optional<std::size_t> open_descriptors;
    std::optional<std::uint64_t> descriptor_limit;
};

// The text of the figures.
std::string metrics_text(const MetricsServices& services, const ProcessFigures& process);

// The route; its callers pass identity::require_admin_or_loopback first.
boost::asio::awaitable<listener::HttpResponse> metrics_route(std::shared_ptr<const MetricsServices> services,
                                                           server::RequestContext& ctx);

}  // namespace brenlow::app

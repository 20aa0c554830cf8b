// Start-up: one e-mail channel per agent whose email section names a
// server, a user and a password variable (the variable itself is read at
// every poll, not here).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brenlow/email/channel.hpp"
#include "brenlow/email/handled_store.hpp"
#include "brenlow/email/settings.hpp"
#include "brenlow/outbound/kernel_reach.hpp"
#include "brenlow/startup/channel_services.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/log/log.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

namespace {

// The store of answered Message-IDs, opened once for every channel; null
// (the failure logged) without a path or when it does not open.
std::shared_ptr<email::HandledStore> open_email_store(const State& state) {
    const std::string& path = corvane::config::kServerLogging.of(state.config).email_db_path;
    if (path.empty()) return nullptr;
    auto opened = email::HandledStore::open(path);
    if (!opened) {
        log::error(kLogTarget, "failed to open email store — answered mail is remembered in memory only",
                   {{"path", path}, {"error", opened.error()}});
        corvane::duckdb::report_store_unavailable("email store", path, opened.error(), false);
        return nullptr;
    }
    return std::move(*opened);
}

}  // namespace

void start_email_channels(const State& state, const boost::asio::any_io_executor& executor) {
    std::optional<std::shared_ptr<email::HandledStore>> handled;
    for (const auto& agent : state.agents) {
        const auto& email_section = email::kAgentEmail.of(agent);
        if (!email_section || email_section->imap_host.empty()) continue;
        const auto& section = *email_section;
        if (section.imap_username.empty() || section.imap_password_env.empty()) {
            log::warn(kLogTarget,
                      "Agent '" + agent.name + "' has an email section without username/password_env — skipping");
            continue;
        }
        if (!handled) handled = open_email_store(state);
        auto channel = email::EmailChannel::create(section, agent.name, channel_parts(state.kernel),
                                                   outbound::sink_reach(state.kernel));
        channel->handled = *handled;
        boost::asio::co_spawn(executor, email::run_email_channel(std::move(channel)), boost::asio::detached);
        log::info(kLogTarget, "Email channel started for agent '" + agent.name + "' (" + section.imap_host + ")");
    }
}

}  // namespace brenlow::startup

// Start-up: one Telegram bot per agent whose telegram section has a token.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brenlow/startup/channel_services.hpp"
#include "brenlow/telegram/poller.hpp"
#include "brenlow/telegram/settings.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

// Goes through the agents once and starts a bot for each usable section. A missing section is
// skipped silently, since the agent does not ask for a bot; an incomplete one is skipped with a
// warning, and neither stops the remaining agents.
void start_telegram_bots(const State& state, const boost::asio::any_io_executor& executor) {
    const auto settings = telegram::TelegramSettings::from_env();
    for (const auto& agent : state.agents) {
        const auto& telegram_section = telegram::kAgentTelegram.of(agent);
        if (!telegram_section) continue;
        const auto& section = *telegram_section;
        if (section.token_env.empty()) {
            log::warn(kLogTarget, "Agent '" + agent.name + "' has a telegram section without token_env — skipping bot");
            continue;
        }
        auto token = corvane::platform::get_env(section.token_env);
        // A variable that is set but empty counts as not set.
        if (!token || token->empty()) {
            log::warn(kLogTarget, "Telegram bot for '" + agent.name + "' skipped: env var '" + section.token_env +
                                      "' is not set");
            continue;
        }
        // create takes the section by value, so the bot has its own copy and does not depend on
        // state.agents afterwards.
        auto bot = telegram::TelegramBot::create(std::move(*token), agent.name, section, channel_parts(state.kernel),
                                                 settings);
        // Nothing waits for a detached task, and an exception that ends it is dropped.
        boost::asio::co_spawn(executor, telegram::run_telegram_bot(std::move(bot)), boost::asio::detached);
        log::info(kLogTarget,
                  "Telegram bot started for agent '" + agent.name + "' (token from env " + section.token_env + ")");
    }
}

}  // namespace brenlow::startup

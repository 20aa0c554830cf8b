// Start-up: one VK bot per agent whose vk section has a token.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brenlow/startup/channel_services.hpp"
#include "brenlow/vk/long_poll.hpp"
#include "brenlow/vk/settings.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

// The settings are read from the environment once and shared by the bots of this pass. Each agent
// is judged on its own: without a vk section it is passed over silently, and with an unusable one
// it is named in a warning while the loop goes on.
void start_vk_bots(const State& state, const boost::asio::any_io_executor& executor) {
    const auto settings = vk::VkSettings::from_env();
    for (const auto& agent : state.agents) {
        const auto& vk_section = vk::kAgentVk.of(agent);
        if (!vk_section) continue;
        const auto& section = *vk_section;
        // Checked before the lookup, so that a section naming no variable gets a different warning
        // from one whose variable is unset.
        if (section.token_env.empty()) {
            log::warn(kLogTarget, "Agent '" + agent.name + "' has a vk section without token_env — skipping bot");
            continue;
        }
        auto token = corvane::platform::get_env(section.token_env);
        if (!token || token->empty()) {
            log::warn(kLogTarget,
                      "VK bot for '" + agent.name + "' skipped: env var '" + section.token_env + "' is not set");
            continue;
        }
        auto bot = vk::VkBot::create(std::move(*token), section.group_id, agent.name, section,
                                     channel_parts(state.kernel), settings);
        // The bot is moved into its task and no handle is kept here, so this function cannot stop
        // it later.
        boost::asio::co_spawn(executor, vk::run_vk_bot(std::move(bot)), boost::asio::detached);
        // Logs the variable's name, not the token's value.
        log::info(kLogTarget, "VK bot started for agent '" + agent.name + "' (token from env " + section.token_env + ")");
    }
}

}  // namespace brenlow::startup

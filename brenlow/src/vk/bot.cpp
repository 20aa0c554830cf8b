/*
 * Builds the bot object and its settings, and remembers which unread event types were already
 * seen.
 */
#include "brenlow/vk/bot.hpp"

#include <utility>

#include "corvane/platform/env.hpp"

namespace brenlow::vk {

VkSettings VkSettings::from_env() {
    VkSettings settings;
    // Trailing slashes go because vk_api_request adds its own. An unset or empty variable leaves
    // the default address.
    if (auto url = corvane::platform::get_env("CORVANE_VK_API_URL"); url && !url->empty()) {
        while (url->size() > 1 && url->back() == '/') url->pop_back();
        settings.api_url = *url;
    }
    return settings;
}

std::shared_ptr<VkBot> VkBot::create(std::string token, std::int64_t group_id, std::string template_name,
                                     VkConfig config, channels::Services parts,
                                     VkSettings settings) {
    auto bot = std::make_shared<VkBot>();
    bot->token = std::move(token);
    bot->group_id = group_id;
    bot->template_name = std::move(template_name);
    bot->config = std::move(config);
    bot->parts = std::move(parts);
    bot->settings = std::move(settings);
    return bot;
}

bool VkBot::first_unread(const std::string& type) const {
    // insert reports true just for a new type, which lets poll_once log each type once per bot.
    std::lock_guard lock(unread_mu);
    return unread_types.insert(type).second;
}

}  // namespace brenlow::vk

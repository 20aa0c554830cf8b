#include "brenlow/vk/bot.hpp"

#include "corvane/platform/env.hpp"

namespace brenlow::vk {

VkSettings VkSettings::from_env() {
    VkSettings settings;
    if (auto url = corvane::platform::get_env("CORVANE_VK_API_URL"); url && !url->empty()) {
        while (url->size() > 1 && url->back() == '/') url->pop_back();
        settings.api_url = *url;
    }
    return settings;
}

}  // namespace brenlow::vk

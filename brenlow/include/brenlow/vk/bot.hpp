#pragma once
// One agent's VK community bot: what its long poll, conversation workers and
// reply code share.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "brenlow/channels/api_client.hpp"
#include "brenlow/channels/services.hpp"
#include "brenlow/visual/chart_image.hpp"
#include "brenlow/vk/records.hpp"
#include "corvane/async/mpsc.hpp"
#include "brenlow/vk/settings.hpp"
#include "corvane/http/client.hpp"

namespace brenlow::vk {

// Where the VK API is and how long its requests may take. A request that runs
// out of time counts as one that got no response.
struct VkSettings {
    std::string api_url = "https://api.vk.com/method";
    std::chrono::milliseconds call_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds poll_margin{std::chrono::seconds(15)};  // added to the long poll's `wait`
    std::chrono::milliseconds upload_timeout{std::chrono::seconds(120)};
    // A send VK refuses for the rate (error 6, "Too many requests per
    // second") is sent again after a pause that starts here and doubles, at
    // most this often in all and while the pauses add up to no more than this.
    int rate_limit_tries = 5;
    std::chrono::milliseconds rate_limit_pause{std::chrono::seconds(1)};
    std::chrono::milliseconds rate_limit_wait{std::chrono::seconds(15)};

    // CORVANE_VK_API_URL replaces the address (trailing "/" dropped).
    static VkSettings from_env();
};

using PeerQueueSender = corvane::async::UnboundedSender<VkIncoming>;
using PeerQueueReceiver = corvane::async::UnboundedReceiver<VkIncoming>;

struct VkBot {
    std::string token;
    std::string template_name;  // the agent's name: the template of the bot's sessions
    VkConfig config;
    channels::Services parts;  // what the bot reads of the kernel
    corvane::http::Client client{channels::api_client_options()};
    std::int64_t group_id = 0;  // 0: not configured, not sent
    VkSettings settings;
    visual::ChartRenderer render_chart = visual::render_chart_png;  // tests put a double here

    // The sending end of each conversation's queue. The lock is held for one
    // hand-over at a time and never across a suspension (sending never waits).
    mutable std::mutex peers_mu;
    mutable std::unordered_map<std::int64_t, PeerQueueSender> peers;

    // True the first time an event type is named here: an event the long
    // poll cannot read is logged once per type.
    bool first_unread(const std::string& type) const;

    // A bot with no conversations yet and an HTTP client of its own.
    mutable std::mutex unread_mu;
    mutable std::set<std::string> unread_types;

    static std::shared_ptr<VkBot> create(std::string token, std::int64_t group_id, std::string template_name,
                                         VkConfig config, channels::Services parts,
                                         VkSettings settings);
};

using VkBotRef = std::shared_ptr<const VkBot>;

}  // namespace brenlow::vk

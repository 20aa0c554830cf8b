#pragma once
// One long poll of getUpdates and what the poller does next.
#include <cstdint>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/telegram/bot.hpp"
#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {

struct PollUpdates {
    std::vector<Update> updates;
};
struct PollRetry {
    std::uint64_t secs = 0;
    friend bool operator==(const PollRetry&, const PollRetry&) = default;
};
struct PollFatal {};
using PollOutcome = std::variant<PollUpdates, PollRetry, PollFatal>;

// The outcome of a getUpdates reply body (read, refused or unreadable),
// logging what the poll logs. A transport failure is a PollRetry of 2 s.
PollOutcome classify_updates_reply(std::string_view body);

// One getUpdates call from `offset` (50 s long poll, messages and button presses).
boost::asio::awaitable<PollOutcome> poll_updates(const TelegramBot& bot, std::int64_t offset);

}  // namespace brenlow::telegram

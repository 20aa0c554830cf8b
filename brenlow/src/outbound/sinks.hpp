#pragma once
// The sinks that wait on a peer, one file each.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "brenlow/outbound/outbound.hpp"
#include "corvane/util/json.hpp"

namespace corvane {
class TemplateShelf;
}

namespace brenlow::outbound {

inline constexpr std::string_view kTarget = "brenlow::outbound";

// A number, or null when it is not finite.
corvane::Json cost_json(double cost);

boost::asio::awaitable<void> deliver_webhook(const corvane::config::CronSink::Webhook& sink, const RunReport& report);
boost::asio::awaitable<void> deliver_telegram(corvane::TemplateShelf& templates,
                                              const corvane::config::CronSink::Telegram& sink, const RunReport& report);
boost::asio::awaitable<void> deliver_agent(const SinkReach& reach, const corvane::config::CronSink::Agent& sink,
                                           const RunReport& report);
boost::asio::awaitable<void> deliver_email(const corvane::config::CronSink::Email& sink, const RunReport& report);

}  // namespace brenlow::outbound

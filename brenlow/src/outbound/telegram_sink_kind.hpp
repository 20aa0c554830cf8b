#pragma once
// The Telegram sink: the run's report sent to a chat with a bot token (http_sinks.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct TelegramSinkKind {
    using Record = TelegramSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static std::optional<std::string> secrets_problem(const Record& sink, bool stored, const SinkEnvCheck& env_problem);
};

inline const SinkKindRegistration<TelegramSinkKind> kTelegramSinkKind;

}  // namespace brenlow::outbound

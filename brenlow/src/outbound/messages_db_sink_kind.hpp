#pragma once
// The messages_db sink: the answer written to a scope of the message store (deliver.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct MessagesDbSinkKind {
    using Record = MessagesDbSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static std::optional<std::string> refused(const SinkReach& reach, const Record& sink, const std::string& producer,
                                              const std::string& source, const Limits& limits);
};

inline const SinkKindRegistration<MessagesDbSinkKind> kMessagesDbSinkKind;

}  // namespace brenlow::outbound

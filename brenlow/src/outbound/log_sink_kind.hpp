#pragma once
// The log sink: the run's end and its answer as log records (deliver.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct LogSinkKind {
    using Record = LogSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
};

inline const SinkKindRegistration<LogSinkKind> kLogSinkKind;

}  // namespace brenlow::outbound

#pragma once
// The plug-in sink: one instance of a plug-in's sink kind per report (deliver.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct PluginSinkKind {
    using Record = PluginSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static std::optional<std::string> refused(const SinkReach& reach, const Record& sink, const std::string& producer,
                                              const std::string& source, const Limits& limits);
};

inline const SinkKindRegistration<PluginSinkKind> kPluginSinkKind;

}  // namespace brenlow::outbound

#pragma once
// The agent sink: the answer handed to another agent's session, and its turn run (agent_email.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct AgentSinkKind {
    using Record = AgentSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static std::optional<std::string> refused(const SinkReach& reach, const Record& sink, const std::string& producer,
                                              const std::string& source, const Limits& limits);
};

inline const SinkKindRegistration<AgentSinkKind> kAgentSinkKind;

}  // namespace brenlow::outbound

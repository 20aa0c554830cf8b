#pragma once
// The workflow sink: a run of the named workflow started with the sink's input (deliver.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/workflow/workflow_sink.hpp"

namespace brenlow::outbound {

struct WorkflowSinkKind {
    using Record = workflow::WorkflowSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static std::optional<std::string> refused(const SinkReach& reach, const Record& sink, const std::string& producer,
                                              const std::string& source, const Limits& limits);
};

inline const SinkKindRegistration<WorkflowSinkKind> kWorkflowSinkKind;

}  // namespace brenlow::outbound

#pragma once
// The workflow sink: a run's result starts a run of the named workflow with
// the given input. A kind of cron sink (cron_sink.hpp) whose delivery the
// outbound area registers (outbound/workflow_sink_kind.hpp).
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::workflow {

struct WorkflowSink {
    std::string name;
    corvane::Json input;  // null when missing
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const WorkflowSink&, const WorkflowSink&) = default;
};

}  // namespace brenlow::workflow

namespace corvane::config {

template <>
struct Describe<brenlow::workflow::WorkflowSink> {
    using T = brenlow::workflow::WorkflowSink;
    static constexpr std::string_view name = "CronSink::Workflow";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(input),
    };
};

}  // namespace corvane::config

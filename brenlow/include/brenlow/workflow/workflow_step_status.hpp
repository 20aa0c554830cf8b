#pragma once
// The outcome of one executed workflow step, as the run store keeps it: a
// JSON array of these in the `steps` column of `workflow_runs`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

struct WorkflowStepStatus {
    std::string id;
    std::string status;          // "success" or "error"
    std::optional<Json> output;  // on success; null or missing reads as absent
    std::optional<std::string> error;
    std::uint32_t retries = 0;  // attempts beyond the first
    std::string started_at;
    std::optional<std::string> finished_at;

    // A stored step list: exactly one JSON array (white space around it
    // allowed) whose elements are objects, or arrays of the seven values in
    // declared order. The first element that does not read fails the whole list.
    static Result<std::vector<WorkflowStepStatus>, ConfigError> read_list(std::string_view json_text);

    friend bool operator==(const WorkflowStepStatus&, const WorkflowStepStatus&) = default;
};

template <>
struct Describe<WorkflowStepStatus> {
    using T = WorkflowStepStatus;
    static constexpr std::string_view name = "WorkflowStepStatus";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id, kRequired),
        CORVANE_FIELD(status, kRequired),
        CORVANE_FIELD(output),
        CORVANE_FIELD(error),
        CORVANE_FIELD(retries, kRequired),
        CORVANE_FIELD(started_at, kRequired),
        CORVANE_FIELD(finished_at),
    };
};

}  // namespace corvane::config

/*
 * Declares one coroutine for a step's start and one for its end, both taking the run's identity,
 * the step and a parent step id that may be absent.
 */
#pragma once
// The two step events of a workflow run, delivered to every kernel listener.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "brenlow/workflow/definition.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "brenlow/workflow/scope.hpp"

namespace brenlow::workflow {

// The coroutine starts only when awaited and keeps references, so the caller must keep those
// arguments alive until it ends.
boost::asio::awaitable<void> emit_step_started(const corvane::KernelParts& kernel, const RunIdentity& run,
                                               const WorkflowStep& step,
                                               const std::optional<std::string>& parent_step_id,
                                               std::uint32_t attempt);

// Status, error and session id are held by value, so temporaries may be passed.
boost::asio::awaitable<void> emit_step_finished(const corvane::KernelParts& kernel, const RunIdentity& run,
                                                const WorkflowStep& step, std::string status,
                                                const std::optional<std::string>& parent_step_id,
                                                std::optional<std::string> error,
                                                std::optional<std::string> session_id, std::uint32_t retries);

}  // namespace brenlow::workflow

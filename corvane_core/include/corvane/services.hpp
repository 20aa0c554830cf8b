#pragma once
// Interfaces of the outside services that the kernel reaches through its
// service slots. The stores and services themselves live in their own modules.
#include <optional>
#include <string>

#include "corvane/result.hpp"

namespace corvane {

// The message store: per-scope conversation history.
class MessageBackend {
public:
    virtual ~MessageBackend() = default;
    // Appends one message row (and its search tokens) under `scope`.
    virtual Result<void> append_kind(const std::string& scope, const std::string& role, const std::string& kind,
                                     const std::string& content, const std::optional<std::string>& meta) = 0;
};

// The key-value state store.
class StateBackend;
// The cron scheduler.
class CronService;
// The workflow engine.
class WorkflowService;
// The registry of user identities.
class UserRegistry;
// The kernel as tools and scripts see it.
class KernelHandle;

}  // namespace corvane

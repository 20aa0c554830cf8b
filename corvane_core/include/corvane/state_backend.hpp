#pragma once
// The key-value state store as the kernel reaches it.
#include <chrono>
#include <optional>
#include <string>

#include "corvane/json.hpp"
#include "corvane/result.hpp"
#include "corvane/services.hpp"

namespace corvane {

class StateBackend {
public:
    virtual ~StateBackend() = default;
    virtual Result<void> set(const std::string& scope, const std::string& key, const Json& value,
                             std::optional<std::chrono::seconds> ttl) = 0;
    virtual Result<std::optional<Json>> get(const std::string& scope, const std::string& key) = 0;
    // Whether something was deleted.
    virtual Result<bool> del(const std::string& scope, const std::string& key) = 0;
};

}  // namespace corvane

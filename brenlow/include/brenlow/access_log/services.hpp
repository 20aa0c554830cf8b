#pragma once
// What the access log's layer uses: the log, when enabled, and the
// credentials that name the caller of each entry.
#include <optional>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/identity/access.hpp"

namespace brenlow::access_log {

struct Services : identity::Access {
    std::optional<access_log::AccessLog> access_log;
};

}  // namespace brenlow::access_log

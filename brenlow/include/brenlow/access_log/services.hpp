#pragma once
// What the access log's layer uses: the log, when enabled, and the
// credentials that name the caller of each entry.
#include <memory>

#include "brenlow/identity/access.hpp"

namespace brenlow::access_log {

struct AccessLog;  // access_log.hpp

struct Services : identity::Access {
    std::shared_ptr<const access_log::AccessLog> access_log;
};

}  // namespace brenlow::access_log

#pragma once
// What the inbound endpoint uses: the kernel and its settings.
#include <memory>

#include "corvane/config/server_config.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::inbound {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::config::ServerConfig config;
};

}  // namespace brenlow::inbound

#pragma once
// What the agent detail uses: the kernel, the event database and the
// configuration source.
#include <memory>

#include "brenlow/config/repo_poll.hpp"
#include "corvane/event_db/event_db.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::agent {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::EventDb> event_db;
    config::SharedSourceInfo config_source;
};

}  // namespace brenlow::agent

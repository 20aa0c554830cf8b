#include "corvane/kernel/syscall.hpp"

namespace corvane {

std::string StateScope::key() const {
    switch (kind) {
        case Kind::Session: return "session:" + id;
        case Kind::User: return "user:" + id;
        case Kind::Agent: return "agent:" + id;
    }
    return id;
}

}  // namespace corvane

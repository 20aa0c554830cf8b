/*
 * Turns a kernel error into one line of text, a fixed phrase for its kind followed by the detail
 * where that kind carries one.
 */
#include "corvane/values/error.hpp"

namespace corvane {

std::string KernelError::to_string() const {
    switch (kind_) {
        case Kind::ProcessNotFound: return "process not found: " + detail_;
        case Kind::ToolNotFound: return "tool not found: " + detail_;
        case Kind::AccessDenied: return "access denied: " + detail_;
        case Kind::BudgetExhausted: return "budget exhausted";
        case Kind::InvalidState: return "invalid state: " + detail_;
        case Kind::ChannelClosed: return "IPC channel closed";
        case Kind::CheckpointNotFound: return "checkpoint not found";
        case Kind::StateStoreNotConfigured: return "state store not configured";
        case Kind::StateError: return "state error: " + detail_;
    }
    // Reached only for a kind that matches no case above; the switch has no default, so compilers
    // can warn about an unhandled kind.
    return detail_;
}

}  // namespace corvane

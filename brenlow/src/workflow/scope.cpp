#include "brenlow/workflow/scope.hpp"

#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process_control.hpp"

namespace brenlow::workflow {

RunScope RunScope::create() {
    RunScope scope;
    scope.scope_id = corvane::Uuid::new_v4().hyphenated();
    return scope;
}

boost::asio::awaitable<void> RunScope::release(const corvane::KernelParts& kernel) {
    for (const auto& [name, entry] : sessions) {
        // A session that ended meanwhile (it expired between steps) leaves
        // its process, made ready again by a later step, to be ended here.
        bool closed = false;
        if (entry.session_id) closed = co_await kernel.conversations->close_session(*entry.session_id);
        if (!closed) (void)co_await kernel.control->kill_process_tree(entry.pid);
    }
    sessions.clear();
}

}  // namespace brenlow::workflow

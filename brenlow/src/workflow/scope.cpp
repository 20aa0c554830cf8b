#include "brenlow/workflow/scope.hpp"

#include "corvane/kernel/kernel.hpp"

namespace brenlow::workflow {

RunScope RunScope::create() {
    RunScope scope;
    scope.scope_id = corvane::Uuid::new_v4().hyphenated();
    return scope;
}

boost::asio::awaitable<void> RunScope::release(corvane::Kernel& kernel) {
    for (const auto& [name, entry] : sessions) {
        // A session that ended meanwhile (it expired between steps) leaves
        // its process, made ready again by a later step, to be ended here.
        bool closed = false;
        if (entry.session_id) closed = co_await kernel.close_session(*entry.session_id);
        if (!closed) (void)co_await kernel.kill_process_tree(entry.pid);
    }
    sessions.clear();
}

}  // namespace brenlow::workflow

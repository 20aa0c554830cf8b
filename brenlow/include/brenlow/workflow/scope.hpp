#pragma once
// Who a run is and which agent sessions its steps keep.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>

#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::workflow {

// The run's identifier and the pid of the run's own process (the root of its
// process tree and the pid of its step events).
struct RunIdentity {
    std::string run_id;
    corvane::Pid pid;
};

// A process an agent step keeps under a session name: a template session
// (with its id) or a bare process. The run holds it until its scope ends:
// a session that expires between steps is made ready again by the next one.
struct ScopedSession {
    std::optional<std::string> session_id;
    corvane::Pid pid;
    corvane::ProcessHold hold;
};

// The named sessions of one run, or of one for_each item.
struct RunScope {
    std::string scope_id;  // a fresh UUID, hyphenated lower case
    std::map<std::string, ScopedSession> sessions;

    static RunScope create();
    // Closes every session (a bare process, or one whose session has ended
    // already: its tree is killed); outcomes ignored.
    boost::asio::awaitable<void> release(const corvane::KernelParts& kernel);
};

}  // namespace brenlow::workflow

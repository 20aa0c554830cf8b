#pragma once
// The kernel as a front end sees it (the chat endpoint, the channels, cron,
// monitors, workflows, inbound calls): a session made or resumed, a message
// delivered to the session's process, a call made for that process, the
// session ended. The kernel implements it; a front end holds only this.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "corvane/values/budget.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/syscall.hpp"

namespace corvane {

// What message delivery reports.
struct SendOutcome {
    std::optional<std::string> reply;
    std::optional<std::string> notice;
    bool suppressed = false;
};

class Conversations {
public:
    virtual ~Conversations() = default;
    // Creates or resumes the session `session_id` for a template; the session's
    // process and whether it was made now. A session of another user is refused.
    // A session made now keeps `hold` in its record (Session::hold); a resumed
    // one keeps its own.
    virtual boost::asio::awaitable<KernelResult<std::pair<Pid, bool>>> create_session(
        std::string session_id, std::string template_name, std::optional<std::string> user_id,
        std::optional<TemplateVars> template_vars, std::optional<Budget> budget = std::nullopt,
        bool unlimited = false, std::shared_ptr<const void> hold = nullptr) = 0;
    // Delivers one message to the process (hooks first; a user message is stored).
    virtual boost::asio::awaitable<KernelResult<SendOutcome>> send_message(const Pid& pid, Message message) = 0;
    // One kernel call made for the process (a pressed button that resumes a tool call).
    virtual boost::asio::awaitable<KernelResult<SyscallResult>> syscall(const Pid& caller, Syscall request) = 0;
    // Ends a session: event, tree kill, group release, record and resources removed.
    virtual boost::asio::awaitable<bool> close_session(const std::string& session_id) = 0;
};

}  // namespace corvane

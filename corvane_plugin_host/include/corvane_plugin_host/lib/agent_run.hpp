#pragma once
// Agent runs a plug-in asks for: one message into a session's process and
// one turn, the answer back.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "corvane/util/result.hpp"

namespace corvane {
class Conversations;
class TurnRunner;
}  // namespace corvane

namespace corvane::plugin_host {

struct AgentRunRequest {
    std::string session_key;
    std::string template_name;
    std::string message;
    std::optional<std::string> user_id;
    std::shared_ptr<Conversations> conversations;  // the session and the message
    std::shared_ptr<TurnRunner> runner;            // runs the turn
};

// Creates or resumes the session, sends the message as a User message and
// runs one turn. The answer when the turn succeeded; otherwise the failure
// text (a turn that did not succeed is logged as a warning).
boost::asio::awaitable<Result<std::string, std::string>> agent_turn_task(AgentRunRequest request);

}  // namespace corvane::plugin_host

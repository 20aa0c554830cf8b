#include "corvane_plugin_host/lib/agent_run.hpp"

#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"

namespace corvane::plugin_host {

boost::asio::awaitable<Result<std::string, std::string>> agent_turn_task(AgentRunRequest request) {
    auto session = co_await request.conversations->create_session(request.session_key, request.template_name,
                                                           request.user_id, std::nullopt);
    if (!session) co_return Err{session.error().to_string()};
    const Pid pid = session->first;
    // Hooks run on the message here; a reply or notice they give is not the
    // answer: the turn runs in every case.
    auto sent = co_await request.conversations->send_message(pid, Message::user(request.message));
    if (!sent) co_return Err{sent.error().to_string()};
    TurnOutcome outcome = co_await request.runner->run_and_collect(pid, std::nullopt);
    if (outcome.ended.status() != TurnStatus::Success) {
        // A partial or empty answer of a failed turn is not handed over as if it had worked.
        const std::string status(status_text(outcome.ended.status()));
        log::warn("corvane_plugin_host::agent_run", "plugin agent run failed",
                  {{"status", status}, {"error", outcome.ended.error().value_or("")}});
        co_return Err{outcome.ended.error().value_or(status)};
    }
    co_return std::move(outcome.text);
}

}  // namespace corvane::plugin_host

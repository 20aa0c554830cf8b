#pragma once
// Delivery of an unattended run's result (a cron job, a monitor, a mail
// answered by an agent) to one sink: a log record, a webhook, a Telegram
// chat, the message store, another agent, an e-mail, a workflow run or a
// plug-in sink. Best effort: every problem is one warning under
// `brenlow::outbound` and ends the work for that sink only.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/cron_sink.hpp"
#include "corvane/http/client.hpp"
#include "corvane/platform/clock.hpp"

namespace corvane {
class Conversations;
class MessageBackend;
class TemplateShelf;
class TurnEngine;
class WorkflowService;
}  // namespace corvane

namespace brenlow::outbound {

struct RunReport {
    std::string producer;   // "cron", "monitor", "email"
    std::string source;     // the job's, monitor's or agent's name
    std::string template_;  // the template whose process answered
    std::string status;
    std::string answer;
    std::optional<std::string> session_id;
    std::optional<std::string> pid;  // the short form
    double cost_usd = 0.0;
};

// What the sinks reach of the kernel: its parts, each keeping it alive, and
// the services its slots held when the reach was made.
struct SinkReach {
    std::shared_ptr<corvane::Conversations> conversations;  // the agent sink's session and message
    std::shared_ptr<corvane::TurnEngine> turns;             // the agent sink's turn
    std::shared_ptr<corvane::TemplateShelf> templates;      // the Telegram sink's bot token
    std::shared_ptr<corvane::MessageBackend> message_store;  // the messages_db sink; none: not wired
    std::shared_ptr<corvane::WorkflowService> workflows;    // the workflow sink; none: not wired
};

// Delivers the report to the sink; never fails.
boost::asio::awaitable<void> deliver(const SinkReach& reach, const corvane::config::CronSink& sink,
                                     const RunReport& report);

// The message-store write of the messages_db sink (synchronous).
void deliver_messages_db(const std::shared_ptr<corvane::MessageBackend>& store,
                         const std::optional<std::string>& scope, const RunReport& report);
// The plug-in sink: one instance of the kind for this report (synchronous).
void deliver_plugin(const std::string& kind, const corvane::Json& config, const RunReport& report);

// The bodies the webhook and messages_db sinks write.
std::string webhook_body(const RunReport& report, corvane::platform::UtcTime now);
std::string messages_db_meta(const RunReport& report);
// The Telegram sink's messages, in Telegram's HTML: "🤖 <b>source</b>: status",
// a blank line and the answer (Markdown) as the Telegram channel renders
// answers; more than one when the answer does not fit one message.
std::vector<std::string> telegram_messages(const RunReport& report);
// The agent sink's message: `prompt_wrap` with its placeholders replaced in
// order ({result}, {job}, {template}, {ts}), or the answer without a wrap.
std::string agent_text(const std::optional<std::string>& prompt_wrap, const RunReport& report,
                       const std::string& target, corvane::platform::UtcTime now);

// The one HTTP client of the webhook and Telegram sinks.
const corvane::http::Client& shared_client();

}  // namespace brenlow::outbound

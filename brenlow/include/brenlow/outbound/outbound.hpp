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
#include <string_view>
#include <vector>

#include "corvane/http/client.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/server_config/cron_sink.hpp"

namespace corvane {
class Conversations;
class MessageBackend;
class SessionTable;
class TemplateShelf;
class TurnRunner;
class WorkflowService;
}  // namespace corvane

namespace brenlow::outbound {

// What a job registered by an operator limited to templates may reach: the
// agents of those templates, their live sessions, the workflows whose every
// agent is one of them, its own scope of the message store.
struct Limits {
    std::string creator;                 // the operator's name, for the log
    std::vector<std::string> templates;  // none: nothing
    bool permits(std::string_view template_name) const;
    // A workflow's agent templates (none: unknown): every one of them, and at least one.
    bool permits_all(const std::optional<std::vector<std::string>>& templates) const;
};

struct RunReport {
    std::string producer;   // "cron", "monitor", "email"
    std::string source;     // the job's, monitor's or agent's name
    std::string template_;  // the template whose process answered
    std::string status;
    std::string answer;
    std::optional<std::string> session_id;
    std::optional<std::string> pid;  // the short form
    double cost_usd = 0.0;
    // The limits of the job's creator: every sink is checked against them
    // before it is served; none: the administrator's.
    std::optional<Limits> limits;
};

// What the sinks reach of the kernel: its parts, each keeping it alive, and
// the services its slots held when the reach was made.
struct SinkReach {
    std::shared_ptr<corvane::Conversations> conversations;  // the agent sink's session and message
    std::shared_ptr<corvane::TurnRunner> runner;            // the agent sink's turn
    std::shared_ptr<corvane::TemplateShelf> templates;      // the Telegram sink's bot token
    std::shared_ptr<corvane::MessageBackend> message_store;  // the messages_db sink; none: not wired
    std::shared_ptr<corvane::WorkflowService> workflows;    // the workflow sink; none: not wired
    std::shared_ptr<const corvane::SessionTable> sessions;  // the live sessions limits are checked against
};

// Delivers the report to the sink; never fails. A sink the report's limits
// refuse (refused_sink) is not served: one warning "sink refused".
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

// The sinks that hand the result on: to another agent's session, or by mail.
#include "brenlow/outbound/reach.hpp"
#include "brenlow/text/replace.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane_tools/mailer/mailer.hpp"
#include "agent_sink_kind.hpp"
#include "email_sink_kind.hpp"
#include "sinks.hpp"

namespace brenlow::outbound {

namespace log = corvane::log;

// Without a wrap the agent gets the bare answer. With the wrap "{job}: {result}", the source
// "nightly" and the answer "ok", it gets "nightly: ok".
std::string agent_text(const std::optional<std::string>& prompt_wrap, const RunReport& report,
                       const std::string& target, corvane::platform::UtcTime now) {
    if (!prompt_wrap) return report.answer;
    std::string text = *prompt_wrap;
    text = brenlow::text::replace_all(text, "{result}", report.answer);
    text = brenlow::text::replace_all(text, "{job}", report.source);
    text = brenlow::text::replace_all(text, "{template}", target);
    text = brenlow::text::replace_all(text, "{ts}", corvane::util::format_rfc3339_offset(now));
    return text;
}

// Works in three steps: create the session, send the text as a user message, and run a turn if the
// sink asks for it. A failure in the first two is logged and ends the delivery; the caller gets no
// error, as the coroutine returns nothing.
boost::asio::awaitable<void> AgentSinkKind::deliver(const SinkReach& reach, const AgentSink& sink,
                                                    const RunReport& report) {
    std::string text = agent_text(sink.prompt_wrap, report, sink.template_, corvane::platform::utc_now());
    const std::string session = agent_session(sink, report.producer, report.source);
    auto created = co_await reach.conversations->create_session(session, sink.template_, std::nullopt, std::nullopt);
    if (!created) {
        log::warn(kTarget, "agent sink failed to create session",
                  {{"source", report.source}, {"target", sink.template_}, {"error", created.error().to_string()}});
        co_return;
    }
    const corvane::Pid pid = created->first;
    auto sent = co_await reach.conversations->send_message(pid, corvane::Message::user(std::move(text)));
    if (!sent) {
        log::warn(kTarget, "agent sink failed to inject",
                  {{"source", report.source}, {"target", sink.template_}, {"error", sent.error().to_string()}});
        co_return;
    }
    // Without run the message is sent, but no turn is started here.
    if (!sink.run) co_return;
    // Nobody waits for this turn: its model calls leave the interactive share.
    auto turn = co_await reach.runner->open_turn(pid, corvane::InFlight::beside());
    turn->mark_unattended();
    // Must exist before the turn runs: its destructor then runs on every way out of the coroutine,
    // also when run_turn_for throws. Being declared after turn, it is destroyed before it.
    const corvane::ScopedTurn ending(*reach.runner, turn);
    co_await reach.runner->run_turn_for(pid, turn);
}

// The subject falls back to the source. For the source "nightly" and the status "done" the body
// opens with "nightly: done", then a blank line and the answer. A failed send is logged and not
// tried again here.
boost::asio::awaitable<void> EmailSinkKind::deliver(const SinkReach&, const EmailSink& sink, const RunReport& report) {
    std::string subject = sink.subject ? *sink.subject : report.source;
    std::string body = report.source + ": " + report.status + "\n\n" + report.answer;
    // For a report without limits, settings.addresses stays at its default.
    corvane::tools::mailer::MailerSettings settings;
    // A job of an operator limited to templates reaches only the hosts the
    // tools may: its SMTP host is checked again as the mail goes out.
    if (report.limits)
        settings.addresses = std::make_shared<const corvane::http::AddressPolicy>(corvane::tool_reach()->addresses);
    auto sent = co_await corvane::tools::mailer::send_message(sink.smtp, sink.to, std::move(subject), std::move(body),
                                                              std::move(settings));
    if (!sent) log::warn(kTarget, "email send failed", {{"source", report.source}, {"error", sent.error()}});
}

// Returns the reason the sink may not be used, or none. A literal password is refused only for a
// stored job, and before the variable's name is looked at; in every other case env_problem
// decides.
std::optional<std::string> EmailSinkKind::secrets_problem(const EmailSink& sink, bool stored,
                                                         const SinkEnvCheck& env_problem) {
    if (stored && !sink.smtp.password.empty())
        return std::string("email sink of a stored job must use password_env, not password");
    return env_problem(sink.smtp.password_env);
}

}  // namespace brenlow::outbound

/*
 * Decides whether a job's sink may be used, answering with a refusal text, or with nothing when it
 * passes. limits_of turns a job's creator into template Limits; refused_sink then hands the sink
 * to its kind's own check, which compares the templates behind the sink's target with those
 * limits. refused_address is a separate, asynchronous pass that tests the host a sink connects to
 * against the address gate. The agent and messages_db checks share refused_session and take their
 * target id from agent_session and messages_db_scope, which also build the default ids.
 */
#include "brenlow/outbound/reach.hpp"

#include <algorithm>

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "agent_sink_kind.hpp"
#include "email_sink_kind.hpp"
#include "messages_db_sink_kind.hpp"
#include "plugin_sink_kind.hpp"
#include "webhook_sink_kind.hpp"
#include "workflow_sink_kind.hpp"

namespace brenlow::outbound {

using corvane::config::CronSink;

// Matches the whole name exactly; an empty list permits nothing.
bool Limits::permits(std::string_view template_name) const {
    return std::find(templates.begin(), templates.end(), template_name) != templates.end();
}

// A workflow that is unknown or has no templates is refused, since all_of over an empty list would
// be true. One foreign template is enough: with limits {a, b}, a workflow using {a, c} fails on c.
bool Limits::permits_all(const std::optional<std::vector<std::string>>& workflow) const {
    if (!workflow || workflow->empty()) return false;
    return std::all_of(workflow->begin(), workflow->end(), [this](const std::string& t) { return permits(t); });
}

// Gives no limits when the job has no recorded creator or the creator has no template list. An
// empty list is different: it gives Limits that permit no template.
std::optional<Limits> limits_of(const corvane::config::CronJobSpec& spec) {
    if (!spec.created_by || !spec.created_by->templates) return std::nullopt;
    return Limits{spec.created_by->name, *spec.created_by->templates};
}

// Without an explicit session the id is derived: producer "cron", source "daily" and template
// "helper" give cron:daily:to:helper.
std::string agent_session(const AgentSink& sink, const std::string& producer, const std::string& source) {
    return sink.session ? *sink.session : producer + ":" + source + ":to:" + sink.template_;
}

// Falls back to the job's own scope, such as cron:run:daily.
std::string messages_db_scope(const std::optional<std::string>& scope, const std::string& producer,
                              const std::string& source) {
    return scope ? *scope : producer + ":run:" + source;
}

// Only a live session of a template outside the limits is refused. An unknown id, or no session
// table, passes here, so a caller that needs a live session must check that itself, as the
// messages_db check does.
std::optional<std::string> refused_session(const corvane::SessionTable* sessions, const std::string& session_id,
                                           const Limits& limits) {
    if (!sessions) return std::nullopt;
    auto live = sessions->get(session_id);
    if (!live || limits.permits(live->template_name)) return std::nullopt;
    return "session '" + session_id + "' is a session of template '" + live->template_name + "'";
}

std::optional<std::string> AgentSinkKind::refused(const SinkReach& reach, const AgentSink& sink,
                                                  const std::string& producer, const std::string& source,
                                                  const Limits& limits) {
    if (!limits.permits(sink.template_)) return "agent sink: template '" + sink.template_ + "' not permitted";
    // Permitting the template is not enough, because sink.session may name a live session of
    // another template.
    if (auto refused = refused_session(reach.sessions.get(), agent_session(sink, producer, source), limits))
        return "agent sink: " + *refused;
    return std::nullopt;
}

std::optional<std::string> MessagesDbSinkKind::refused(const SinkReach& reach, const MessagesDbSink& sink,
                                                       const std::string& producer, const std::string& source,
                                                       const Limits& limits) {
    const corvane::SessionTable* sessions = reach.sessions.get();
    const std::string own = messages_db_scope(std::nullopt, producer, source);
    const std::string scope = messages_db_scope(sink.scope, producer, source);
    // This comes first so that a live session of a foreign template is refused even when its id
    // equals the job's own scope.
    if (auto refused = refused_session(sessions, scope, limits)) return "messages_db sink: " + *refused;
    if (scope == own) return std::nullopt;
    // Another scope only where it is a live session of the templates.
    if (sessions)
        if (auto live = sessions->get(scope); live && limits.permits(live->template_name)) return std::nullopt;
    return "messages_db sink: scope '" + scope + "' is neither the job's own (" + own +
           ") nor a live session of its templates";
}

std::optional<std::string> WorkflowSinkKind::refused(const SinkReach& reach, const workflow::WorkflowSink& sink,
                                                     const std::string&, const std::string&, const Limits& limits) {
    // Without a workflow service the templates are unknown, and permits_all refuses.
    const auto templates = reach.workflows ? reach.workflows->workflow_templates(sink.name) : std::nullopt;
    if (!limits.permits_all(templates)) return "workflow sink: workflow '" + sink.name + "' not permitted";
    return std::nullopt;
}

// Refuses whatever the sink holds: being asked at all means the job has limits.
std::optional<std::string> PluginSinkKind::refused(const SinkReach&, const PluginSink& sink, const std::string&,
                                                   const std::string&, const Limits&) {
    return "plugin sink '" + sink.kind + "' is the administrator's alone";
}

std::optional<std::string> refused_sink(const SinkReach& reach, const CronSink& sink, const std::string& producer,
                                        const std::string& source, const Limits& limits) {
    const SinkKind* kind = find_sink_kind(sink);
    if (!kind || !kind->refused) return std::nullopt;
    return kind->refused(reach, *sink.value(), producer, source, limits);
}

namespace {

// The gate's text for a refused address; none when it passes, and when the
// name does not resolve now (502: the connection checks it again, the
// webhook's post, the e-mail sink's send).
std::optional<std::string> gate_refusal(
    std::string_view what,
    const corvane::Result<std::vector<boost::asio::ip::tcp::endpoint>, corvane::http::FetchFailure>& checked) {
    if (checked || checked.error().status == 502) return std::nullopt;
    return std::string(what) + ": " + checked.error().text();
}

}  // namespace

// The unnamed flag is ignored: a webhook URL is checked for limited and unlimited jobs alike.
boost::asio::awaitable<std::optional<std::string>> WebhookSinkKind::refused_address(const WebhookSink& sink, bool) {
    const auto reach = corvane::tool_reach();
    co_return gate_refusal("webhook sink", co_await corvane::http::checked_url_endpoints(sink.url, reach->addresses));
}

boost::asio::awaitable<std::optional<std::string>> EmailSinkKind::refused_address(const EmailSink& sink,
                                                                                 bool limited) {
    // Only a limited job's mail server is put through the address gate here.
    if (!limited) co_return std::nullopt;
    const auto reach = corvane::tool_reach();
    co_return gate_refusal("email sink", co_await corvane::http::checked_endpoints(
                                             sink.smtp.host, sink.smtp.effective_port(), reach->addresses));
}

boost::asio::awaitable<std::optional<std::string>> refused_address(const CronSink& sink, bool limited) {
    const SinkKind* kind = find_sink_kind(sink);
    if (!kind || !kind->refused_address) co_return std::nullopt;
    co_return co_await kind->refused_address(*sink.value(), limited);
}

}  // namespace brenlow::outbound

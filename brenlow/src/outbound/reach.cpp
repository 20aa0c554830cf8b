#include "brenlow/outbound/reach.hpp"

#include <algorithm>

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/kernel/workflow_service.hpp"

namespace brenlow::outbound {

using corvane::config::CronSink;

bool Limits::permits(std::string_view template_name) const {
    return std::find(templates.begin(), templates.end(), template_name) != templates.end();
}

bool Limits::permits_all(const std::optional<std::vector<std::string>>& workflow) const {
    if (!workflow || workflow->empty()) return false;
    return std::all_of(workflow->begin(), workflow->end(), [this](const std::string& t) { return permits(t); });
}

std::optional<Limits> limits_of(const corvane::config::CronJobSpec& spec) {
    if (!spec.created_by || !spec.created_by->templates) return std::nullopt;
    return Limits{spec.created_by->name, *spec.created_by->templates};
}

std::string agent_session(const CronSink::Agent& sink, const std::string& producer, const std::string& source) {
    return sink.session ? *sink.session : producer + ":" + source + ":to:" + sink.template_;
}

std::string messages_db_scope(const std::optional<std::string>& scope, const std::string& producer,
                              const std::string& source) {
    return scope ? *scope : producer + ":run:" + source;
}

std::optional<std::string> refused_session(const corvane::SessionTable* sessions, const std::string& session_id,
                                           const Limits& limits) {
    if (!sessions) return std::nullopt;
    auto live = sessions->get(session_id);
    if (!live || limits.permits(live->template_name)) return std::nullopt;
    return "session '" + session_id + "' is a session of template '" + live->template_name + "'";
}

std::optional<std::string> refused_sink(const SinkReach& reach, const CronSink& sink, const std::string& producer,
                                        const std::string& source, const Limits& limits) {
    const corvane::SessionTable* sessions = reach.sessions.get();
    if (auto* a = std::get_if<CronSink::Agent>(&sink.value)) {
        if (!limits.permits(a->template_)) return "agent sink: template '" + a->template_ + "' not permitted";
        if (auto refused = refused_session(sessions, agent_session(*a, producer, source), limits))
            return "agent sink: " + *refused;
        return std::nullopt;
    }
    if (auto* m = std::get_if<CronSink::MessagesDb>(&sink.value)) {
        const std::string own = messages_db_scope(std::nullopt, producer, source);
        const std::string scope = messages_db_scope(m->scope, producer, source);
        if (auto refused = refused_session(sessions, scope, limits)) return "messages_db sink: " + *refused;
        if (scope == own) return std::nullopt;
        // Another scope only where it is a live session of the templates.
        if (sessions)
            if (auto live = sessions->get(scope); live && limits.permits(live->template_name)) return std::nullopt;
        return "messages_db sink: scope '" + scope + "' is neither the job's own (" + own +
               ") nor a live session of its templates";
    }
    if (auto* w = std::get_if<CronSink::Workflow>(&sink.value)) {
        const auto templates = reach.workflows ? reach.workflows->workflow_templates(w->name) : std::nullopt;
        if (!limits.permits_all(templates)) return "workflow sink: workflow '" + w->name + "' not permitted";
        return std::nullopt;
    }
    if (auto* p = std::get_if<CronSink::Plugin>(&sink.value))
        return "plugin sink '" + p->kind + "' is the administrator's alone";
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> refused_address(const CronSink& sink, bool limited) {
    const auto reach = corvane::tool_reach();
    corvane::Result<std::vector<boost::asio::ip::tcp::endpoint>, corvane::http::FetchFailure> checked =
        std::vector<boost::asio::ip::tcp::endpoint>{};
    std::string what;
    if (auto* w = std::get_if<CronSink::Webhook>(&sink.value)) {
        what = "webhook sink";
        checked = co_await corvane::http::checked_url_endpoints(w->url, reach->addresses);
    } else if (auto* e = std::get_if<CronSink::Email>(&sink.value); e && limited) {
        what = "email sink";
        checked = co_await corvane::http::checked_endpoints(e->smtp.host, e->smtp.effective_port(), reach->addresses);
    }
    // 502: the name does not resolve now; the connection checks it again
    // (the webhook's post, the e-mail sink's send).
    if (checked || checked.error().status == 502) co_return std::nullopt;
    co_return what + ": " + checked.error().text();
}

}  // namespace brenlow::outbound

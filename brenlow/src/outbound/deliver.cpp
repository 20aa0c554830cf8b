/*
 * Hands the report of a finished run to one sink. The free deliver at the end is the way in: it
 * applies the limits the report carries, looks up the sink's kind and awaits that kind's own
 * deliver, several of which are defined here. Work that may block, on the message store or in a
 * plug-in, is passed to run_blocking. Failures the sinks report are logged as warnings and not
 * returned, so the caller cannot tell a failed delivery from a good one.
 */
#include <cmath>

#include "brenlow/outbound/outbound.hpp"
#include "brenlow/outbound/reach.hpp"
#include "brenlow/outbound/sink_kind.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"
#include "corvane/values/services.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "log_sink_kind.hpp"
#include "messages_db_sink_kind.hpp"
#include "plugin_sink_kind.hpp"
#include "sinks.hpp"
#include "workflow_sink_kind.hpp"

namespace brenlow::outbound {

namespace log = corvane::log;
using corvane::Json;
using corvane::config::CronSink;

// The status line is written for every run, the answer only when it holds more than blanks.
boost::asio::awaitable<void> LogSinkKind::deliver(const SinkReach&, const LogSink&, const RunReport& report) {
    log::info(kTarget, "run finished", {{"source", report.source}, {"status", report.status}, {"cost", report.cost_usd}});
    if (!corvane::util::is_blank(report.answer))
        log::info(kTarget, "result:\n" + report.answer, {{"source", report.source}});
    // Nothing is awaited here; this statement is what makes the function a coroutine, as its
    // return type needs.
    co_return;
}

// The workflow is started with the input set in the sink, not with the report's answer. Only a
// failure to start is logged here.
boost::asio::awaitable<void> WorkflowSinkKind::deliver(const SinkReach& reach, const workflow::WorkflowSink& sink,
                                                       const RunReport& report) {
    const std::shared_ptr<corvane::WorkflowService>& service = reach.workflows;
    if (!service) {
        log::warn(kTarget, "workflow sink requested but no workflow service is wired",
                  {{"source", report.source}, {"workflow", sink.name}});
        co_return;
    }
    auto started = co_await service->start_run(sink.name, "sink", sink.input);
    if (!started)
        log::warn(kTarget, "workflow sink failed",
                  {{"source", report.source}, {"workflow", sink.name}, {"error", started.error()}});
}

// JSON has no NaN or infinity, so such a cost becomes null, while 0.25 stays 0.25. The webhook's
// body uses this too.
Json cost_json(double cost) { return std::isfinite(cost) ? Json(cost) : Json(nullptr); }

std::string messages_db_meta(const RunReport& report) {
    Json meta = Json::object();
    meta["cost_usd"] = cost_json(report.cost_usd);
    meta["source"] = report.source;
    meta["status"] = report.status;
    // The replace handler puts a replacement character where the text is not valid UTF-8; the
    // default one would throw and lose the message. An indent of -1 keeps the JSON on one line.
    return meta.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Blocks while the store writes, so it is called through MessagesDbSinkKind::deliver and not
// straight from a coroutine. The answer is stored as the assistant's message, with the cost,
// source and status beside it as metadata.
void deliver_messages_db(const std::shared_ptr<corvane::MessageBackend>& store,
                         const std::optional<std::string>& scope, const RunReport& report) {
    const std::string target = messages_db_scope(scope, report.producer, report.source);
    if (!store) {
        log::warn(kTarget, "messages_db sink requested but no message store is wired", {{"source", report.source}});
        return;
    }
    auto appended = store->append_kind(target, "assistant", "message", report.answer, messages_db_meta(report));
    if (!appended)
        log::warn(kTarget, "failed to write result to message store",
                  {{"source", report.source}, {"error", appended.error()}});
}

void deliver_plugin(const std::string& kind, const Json& config, const RunReport& report) {
    // A sink is requested for each delivery and let go when this function returns, so none is held
    // here between runs.
    auto sink = corvane::plugin_host::PluginRegistry::instance().create_sink(kind, config);
    if (!sink) {
        log::warn(kTarget, "plugin sink unavailable",
                  {{"source", report.source}, {"kind", kind}, {"error", sink.error()}});
        return;
    }
    corvane::plugin_host::SinkReportTexts texts{report.source, report.answer, report.template_, std::nullopt};
    // The session stays unset for a run that had none, which keeps it distinct from an empty name.
    if (report.session_id) texts.session_id = *report.session_id;
    auto delivered = (*sink)->deliver(texts);
    if (!delivered)
        log::warn(kTarget, "plugin sink failed",
                  {{"source", report.source}, {"kind", kind}, {"error", delivered.error()}});
}

// The lambda borrows its arguments by reference, which holds because the coroutine waits for it to
// finish. The caller must keep all three alive until then.
boost::asio::awaitable<void> MessagesDbSinkKind::deliver(const SinkReach& reach, const MessagesDbSink& sink,
                                                         const RunReport& report) {
    // The store writes to its file: off the I/O thread.
    co_await corvane::platform::run_blocking(
        [&reach, &sink, &report] { deliver_messages_db(reach.message_store, sink.scope, report); });
}

boost::asio::awaitable<void> PluginSinkKind::deliver(const SinkReach&, const PluginSink& sink,
                                                     const RunReport& report) {
    // Plug-in code may block: it runs on the blocking pool.
    co_await corvane::platform::run_blocking([&sink, &report] { deliver_plugin(sink.kind, sink.config, report); });
}

// The limits are checked at each delivery, before the kind is looked up, so a refused sink does no
// work at all. A report without limits skips the check.
boost::asio::awaitable<void> deliver(const SinkReach& reach, const CronSink& sink, const RunReport& report) {
    if (report.limits)
        if (auto refused = refused_sink(reach, sink, report.producer, report.source, *report.limits)) {
            log::warn(kTarget, "sink refused",
                      {{"source", report.source}, {"creator", report.limits->creator}, {"error", *refused}});
            co_return;
        }
    // A null kind means that none was found for this sink, and then nothing is delivered.
    if (const SinkKind* kind = find_sink_kind(sink)) co_await kind->deliver(reach, *sink.value(), report);
}

}  // namespace brenlow::outbound

// The kinds of the records of this area's sinks, in the order their tags
// are listed.
#include "brenlow/outbound/sink_records.hpp"

#include "corvane/server_config/cron_sink_kind.hpp"

CORVANE_CRON_SINK_KIND(brenlow::outbound::LogSink, "log", 0)
CORVANE_CRON_SINK_KIND(brenlow::outbound::WebhookSink, "webhook", 10)
CORVANE_CRON_SINK_KIND(brenlow::outbound::TelegramSink, "telegram", 20)
CORVANE_CRON_SINK_KIND(brenlow::outbound::MessagesDbSink, "messages_db", 30)
CORVANE_CRON_SINK_KIND(brenlow::outbound::AgentSink, "agent", 40)
CORVANE_CRON_SINK_KIND(brenlow::outbound::EmailSink, "email", 50)
CORVANE_CRON_SINK_KIND(brenlow::outbound::PluginSink, "plugin", 70)

/*
 * Makes WorkflowSink available as a cron sink kind named "workflow".
 */
#include "brenlow/workflow/workflow_sink.hpp"

#include "corvane/server_config/cron_sink_kind.hpp"

CORVANE_CRON_SINK_KIND(brenlow::workflow::WorkflowSink, "workflow", 60)

#pragma once
// The answer bodies of the server's areas by their short names, for the
// tests that write every one of them.
#include "brenlow/admin/bodies.hpp"
#include "brenlow/agent/bodies.hpp"
#include "brenlow/server/ok_body.hpp"
#include "brenlow/sessions/bodies.hpp"
#include "corvane/api/body_forms.hpp"

namespace corvane::api::testing_bodies {

using brenlow::admin::DashboardSettings;
using brenlow::admin::DashboardStats;
using brenlow::admin::FeedbackStats;
using brenlow::admin::SessionFeedback;
using brenlow::admin::SystemStats;
using brenlow::admin::TemplateFeedback;
using brenlow::admin::UserFeedback;
using brenlow::agent::AgentDetail;
using brenlow::agent::AgentProcessRow;
using brenlow::agent::BenchScenarioRow;
using brenlow::agent::BudgetGroupRow;
using brenlow::agent::FeedbackCounts;
using brenlow::agent::ToolRow;
using brenlow::server::OkResponse;
using brenlow::sessions::AgentInfo;
using brenlow::sessions::AgentList;
using brenlow::sessions::AgentSessionCount;
using brenlow::sessions::BudgetInfo;
using brenlow::sessions::ContextInfo;
using brenlow::sessions::ContextMessage;
using brenlow::sessions::CostTrackerInfo;
using brenlow::sessions::CreateAgentResponse;
using brenlow::sessions::ModelInfo;
using brenlow::sessions::ModelList;
using brenlow::sessions::SessionDetail;
using brenlow::sessions::SessionList;
using brenlow::sessions::SessionSummary;
using brenlow::sessions::TemplateInfo;
using brenlow::sessions::TemplateList;

}  // namespace corvane::api::testing_bodies

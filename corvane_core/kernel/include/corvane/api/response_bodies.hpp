#pragma once
// The typed JSON bodies of the API's listing, detail and statistics answers.
//
// Each is written compactly with its keys in declared order; an absent
// optional is written as null with its key kept (only `model` of a template
// and `reload_problem` of an agent's detail are left out when absent,
// `store_problems` and `config_problems` of the dashboard when empty); other
// lists are always written; 32-bit floats in their
// shortest form, NaN and infinities as null. Generic values (an event's
// payload, a message's tool calls) are written with the keys of every object
// in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "corvane/config/config_problem.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/message.hpp"
#include "corvane/kernel/services.hpp"

namespace corvane::api {

struct ModelInfo {
    std::string id;
    std::string object = "model";
    std::int64_t created = 0;
    std::string owned_by = "corvane";
};

struct ModelList {
    std::string object = "list";
    std::vector<ModelInfo> data;
};

struct BudgetInfo {
    std::uint32_t max_per_turn = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
};

struct CostTrackerInfo {
    std::uint64_t monetary_micros = 0;
    std::uint64_t token_surcharge = 0;
    std::uint64_t tool_call_count = 0;
};

struct AgentInfo {
    std::string pid;
    std::string name;
    std::string state;
    std::vector<std::string> tools;
    std::string instructions;
    BudgetInfo budget;
    std::optional<std::string> budget_group;
    CostTrackerInfo cost_tracker;
    std::optional<std::string> parent;
    std::vector<std::string> children;
    std::optional<std::string> welcome;
};

struct AgentList {
    std::vector<AgentInfo> agents;
    std::uint64_t total = 0;
};

struct CreateAgentResponse {
    std::string pid;
    std::string name;
};

// The processes of a killed tree.
struct KillAgentResponse {
    std::uint64_t killed = 0;
    bool ok = true;
};

struct TemplateInfo {
    std::string name;
    std::optional<std::string> welcome;
    std::vector<std::string> tools;
    std::vector<std::string> hooks;
    std::optional<std::string> model;  // left out when absent
};

struct TemplateList {
    std::vector<TemplateInfo> templates;
    std::uint64_t total = 0;
};

struct AgentSessionCount {
    std::string name;
    std::uint64_t sessions = 0;
    std::uint64_t total = 0;
};

struct SessionSummary {
    std::string session_id;
    std::string pid;
    std::string template_;  // key `template`
    std::string state;
    std::string status;
    std::optional<std::string> user_id;
    std::string created_at;
    std::uint64_t last_active_age_secs = 0;
    std::uint32_t max_per_turn = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_call_count = 0;
    std::uint64_t tools = 0;  // a count
    std::uint64_t messages = 0;
    std::uint32_t turns = 0;
    std::uint32_t errors = 0;
    std::uint64_t warnings = 0;
    std::uint64_t tool_errors = 0;
    std::uint64_t prompt_tokens = 0;
    std::optional<std::string> last_user_message;
};

struct SessionList {
    std::vector<AgentSessionCount> agents;
    std::vector<SessionSummary> sessions;
    std::vector<SessionSummary> history;
    bool history_truncated = false;
    std::int64_t history_total = 0;
};

struct ContextMessage {
    std::string role;
    std::string content;
    std::optional<std::string> tool_call_id;
    Json tool_calls;  // null when there are none

    // A kernel message: the role's text, the tool calls as a generic array.
    static ContextMessage from_message(const Message& message);
    // A stored message of a recorded session: role and content as stored,
    // no call id, the tool calls from the member "tool_calls" of `meta`.
    static ContextMessage from_stored(const StoredMessage& message);
};

struct ContextInfo {
    std::uint32_t max_tokens = 0;
    std::uint32_t estimated_tokens = 0;
    std::optional<std::string> summary;
    std::vector<ContextMessage> messages;
};

struct SessionDetail {
    std::string session_id;
    std::string pid;
    std::string template_;  // key `template`
    std::string name;
    std::string state;
    std::string status;
    std::optional<std::string> end_type;
    std::optional<std::string> ended_at;
    std::string created_at;
    std::uint64_t last_active_age_secs = 0;
    std::optional<std::string> user_id;
    std::optional<std::map<std::string, std::string>> template_vars;
    std::string instructions;
    std::vector<std::string> tools;
    BudgetInfo budget;
    std::optional<std::string> budget_group;
    CostTrackerInfo cost_tracker;
    std::optional<std::string> parent;
    std::vector<std::string> children;
    ContextInfo context;
    std::optional<std::string> last_user_message;
    std::uint32_t turns = 0;
    std::uint32_t errors = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::vector<EventRecord> events;
};

struct OkResponse {
    bool ok = true;
};

struct TemplateFeedback {
    std::string template_;  // key `template`
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct UserFeedback {
    std::string user_id;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct SessionFeedback {
    std::string session_id;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct FeedbackStats {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
    std::vector<TemplateFeedback> by_template;
    std::vector<UserFeedback> by_user;
    std::vector<SessionFeedback> by_session;
};

struct SystemStats {
    float cpu_percent = 0.0f;
    std::uint64_t mem_used_bytes = 0;
    std::uint64_t mem_total_bytes = 0;
    float mem_percent = 0.0f;
};

struct DashboardSettings {
    std::string version = "0.1.0";
    std::string provider_model;
    std::string provider_base_url;
    std::uint64_t concurrency_limit = 0;
    std::uint64_t session_ttl_secs = 0;
    bool live_reload = false;
    bool admin_auth_enabled = false;
    std::uint64_t admin_token_count = 0;
    bool web_login_enabled = false;
    std::uint64_t web_user_count = 0;
};

struct DashboardStats {
    std::uint64_t uptime_secs = 0;
    SystemStats system;
    std::uint64_t active_sessions = 0;
    std::int64_t total_sessions = 0;
    std::uint64_t active_processes = 0;
    std::uint64_t agent_templates = 0;
    std::uint64_t budget_groups = 0;
    std::uint64_t live_spent_tokens = 0;
    std::int64_t series_bucket_secs = 0;
    std::vector<UsageBucket> series;
    DashboardSettings settings;
    // Stores that cannot write now, could not be opened, or started afresh
    // after their file was found damaged, one sentence each (present only
    // when there are any).
    std::vector<std::string> store_problems;
    // The agent, tool and hook files that did not read at the last load
    // (present only when there are any).
    std::vector<config::ConfigProblem> config_problems;
};

// One process of an agent template's detail.
struct AgentProcessRow {
    std::string pid;  // full form
    std::string name;
    std::string state;
    std::uint32_t spent_total = 0;
    std::uint32_t max_per_turn = 0;
    std::optional<std::uint32_t> max_total;
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_call_count = 0;
    std::uint64_t tools = 0;  // a count
    std::uint32_t context_tokens = 0;
    std::optional<std::string> parent;  // short form
    std::uint64_t children = 0;         // a count
};

// The shared budget group of a template.
struct BudgetGroupRow {
    std::string label;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    bool exhausted = false;
    std::uint64_t processes = 0;  // rows of the detail's `processes`
};

struct ToolRow {
    std::string name;
    std::string description;
    Json parameters;
};

struct BenchScenarioRow {
    std::string file;
    std::string name;
    std::uint64_t turns = 0;
};

struct FeedbackCounts {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
};

// Everything the agent page shows of one template.
struct AgentDetail {
    std::string name;
    std::string config_dir;
    Json config;  // the template in its served form
    std::vector<AgentProcessRow> processes;
    SessionTotals stats;  // over the recorded sessions of the template
    std::vector<UsageBucket> series;
    std::int64_t series_bucket_secs = 300;
    std::optional<BudgetGroupRow> budget_group;
    std::vector<ToolRow> tools;
    std::vector<std::string> hooks;
    std::vector<BenchScenarioRow> bench;
    FeedbackCounts feedback;
    // Why the agent's file (else one of its tool or hook files) did not read
    // at the last load, while the agent runs on what it gave before; left
    // out when its files read.
    std::optional<config::ConfigProblem> reload_problem;
};

// Generic forms, keys in ascending byte order at every depth.
Json event_value(const EventRecord& v);
Json tool_calls_value(const std::vector<ToolCallRequest>& calls);

}  // namespace corvane::api

// The records of the bodies: their keys in the order they are written.
namespace corvane::config {

template <>
struct Describe<api::ModelInfo> {
    using T = api::ModelInfo;
    static constexpr std::string_view name = "ModelInfo";
    static constexpr auto fields = std::tuple{
        field("id", &T::id), field("object", &T::object), field("created", &T::created),
        field("owned_by", &T::owned_by),
    };
};

template <>
struct Describe<api::ModelList> {
    using T = api::ModelList;
    static constexpr std::string_view name = "ModelList";
    static constexpr auto fields = std::tuple{
        field("object", &T::object), field("data", &T::data),
    };
};

template <>
struct Describe<api::BudgetInfo> {
    using T = api::BudgetInfo;
    static constexpr std::string_view name = "BudgetInfo";
    static constexpr auto fields = std::tuple{
        field("max_per_turn", &T::max_per_turn), field("spent_total", &T::spent_total),
        field("max_total", &T::max_total),
    };
};

template <>
struct Describe<api::CostTrackerInfo> {
    using T = api::CostTrackerInfo;
    static constexpr std::string_view name = "CostTrackerInfo";
    static constexpr auto fields = std::tuple{
        field("monetary_micros", &T::monetary_micros), field("token_surcharge", &T::token_surcharge),
        field("tool_call_count", &T::tool_call_count),
    };
};

template <>
struct Describe<api::AgentInfo> {
    using T = api::AgentInfo;
    static constexpr std::string_view name = "AgentInfo";
    static constexpr auto fields = std::tuple{
        field("pid", &T::pid), field("name", &T::name), field("state", &T::state), field("tools", &T::tools),
        field("instructions", &T::instructions), field("budget", &T::budget),
        field("budget_group", &T::budget_group), field("cost_tracker", &T::cost_tracker),
        field("parent", &T::parent), field("children", &T::children), field("welcome", &T::welcome),
    };
};

template <>
struct Describe<api::AgentList> {
    using T = api::AgentList;
    static constexpr std::string_view name = "AgentList";
    static constexpr auto fields = std::tuple{
        field("agents", &T::agents), field("total", &T::total),
    };
};

template <>
struct Describe<api::CreateAgentResponse> {
    using T = api::CreateAgentResponse;
    static constexpr std::string_view name = "CreateAgentResponse";
    static constexpr auto fields = std::tuple{
        field("pid", &T::pid), field("name", &T::name),
    };
};

template <>
struct Describe<api::KillAgentResponse> {
    using T = api::KillAgentResponse;
    static constexpr std::string_view name = "KillAgentResponse";
    static constexpr auto fields = std::tuple{
        field("killed", &T::killed), field("ok", &T::ok),
    };
};

template <>
struct Describe<api::TemplateInfo> {
    using T = api::TemplateInfo;
    static constexpr std::string_view name = "TemplateInfo";
    static constexpr auto fields = std::tuple{
        field("name", &T::name), field("welcome", &T::welcome), field("tools", &T::tools),
        field("hooks", &T::hooks), field("model", &T::model, kOmitEmpty),
    };
};

template <>
struct Describe<api::TemplateList> {
    using T = api::TemplateList;
    static constexpr std::string_view name = "TemplateList";
    static constexpr auto fields = std::tuple{
        field("templates", &T::templates), field("total", &T::total),
    };
};

template <>
struct Describe<api::AgentSessionCount> {
    using T = api::AgentSessionCount;
    static constexpr std::string_view name = "AgentSessionCount";
    static constexpr auto fields = std::tuple{
        field("name", &T::name), field("sessions", &T::sessions), field("total", &T::total),
    };
};

template <>
struct Describe<api::SessionSummary> {
    using T = api::SessionSummary;
    static constexpr std::string_view name = "SessionSummary";
    static constexpr auto fields = std::tuple{
        field("session_id", &T::session_id), field("pid", &T::pid), field("template", &T::template_),
        field("state", &T::state), field("status", &T::status), field("user_id", &T::user_id),
        field("created_at", &T::created_at), field("last_active_age_secs", &T::last_active_age_secs),
        field("max_per_turn", &T::max_per_turn), field("spent_total", &T::spent_total),
        field("max_total", &T::max_total), field("monetary_micros", &T::monetary_micros),
        field("tool_call_count", &T::tool_call_count), field("tools", &T::tools), field("messages", &T::messages),
        field("turns", &T::turns), field("errors", &T::errors), field("warnings", &T::warnings),
        field("tool_errors", &T::tool_errors), field("prompt_tokens", &T::prompt_tokens),
        field("last_user_message", &T::last_user_message),
    };
};

template <>
struct Describe<api::SessionList> {
    using T = api::SessionList;
    static constexpr std::string_view name = "SessionList";
    static constexpr auto fields = std::tuple{
        field("agents", &T::agents), field("sessions", &T::sessions), field("history", &T::history),
        field("history_truncated", &T::history_truncated), field("history_total", &T::history_total),
    };
};

template <>
struct Describe<api::ContextMessage> {
    using T = api::ContextMessage;
    static constexpr std::string_view name = "ContextMessage";
    static constexpr auto fields = std::tuple{
        field("role", &T::role), field("content", &T::content), field("tool_call_id", &T::tool_call_id),
        field("tool_calls", &T::tool_calls, kSortKeys),
    };
};

template <>
struct Describe<api::ContextInfo> {
    using T = api::ContextInfo;
    static constexpr std::string_view name = "ContextInfo";
    static constexpr auto fields = std::tuple{
        field("max_tokens", &T::max_tokens), field("estimated_tokens", &T::estimated_tokens),
        field("summary", &T::summary), field("messages", &T::messages),
    };
};

template <>
struct Describe<api::SessionDetail> {
    using T = api::SessionDetail;
    static constexpr std::string_view name = "SessionDetail";
    static constexpr auto fields = std::tuple{
        field("session_id", &T::session_id), field("pid", &T::pid), field("template", &T::template_),
        field("name", &T::name), field("state", &T::state), field("status", &T::status),
        field("end_type", &T::end_type), field("ended_at", &T::ended_at), field("created_at", &T::created_at),
        field("last_active_age_secs", &T::last_active_age_secs), field("user_id", &T::user_id),
        field("template_vars", &T::template_vars), field("instructions", &T::instructions),
        field("tools", &T::tools), field("budget", &T::budget), field("budget_group", &T::budget_group),
        field("cost_tracker", &T::cost_tracker), field("parent", &T::parent), field("children", &T::children),
        field("context", &T::context), field("last_user_message", &T::last_user_message), field("turns", &T::turns),
        field("errors", &T::errors), field("prompt_tokens", &T::prompt_tokens),
        field("completion_tokens", &T::completion_tokens), field("events", &T::events),
    };
};

template <>
struct Describe<api::OkResponse> {
    using T = api::OkResponse;
    static constexpr std::string_view name = "OkResponse";
    static constexpr auto fields = std::tuple{
        field("ok", &T::ok),
    };
};

template <>
struct Describe<api::TemplateFeedback> {
    using T = api::TemplateFeedback;
    static constexpr std::string_view name = "TemplateFeedback";
    static constexpr auto fields = std::tuple{
        field("template", &T::template_), field("likes", &T::likes), field("dislikes", &T::dislikes),
        field("cleared", &T::cleared),
    };
};

template <>
struct Describe<api::UserFeedback> {
    using T = api::UserFeedback;
    static constexpr std::string_view name = "UserFeedback";
    static constexpr auto fields = std::tuple{
        field("user_id", &T::user_id), field("likes", &T::likes), field("dislikes", &T::dislikes),
        field("cleared", &T::cleared),
    };
};

template <>
struct Describe<api::SessionFeedback> {
    using T = api::SessionFeedback;
    static constexpr std::string_view name = "SessionFeedback";
    static constexpr auto fields = std::tuple{
        field("session_id", &T::session_id), field("likes", &T::likes), field("dislikes", &T::dislikes),
        field("cleared", &T::cleared),
    };
};

template <>
struct Describe<api::FeedbackStats> {
    using T = api::FeedbackStats;
    static constexpr std::string_view name = "FeedbackStats";
    static constexpr auto fields = std::tuple{
        field("likes", &T::likes), field("dislikes", &T::dislikes), field("cleared", &T::cleared),
        field("by_template", &T::by_template), field("by_user", &T::by_user), field("by_session", &T::by_session),
    };
};

template <>
struct Describe<api::SystemStats> {
    using T = api::SystemStats;
    static constexpr std::string_view name = "SystemStats";
    static constexpr auto fields = std::tuple{
        field("cpu_percent", &T::cpu_percent), field("mem_used_bytes", &T::mem_used_bytes),
        field("mem_total_bytes", &T::mem_total_bytes), field("mem_percent", &T::mem_percent),
    };
};

template <>
struct Describe<corvane::UsageBucket> {
    using T = corvane::UsageBucket;
    static constexpr std::string_view name = "UsageBucket";
    static constexpr auto fields = std::tuple{
        field("bucket_start", &T::bucket_start), field("prompt_tokens", &T::prompt_tokens),
        field("completion_tokens", &T::completion_tokens), field("sessions_created", &T::sessions_created),
        field("sessions_closed", &T::sessions_closed), field("errors", &T::errors), field("turns", &T::turns),
    };
};

template <>
struct Describe<api::DashboardSettings> {
    using T = api::DashboardSettings;
    static constexpr std::string_view name = "DashboardSettings";
    static constexpr auto fields = std::tuple{
        field("version", &T::version), field("provider_model", &T::provider_model),
        field("provider_base_url", &T::provider_base_url), field("concurrency_limit", &T::concurrency_limit),
        field("session_ttl_secs", &T::session_ttl_secs), field("live_reload", &T::live_reload),
        field("admin_auth_enabled", &T::admin_auth_enabled), field("admin_token_count", &T::admin_token_count),
        field("web_login_enabled", &T::web_login_enabled), field("web_user_count", &T::web_user_count),
    };
};

template <>
struct Describe<api::DashboardStats> {
    using T = api::DashboardStats;
    static constexpr std::string_view name = "DashboardStats";
    static constexpr auto fields = std::tuple{
        field("uptime_secs", &T::uptime_secs), field("system", &T::system),
        field("active_sessions", &T::active_sessions), field("total_sessions", &T::total_sessions),
        field("active_processes", &T::active_processes), field("agent_templates", &T::agent_templates),
        field("budget_groups", &T::budget_groups), field("live_spent_tokens", &T::live_spent_tokens),
        field("series_bucket_secs", &T::series_bucket_secs), field("series", &T::series),
        field("settings", &T::settings), field("store_problems", &T::store_problems, kOmitEmpty),
        field("config_problems", &T::config_problems, kOmitEmpty),
    };
};

template <>
struct Describe<corvane::EventRecord> {
    using T = corvane::EventRecord;
    static constexpr std::string_view name = "EventRecord";
    static constexpr auto fields = std::tuple{
        field("id", &T::id), field("timestamp", &T::timestamp), field("session_id", &T::session_id),
        field("user_id", &T::user_id), field("pid", &T::pid), field("event_type", &T::event_type),
        field("payload", &T::payload, kSortKeys),
    };
};

template <>
struct Describe<api::AgentProcessRow> {
    using T = api::AgentProcessRow;
    static constexpr std::string_view name = "AgentProcessRow";
    static constexpr auto fields = std::tuple{
        field("pid", &T::pid), field("name", &T::name), field("state", &T::state),
        field("spent_total", &T::spent_total), field("max_per_turn", &T::max_per_turn),
        field("max_total", &T::max_total), field("monetary_micros", &T::monetary_micros),
        field("tool_call_count", &T::tool_call_count), field("tools", &T::tools),
        field("context_tokens", &T::context_tokens), field("parent", &T::parent), field("children", &T::children),
    };
};

template <>
struct Describe<corvane::SessionTotals> {
    using T = corvane::SessionTotals;
    static constexpr std::string_view name = "SessionTotals";
    static constexpr auto fields = std::tuple{
        field("sessions", &T::sessions), field("turns", &T::turns), field("tool_calls", &T::tool_calls),
        field("errors", &T::errors), field("warnings", &T::warnings), field("tool_errors", &T::tool_errors),
        field("prompt_tokens", &T::prompt_tokens), field("completion_tokens", &T::completion_tokens),
        field("spent_total", &T::spent_total), field("monetary_micros", &T::monetary_micros),
    };
};

template <>
struct Describe<api::BudgetGroupRow> {
    using T = api::BudgetGroupRow;
    static constexpr std::string_view name = "BudgetGroupRow";
    static constexpr auto fields = std::tuple{
        field("label", &T::label), field("spent_total", &T::spent_total), field("max_total", &T::max_total),
        field("bucket_tokens", &T::bucket_tokens), field("bucket_capacity", &T::bucket_capacity),
        field("refill_per_sec", &T::refill_per_sec), field("exhausted", &T::exhausted),
        field("processes", &T::processes),
    };
};

template <>
struct Describe<api::ToolRow> {
    using T = api::ToolRow;
    static constexpr std::string_view name = "ToolRow";
    static constexpr auto fields = std::tuple{
        field("name", &T::name), field("description", &T::description), field("parameters", &T::parameters),
    };
};

template <>
struct Describe<api::BenchScenarioRow> {
    using T = api::BenchScenarioRow;
    static constexpr std::string_view name = "BenchScenarioRow";
    static constexpr auto fields = std::tuple{
        field("file", &T::file), field("name", &T::name), field("turns", &T::turns),
    };
};

template <>
struct Describe<api::FeedbackCounts> {
    using T = api::FeedbackCounts;
    static constexpr std::string_view name = "FeedbackCounts";
    static constexpr auto fields = std::tuple{
        field("likes", &T::likes), field("dislikes", &T::dislikes),
    };
};

template <>
struct Describe<api::AgentDetail> {
    using T = api::AgentDetail;
    static constexpr std::string_view name = "AgentDetail";
    static constexpr auto fields = std::tuple{
        field("name", &T::name), field("config_dir", &T::config_dir), field("config", &T::config),
        field("processes", &T::processes), field("stats", &T::stats), field("series", &T::series),
        field("series_bucket_secs", &T::series_bucket_secs), field("budget_group", &T::budget_group),
        field("tools", &T::tools), field("hooks", &T::hooks), field("bench", &T::bench),
        field("feedback", &T::feedback), field("reload_problem", &T::reload_problem, kOmitEmpty),
    };
};

}  // namespace corvane::config

namespace corvane::api {

// A body as a JSON value, keys in declared order.
template <config::DescribedStruct T>
Json to_json(const T& body) {
    return config::to_json(body);
}

// The body text of an answer, written straight into the text (the text of
// to_json, byte for byte).
template <config::DescribedStruct T>
std::string write_json(const T& body) {
    return config::json_text(body);
}

}  // namespace corvane::api

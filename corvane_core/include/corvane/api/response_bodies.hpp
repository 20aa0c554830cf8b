#pragma once
// The typed JSON bodies of the API's listing, detail and statistics answers.
//
// Each is written compactly with its keys in declared order; an absent
// optional is written as null with its key kept (only `model` of a template
// is left out when absent); lists are always written; 32-bit floats in their
// shortest form, NaN and infinities as null. Generic values (an event's
// payload, a message's tool calls) are written with the keys of every object
// in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/event_db/event_db.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/pid.hpp"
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

// Totals over the recorded sessions of one template.
struct AgentStats {
    std::int64_t sessions = 0;
    std::int64_t turns = 0;
    std::int64_t tool_calls = 0;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t tool_errors = 0;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t spent_total = 0;
    std::int64_t monetary_micros = 0;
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
    AgentStats stats;
    std::vector<UsageBucket> series;
    std::int64_t series_bucket_secs = 300;
    std::optional<BudgetGroupRow> budget_group;
    std::vector<ToolRow> tools;
    std::vector<std::string> hooks;
    std::vector<BenchScenarioRow> bench;
    FeedbackCounts feedback;
};

// JSON values with the keys in declared order (compact text by to_json_text).
Json to_json(const ModelInfo& v);
Json to_json(const ModelList& v);
Json to_json(const BudgetInfo& v);
Json to_json(const CostTrackerInfo& v);
Json to_json(const AgentInfo& v);
Json to_json(const AgentList& v);
Json to_json(const CreateAgentResponse& v);
Json to_json(const TemplateInfo& v);
Json to_json(const TemplateList& v);
Json to_json(const AgentSessionCount& v);
Json to_json(const SessionSummary& v);
Json to_json(const SessionList& v);
Json to_json(const ContextMessage& v);
Json to_json(const ContextInfo& v);
Json to_json(const SessionDetail& v);
Json to_json(const OkResponse& v);
Json to_json(const TemplateFeedback& v);
Json to_json(const UserFeedback& v);
Json to_json(const SessionFeedback& v);
Json to_json(const FeedbackStats& v);
Json to_json(const SystemStats& v);
Json to_json(const UsageBucket& v);
Json to_json(const DashboardSettings& v);
Json to_json(const DashboardStats& v);
Json to_json(const AgentProcessRow& v);
Json to_json(const AgentStats& v);
Json to_json(const BudgetGroupRow& v);
Json to_json(const ToolRow& v);
Json to_json(const BenchScenarioRow& v);
Json to_json(const FeedbackCounts& v);
Json to_json(const AgentDetail& v);
// An event row in table order (as inside a session detail).
Json to_json(const EventRecord& v);

// The generic forms, keys in ascending byte order at every depth.
Json event_value(const EventRecord& v);
Json tool_calls_value(const std::vector<ToolCallRequest>& calls);

// The body text of an answer.
template <class T>
std::string write_json(const T& body) {
    return to_json_text(to_json(body));
}

}  // namespace corvane::api

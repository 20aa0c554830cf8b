#include "corvane/api/response_bodies.hpp"

#include <cmath>

#include "corvane/config/json_document.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace corvane::api {
namespace {


template <class T>
Json list(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        if constexpr (std::is_same_v<T, std::string>)
            out.push_back(item);
        else
            out.push_back(to_json(item));
    }
    return out;
}

// The member "tool_calls" of a stored message's meta text, when the text is
// one JSON object that has it.
Json stored_tool_calls(const std::optional<std::string>& meta) {
    if (!meta) return nullptr;
    auto parsed = config::read_json_text<Json>(*meta);
    if (!parsed || !parsed->is_object()) return nullptr;
    auto it = parsed->find("tool_calls");
    if (it == parsed->end()) return nullptr;
    return *it;
}

}  // namespace

Json to_json(const ModelInfo& v) {
    Json o = Json::object();
    o["id"] = v.id;
    o["object"] = v.object;
    o["created"] = v.created;
    o["owned_by"] = v.owned_by;
    return o;
}

Json to_json(const ModelList& v) {
    Json o = Json::object();
    o["object"] = v.object;
    o["data"] = list(v.data);
    return o;
}

Json to_json(const BudgetInfo& v) {
    Json o = Json::object();
    o["max_per_turn"] = v.max_per_turn;
    o["spent_total"] = v.spent_total;
    o["max_total"] = json_or_null(v.max_total);
    return o;
}

Json to_json(const CostTrackerInfo& v) {
    Json o = Json::object();
    o["monetary_micros"] = v.monetary_micros;
    o["token_surcharge"] = v.token_surcharge;
    o["tool_call_count"] = v.tool_call_count;
    return o;
}

Json to_json(const AgentInfo& v) {
    Json o = Json::object();
    o["pid"] = v.pid;
    o["name"] = v.name;
    o["state"] = v.state;
    o["tools"] = list(v.tools);
    o["instructions"] = v.instructions;
    o["budget"] = to_json(v.budget);
    o["budget_group"] = json_or_null(v.budget_group);
    o["cost_tracker"] = to_json(v.cost_tracker);
    o["parent"] = json_or_null(v.parent);
    o["children"] = list(v.children);
    o["welcome"] = json_or_null(v.welcome);
    return o;
}

Json to_json(const AgentList& v) {
    Json o = Json::object();
    o["agents"] = list(v.agents);
    o["total"] = v.total;
    return o;
}

Json to_json(const CreateAgentResponse& v) {
    Json o = Json::object();
    o["pid"] = v.pid;
    o["name"] = v.name;
    return o;
}

Json to_json(const TemplateInfo& v) {
    Json o = Json::object();
    o["name"] = v.name;
    o["welcome"] = json_or_null(v.welcome);
    o["tools"] = list(v.tools);
    o["hooks"] = list(v.hooks);
    if (v.model) o["model"] = *v.model;
    return o;
}

Json to_json(const TemplateList& v) {
    Json o = Json::object();
    o["templates"] = list(v.templates);
    o["total"] = v.total;
    return o;
}

Json to_json(const AgentSessionCount& v) {
    Json o = Json::object();
    o["name"] = v.name;
    o["sessions"] = v.sessions;
    o["total"] = v.total;
    return o;
}

Json to_json(const SessionSummary& v) {
    Json o = Json::object();
    o["session_id"] = v.session_id;
    o["pid"] = v.pid;
    o["template"] = v.template_;
    o["state"] = v.state;
    o["status"] = v.status;
    o["user_id"] = json_or_null(v.user_id);
    o["created_at"] = v.created_at;
    o["last_active_age_secs"] = v.last_active_age_secs;
    o["max_per_turn"] = v.max_per_turn;
    o["spent_total"] = v.spent_total;
    o["max_total"] = json_or_null(v.max_total);
    o["monetary_micros"] = v.monetary_micros;
    o["tool_call_count"] = v.tool_call_count;
    o["tools"] = v.tools;
    o["messages"] = v.messages;
    o["turns"] = v.turns;
    o["errors"] = v.errors;
    o["warnings"] = v.warnings;
    o["tool_errors"] = v.tool_errors;
    o["prompt_tokens"] = v.prompt_tokens;
    o["last_user_message"] = json_or_null(v.last_user_message);
    return o;
}

Json to_json(const SessionList& v) {
    Json o = Json::object();
    o["agents"] = list(v.agents);
    o["sessions"] = list(v.sessions);
    o["history"] = list(v.history);
    o["history_truncated"] = v.history_truncated;
    o["history_total"] = v.history_total;
    return o;
}

ContextMessage ContextMessage::from_message(const Message& message) {
    ContextMessage out;
    out.role = std::string(role_name(message.role));
    out.content = message.content;
    out.tool_call_id = message.tool_call_id;
    out.tool_calls = message.tool_calls ? tool_calls_value(*message.tool_calls) : Json(nullptr);
    return out;
}

ContextMessage ContextMessage::from_stored(const StoredMessage& message) {
    ContextMessage out;
    out.role = message.role;
    out.content = message.content;
    out.tool_calls = stored_tool_calls(message.meta);
    return out;
}

Json to_json(const ContextMessage& v) {
    Json o = Json::object();
    o["role"] = v.role;
    o["content"] = v.content;
    o["tool_call_id"] = json_or_null(v.tool_call_id);
    o["tool_calls"] = config::sort_keys(v.tool_calls);
    return o;
}

Json to_json(const ContextInfo& v) {
    Json o = Json::object();
    o["max_tokens"] = v.max_tokens;
    o["estimated_tokens"] = v.estimated_tokens;
    o["summary"] = json_or_null(v.summary);
    o["messages"] = list(v.messages);
    return o;
}

Json to_json(const SessionDetail& v) {
    Json o = Json::object();
    o["session_id"] = v.session_id;
    o["pid"] = v.pid;
    o["template"] = v.template_;
    o["name"] = v.name;
    o["state"] = v.state;
    o["status"] = v.status;
    o["end_type"] = json_or_null(v.end_type);
    o["ended_at"] = json_or_null(v.ended_at);
    o["created_at"] = v.created_at;
    o["last_active_age_secs"] = v.last_active_age_secs;
    o["user_id"] = json_or_null(v.user_id);
    if (v.template_vars) {
        Json vars = Json::object();
        for (const auto& [k, val] : *v.template_vars) vars[k] = val;
        o["template_vars"] = std::move(vars);
    } else {
        o["template_vars"] = nullptr;
    }
    o["instructions"] = v.instructions;
    o["tools"] = list(v.tools);
    o["budget"] = to_json(v.budget);
    o["budget_group"] = json_or_null(v.budget_group);
    o["cost_tracker"] = to_json(v.cost_tracker);
    o["parent"] = json_or_null(v.parent);
    o["children"] = list(v.children);
    o["context"] = to_json(v.context);
    o["last_user_message"] = json_or_null(v.last_user_message);
    o["turns"] = v.turns;
    o["errors"] = v.errors;
    o["prompt_tokens"] = v.prompt_tokens;
    o["completion_tokens"] = v.completion_tokens;
    o["events"] = list(v.events);
    return o;
}

Json to_json(const OkResponse& v) {
    Json o = Json::object();
    o["ok"] = v.ok;
    return o;
}

namespace {
template <class Row>
Json feedback_row(const char* key, const std::string& value, const Row& v) {
    Json o = Json::object();
    o[key] = value;
    o["likes"] = v.likes;
    o["dislikes"] = v.dislikes;
    o["cleared"] = v.cleared;
    return o;
}
}  // namespace

Json to_json(const TemplateFeedback& v) { return feedback_row("template", v.template_, v); }
Json to_json(const UserFeedback& v) { return feedback_row("user_id", v.user_id, v); }
Json to_json(const SessionFeedback& v) { return feedback_row("session_id", v.session_id, v); }

Json to_json(const FeedbackStats& v) {
    Json o = Json::object();
    o["likes"] = v.likes;
    o["dislikes"] = v.dislikes;
    o["cleared"] = v.cleared;
    o["by_template"] = list(v.by_template);
    o["by_user"] = list(v.by_user);
    o["by_session"] = list(v.by_session);
    return o;
}

Json to_json(const SystemStats& v) {
    Json o = Json::object();
    o["cpu_percent"] = config::f32_json(v.cpu_percent);
    o["mem_used_bytes"] = v.mem_used_bytes;
    o["mem_total_bytes"] = v.mem_total_bytes;
    o["mem_percent"] = config::f32_json(v.mem_percent);
    return o;
}

Json to_json(const UsageBucket& v) {
    Json o = Json::object();
    o["bucket_start"] = v.bucket_start;
    o["prompt_tokens"] = v.prompt_tokens;
    o["completion_tokens"] = v.completion_tokens;
    o["sessions_created"] = v.sessions_created;
    o["sessions_closed"] = v.sessions_closed;
    o["errors"] = v.errors;
    o["turns"] = v.turns;
    return o;
}

Json to_json(const DashboardSettings& v) {
    Json o = Json::object();
    o["version"] = v.version;
    o["provider_model"] = v.provider_model;
    o["provider_base_url"] = v.provider_base_url;
    o["concurrency_limit"] = v.concurrency_limit;
    o["session_ttl_secs"] = v.session_ttl_secs;
    o["live_reload"] = v.live_reload;
    o["admin_auth_enabled"] = v.admin_auth_enabled;
    o["admin_token_count"] = v.admin_token_count;
    o["web_login_enabled"] = v.web_login_enabled;
    o["web_user_count"] = v.web_user_count;
    return o;
}

Json to_json(const DashboardStats& v) {
    Json o = Json::object();
    o["uptime_secs"] = v.uptime_secs;
    o["system"] = to_json(v.system);
    o["active_sessions"] = v.active_sessions;
    o["total_sessions"] = v.total_sessions;
    o["active_processes"] = v.active_processes;
    o["agent_templates"] = v.agent_templates;
    o["budget_groups"] = v.budget_groups;
    o["live_spent_tokens"] = v.live_spent_tokens;
    o["series_bucket_secs"] = v.series_bucket_secs;
    o["series"] = list(v.series);
    o["settings"] = to_json(v.settings);
    if (!v.store_problems.empty()) o["store_problems"] = v.store_problems;
    return o;
}

Json to_json(const EventRecord& v) {
    Json o = Json::object();
    o["id"] = v.id;
    o["timestamp"] = v.timestamp;
    o["session_id"] = json_or_null(v.session_id);
    o["user_id"] = json_or_null(v.user_id);
    o["pid"] = v.pid;
    o["event_type"] = v.event_type;
    o["payload"] = config::sort_keys(v.payload);
    return o;
}

Json event_value(const EventRecord& v) { return config::sort_keys(to_json(v)); }

Json tool_calls_value(const std::vector<ToolCallRequest>& calls) { return config::sort_keys(corvane::to_json(calls)); }

}  // namespace corvane::api

namespace corvane::api {

Json to_json(const AgentProcessRow& v) {
    Json o = Json::object();
    o["pid"] = v.pid;
    o["name"] = v.name;
    o["state"] = v.state;
    o["spent_total"] = v.spent_total;
    o["max_per_turn"] = v.max_per_turn;
    o["max_total"] = json_or_null(v.max_total);
    o["monetary_micros"] = v.monetary_micros;
    o["tool_call_count"] = v.tool_call_count;
    o["tools"] = v.tools;
    o["context_tokens"] = v.context_tokens;
    o["parent"] = json_or_null(v.parent);
    o["children"] = v.children;
    return o;
}

Json to_json(const AgentStats& v) {
    Json o = Json::object();
    o["sessions"] = v.sessions;
    o["turns"] = v.turns;
    o["tool_calls"] = v.tool_calls;
    o["errors"] = v.errors;
    o["warnings"] = v.warnings;
    o["tool_errors"] = v.tool_errors;
    o["prompt_tokens"] = v.prompt_tokens;
    o["completion_tokens"] = v.completion_tokens;
    o["spent_total"] = v.spent_total;
    o["monetary_micros"] = v.monetary_micros;
    return o;
}

Json to_json(const BudgetGroupRow& v) {
    Json o = Json::object();
    o["label"] = v.label;
    o["spent_total"] = v.spent_total;
    o["max_total"] = json_or_null(v.max_total);
    o["bucket_tokens"] = std::isfinite(v.bucket_tokens) ? Json(v.bucket_tokens) : Json(nullptr);
    o["bucket_capacity"] = v.bucket_capacity;
    o["refill_per_sec"] = v.refill_per_sec;
    o["exhausted"] = v.exhausted;
    o["processes"] = v.processes;
    return o;
}

Json to_json(const ToolRow& v) {
    Json o = Json::object();
    o["name"] = v.name;
    o["description"] = v.description;
    o["parameters"] = v.parameters;
    return o;
}

Json to_json(const BenchScenarioRow& v) {
    Json o = Json::object();
    o["file"] = v.file;
    o["name"] = v.name;
    o["turns"] = v.turns;
    return o;
}

Json to_json(const FeedbackCounts& v) {
    Json o = Json::object();
    o["likes"] = v.likes;
    o["dislikes"] = v.dislikes;
    return o;
}

Json to_json(const AgentDetail& v) {
    Json o = Json::object();
    o["name"] = v.name;
    o["config_dir"] = v.config_dir;
    o["config"] = v.config;
    o["processes"] = list(v.processes);
    o["stats"] = to_json(v.stats);
    o["series"] = list(v.series);
    o["series_bucket_secs"] = v.series_bucket_secs;
    o["budget_group"] = v.budget_group ? to_json(*v.budget_group) : Json(nullptr);
    o["tools"] = list(v.tools);
    o["hooks"] = list(v.hooks);
    o["bench"] = list(v.bench);
    o["feedback"] = to_json(v.feedback);
    return o;
}

}  // namespace corvane::api

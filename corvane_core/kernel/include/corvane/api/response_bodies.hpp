/*
 * Plain records for the answers of the API, followed by the Describe specializations that turn
 * them into JSON. Code that answers fills a record and passes it to to_json for a JSON value or to
 * write_json for the text; both go through Describe<T>, whose `fields` tuple decides which members
 * appear and in what order. Nested records and lists of records are written through their own
 * descriptions, so each needs one as well. Totals and counts are ordinary members that nothing
 * here computes or checks against the lists beside them. A new member has to be added to both the
 * struct and its description.
 */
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

// With only the id set to "m" this writes
// {"id":"m","object":"model","created":0,"owned_by":"corvane"}; the constant parts come from the
// initializers.
struct ModelInfo {
    std::string id;
    std::string object = "model";
    std::int64_t created = 0;
    std::string owned_by = "corvane";
};

// Without models the list is still written: {"object":"list","data":[]}.
struct ModelList {
    std::string object = "list";
    std::vector<ModelInfo> data;
};

// A default record writes {"max_per_turn":0,"spent_total":0,"max_total":null}. The null keeps an
// absent total distinct from a total of 0, so readers must not treat the two alike.
struct BudgetInfo {
    std::uint32_t max_per_turn = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
};

// The members are 64 bits wide, while the token figures of BudgetInfo have 32. A client that holds
// JSON numbers as doubles reads them exactly only up to 9007199254740991.
struct CostTrackerInfo {
    std::uint64_t monetary_micros = 0;
    std::uint64_t token_surcharge = 0;
    std::uint64_t tool_call_count = 0;
};

// `budget` and `cost_tracker` come out as nested objects, while `budget_group` is just a string or
// null. The absent optionals `budget_group`, `parent` and `welcome` keep their keys with null.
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

// `total` is filled separately and is not derived from the size of `agents`; whoever builds the
// answer has to set it, or it goes out as 0.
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
    // Has to be set by the code that answers; a default record says {"killed":0,"ok":true}, which
    // reads as a success that ended nothing.
    std::uint64_t killed = 0;
    bool ok = true;
};

// The two optionals behave differently when absent: a template with just the name "x" writes
// {"name":"x","welcome":null,"tools":[],"hooks":[]}, with no `model` key at all.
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

// Two separate counts for one name; both start at 0 and neither is computed from the other here.
struct AgentSessionCount {
    std::string name;
    std::uint64_t sessions = 0;
    std::uint64_t total = 0;
};

// One row of a session listing. The budget and cost figures lie flat in the row, whereas
// SessionDetail nests them under `budget` and `cost_tracker`, so a client cannot read both answers
// with the same paths.
struct SessionSummary {
    std::string session_id;
    std::string pid;
    std::string template_;  // key `template`
    std::string state;
    std::string status;
    std::optional<std::string> user_id;
    std::string created_at;
    // An age and not a point in time: it is right for the moment the row was filled and grows
    // stale if the record is kept.
    std::uint64_t last_active_age_secs = 0;
    std::uint32_t max_per_turn = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_call_count = 0;
    // SessionDetail uses the same key `tools` for a list of names; here it is a number.
    std::uint64_t tools = 0;  // a count
    std::uint64_t messages = 0;
    std::uint32_t turns = 0;
    std::uint32_t errors = 0;
    std::uint64_t warnings = 0;
    std::uint64_t tool_errors = 0;
    std::uint64_t prompt_tokens = 0;
    std::optional<std::string> last_user_message;
};

// Live rows and history rows share one type, so a client can show both alike. `history_truncated`
// and `history_total` are set apart from `history`; its length alone does not give them.
struct SessionList {
    std::vector<AgentSessionCount> agents;
    std::vector<SessionSummary> sessions;
    std::vector<SessionSummary> history;
    bool history_truncated = false;
    // Signed, unlike the `total` counts of the other listings.
    std::int64_t history_total = 0;
};

// One message of a context, built from either of two sources by the functions below, so that a
// running session and a recorded one come out in the same shape.
struct ContextMessage {
    std::string role;
    std::string content;
    std::optional<std::string> tool_call_id;
    // Written even when null, since its field has no kOmitEmpty; clients find the key in every
    // message.
    Json tool_calls;  // null when there are none

    // A kernel message: the role's text, the tool calls as a generic array.
    static ContextMessage from_message(const Message& message);
    // A stored message of a recorded session: role and content as stored,
    // no call id, the tool calls from the member "tool_calls" of `meta`.
    static ContextMessage from_stored(const StoredMessage& message);
};

// The context part of SessionDetail. An absent `summary` is written as null, and an empty
// `messages` as [].
struct ContextInfo {
    std::uint32_t max_tokens = 0;
    std::uint32_t estimated_tokens = 0;
    std::optional<std::string> summary;
    std::vector<ContextMessage> messages;
};

// Everything shown of one session. Members that a session may lack, such as `end_type`, `ended_at`
// or `parent`, are optionals and appear as null, so the set of keys is the same for each session.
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
    // An absent map is written as null and an empty one as {}. std::map iterates in ascending key
    // order, so the order in which variables were inserted does not show.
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
    // Written through Describe<EventRecord> below, which sorts the keys of each payload.
    std::vector<EventRecord> events;
};

// The plain confirmation; a default record writes {"ok":true}.
struct OkResponse {
    bool ok = true;
};

// Feedback counts of one template. The user and session records below repeat the same three counts
// and differ only in their first key.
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

// Overall counts with three breakdowns of them. The sums are not formed here, so the totals and
// the lists have to be filled from the same data to agree.
struct FeedbackStats {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
    std::vector<TemplateFeedback> by_template;
    std::vector<UserFeedback> by_user;
    std::vector<SessionFeedback> by_session;
};

// The percentages are floats, and a NaN or infinity in them goes out as null; a client has to
// accept null for both.
struct SystemStats {
    float cpu_percent = 0.0f;
    std::uint64_t mem_used_bytes = 0;
    std::uint64_t mem_total_bytes = 0;
    // Held beside the two byte counts and not derived from them, so it has to be set from the same
    // reading: 4 of 16 GiB used belongs with 25.
    float mem_percent = 0.0f;
};

// For tokens and web users the record holds counts only, not the values themselves. It is sent as
// part of the dashboard answer, so whatever is added here and to its description reaches the
// client.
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

// The whole dashboard answer in one record. It mixes figures of the present moment, such as
// `active_sessions`, with a time series and the settings, which are nested as objects of their
// own.
struct DashboardStats {
    std::uint64_t uptime_secs = 0;
    SystemStats system;
    std::uint64_t active_sessions = 0;
    std::int64_t total_sessions = 0;
    std::uint64_t active_processes = 0;
    std::uint64_t agent_templates = 0;
    std::uint64_t budget_groups = 0;
    std::uint64_t live_spent_tokens = 0;
    // What the groups counted there spent over their lives, and since when
    // the oldest of them counts (RFC 3339, UTC; absent without a group).
    std::uint64_t budget_spent_total = 0;
    // Marked kOmitEmpty in the description, so without a group the key itself is missing and is
    // not written as null.
    std::optional<std::string> budget_spent_since;
    // The width of the buckets in `series`. The default of 0 is no usable width, so it has to be
    // set together with the series; AgentDetail starts at 300 instead.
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
    // The full form here and the short form in `parent` are different texts, so a row's parent
    // cannot be found by comparing the two for equality.
    std::string pid;  // full form
    std::string name;
    std::string state;
    std::uint32_t spent_total = 0;
    std::uint32_t max_per_turn = 0;
    std::optional<std::uint32_t> max_total;
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_call_count = 0;
    // The number of tools; their names and descriptions are in the `tools` list of AgentDetail.
    std::uint64_t tools = 0;  // a count
    std::uint32_t context_tokens = 0;
    std::optional<std::string> parent;  // short form
    // Also a number, whereas AgentInfo and SessionDetail list the children under this key.
    std::uint64_t children = 0;         // a count
};

// The shared budget group of a template.
struct BudgetGroupRow {
    std::string label;
    std::uint32_t spent_total = 0;
    // Null in the answer when absent, which differs from a limit of 0.
    std::optional<std::uint32_t> max_total;
    // A double, so that a level between whole tokens, such as 2.5, survives; capacity and refill
    // rate are whole numbers.
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    // Stored as its own flag, not worked out from `spent_total` and `max_total` here, so it has to
    // be set along with them.
    bool exhausted = false;
    std::uint64_t processes = 0;  // rows of the detail's `processes`
};

// One tool with its parameter description as free JSON, which is passed on in the answer without a
// described type of its own.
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

// Only likes and dislikes; the `cleared` count of the feedback statistics has no place in the
// agent's detail.
struct FeedbackCounts {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
};

// Everything the agent page shows of one template.
struct AgentDetail {
    std::string name;
    std::string config_dir;
    // Free JSON written without kSortKeys, so the key order is not forced to ascending as it is
    // for event payloads.
    Json config;  // the template in its served form
    std::vector<AgentProcessRow> processes;
    SessionTotals stats;  // over the recorded sessions of the template
    std::vector<UsageBucket> series;
    // Five minutes by default. It has to match the width used to build `series`, or a client will
    // place the buckets wrongly.
    std::int64_t series_bucket_secs = 300;
    // An object under this key, or null; AgentInfo and SessionDetail give a string under the same
    // key.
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
// Gives the same sorted form that `tool_calls` of a ContextMessage gets when written.
Json tool_calls_value(const std::vector<ToolCallRequest>& calls);

}  // namespace corvane::api

// The records of the bodies: their keys in the order they are written.
namespace corvane::config {

// The order of the tuple is the order of the keys in the answer, so moving an entry changes the
// body text even though the struct stays the same. The alias T names the record whose members the
// entries point to.
template <>
struct Describe<api::ModelInfo> {
    using T = api::ModelInfo;
    static constexpr std::string_view name = "ModelInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(object), CORVANE_FIELD(created), CORVANE_FIELD(owned_by),
    };
};

template <>
struct Describe<api::ModelList> {
    using T = api::ModelList;
    static constexpr std::string_view name = "ModelList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(object), CORVANE_FIELD(data),
    };
};

template <>
struct Describe<api::BudgetInfo> {
    using T = api::BudgetInfo;
    static constexpr std::string_view name = "BudgetInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total),
    };
};

template <>
struct Describe<api::CostTrackerInfo> {
    using T = api::CostTrackerInfo;
    static constexpr std::string_view name = "CostTrackerInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(monetary_micros), CORVANE_FIELD(token_surcharge), CORVANE_FIELD(tool_call_count),
    };
};

template <>
struct Describe<api::AgentInfo> {
    using T = api::AgentInfo;
    // The name of the record type. It is separate from the key `name` in the fields, which stands
    // for the member of AgentInfo.
    static constexpr std::string_view name = "AgentInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name), CORVANE_FIELD(state), CORVANE_FIELD(tools),
        CORVANE_FIELD(instructions), CORVANE_FIELD(budget), CORVANE_FIELD(budget_group), CORVANE_FIELD(cost_tracker),
        CORVANE_FIELD(parent), CORVANE_FIELD(children), CORVANE_FIELD(welcome),
    };
};

template <>
struct Describe<api::AgentList> {
    using T = api::AgentList;
    static constexpr std::string_view name = "AgentList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(agents), CORVANE_FIELD(total),
    };
};

template <>
struct Describe<api::CreateAgentResponse> {
    using T = api::CreateAgentResponse;
    static constexpr std::string_view name = "CreateAgentResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name),
    };
};

template <>
struct Describe<api::KillAgentResponse> {
    using T = api::KillAgentResponse;
    static constexpr std::string_view name = "KillAgentResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(killed), CORVANE_FIELD(ok),
    };
};

// kOmitEmpty on `model` alone is what drops that key when absent, while `welcome` stays as null.
template <>
struct Describe<api::TemplateInfo> {
    using T = api::TemplateInfo;
    static constexpr std::string_view name = "TemplateInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(welcome), CORVANE_FIELD(tools), CORVANE_FIELD(hooks),
        CORVANE_FIELD(model, kOmitEmpty),
    };
};

template <>
struct Describe<api::TemplateList> {
    using T = api::TemplateList;
    static constexpr std::string_view name = "TemplateList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(templates), CORVANE_FIELD(total),
    };
};

template <>
struct Describe<api::AgentSessionCount> {
    using T = api::AgentSessionCount;
    static constexpr std::string_view name = "AgentSessionCount";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(sessions), CORVANE_FIELD(total),
    };
};

// The key `template` is given by hand because the member is called `template_`; the other keys
// equal their member names.
template <>
struct Describe<api::SessionSummary> {
    using T = api::SessionSummary;
    static constexpr std::string_view name = "SessionSummary";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(session_id), CORVANE_FIELD(pid), field("template", &T::template_), CORVANE_FIELD(state),
        CORVANE_FIELD(status), CORVANE_FIELD(user_id), CORVANE_FIELD(created_at), CORVANE_FIELD(last_active_age_secs),
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total),
        CORVANE_FIELD(monetary_micros), CORVANE_FIELD(tool_call_count), CORVANE_FIELD(tools), CORVANE_FIELD(messages),
        CORVANE_FIELD(turns), CORVANE_FIELD(errors), CORVANE_FIELD(warnings), CORVANE_FIELD(tool_errors),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(last_user_message),
    };
};

template <>
struct Describe<api::SessionList> {
    using T = api::SessionList;
    static constexpr std::string_view name = "SessionList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(agents), CORVANE_FIELD(sessions), CORVANE_FIELD(history), CORVANE_FIELD(history_truncated),
        CORVANE_FIELD(history_total),
    };
};

// kSortKeys orders the members of every object inside `tool_calls`, so equal calls give equal text
// whatever order their arguments arrived in.
template <>
struct Describe<api::ContextMessage> {
    using T = api::ContextMessage;
    static constexpr std::string_view name = "ContextMessage";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(role), CORVANE_FIELD(content), CORVANE_FIELD(tool_call_id), CORVANE_FIELD(tool_calls, kSortKeys),
    };
};

template <>
struct Describe<api::ContextInfo> {
    using T = api::ContextInfo;
    static constexpr std::string_view name = "ContextInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_tokens), CORVANE_FIELD(estimated_tokens), CORVANE_FIELD(summary), CORVANE_FIELD(messages),
    };
};

// Keys come out in this order, which differs from the struct only if one of the two is edited
// alone; keep them in step.
template <>
struct Describe<api::SessionDetail> {
    using T = api::SessionDetail;
    static constexpr std::string_view name = "SessionDetail";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(session_id), CORVANE_FIELD(pid), field("template", &T::template_), CORVANE_FIELD(name),
        CORVANE_FIELD(state), CORVANE_FIELD(status), CORVANE_FIELD(end_type), CORVANE_FIELD(ended_at),
        CORVANE_FIELD(created_at), CORVANE_FIELD(last_active_age_secs), CORVANE_FIELD(user_id),
        CORVANE_FIELD(template_vars), CORVANE_FIELD(instructions), CORVANE_FIELD(tools), CORVANE_FIELD(budget),
        CORVANE_FIELD(budget_group), CORVANE_FIELD(cost_tracker), CORVANE_FIELD(parent), CORVANE_FIELD(children),
        CORVANE_FIELD(context), CORVANE_FIELD(last_user_message), CORVANE_FIELD(turns), CORVANE_FIELD(errors),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(events),
    };
};

template <>
struct Describe<api::OkResponse> {
    using T = api::OkResponse;
    static constexpr std::string_view name = "OkResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(ok),
    };
};

template <>
struct Describe<api::TemplateFeedback> {
    using T = api::TemplateFeedback;
    static constexpr std::string_view name = "TemplateFeedback";
    static constexpr auto fields = std::tuple{
        field("template", &T::template_), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<api::UserFeedback> {
    using T = api::UserFeedback;
    static constexpr std::string_view name = "UserFeedback";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(user_id), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<api::SessionFeedback> {
    using T = api::SessionFeedback;
    static constexpr std::string_view name = "SessionFeedback";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(session_id), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<api::FeedbackStats> {
    using T = api::FeedbackStats;
    static constexpr std::string_view name = "FeedbackStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared), CORVANE_FIELD(by_template),
        CORVANE_FIELD(by_user), CORVANE_FIELD(by_session),
    };
};

template <>
struct Describe<api::SystemStats> {
    using T = api::SystemStats;
    static constexpr std::string_view name = "SystemStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(cpu_percent), CORVANE_FIELD(mem_used_bytes), CORVANE_FIELD(mem_total_bytes),
        CORVANE_FIELD(mem_percent),
    };
};

template <>
struct Describe<corvane::UsageBucket> {
    using T = corvane::UsageBucket;
    static constexpr std::string_view name = "UsageBucket";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bucket_start), CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens),
        CORVANE_FIELD(sessions_created), CORVANE_FIELD(sessions_closed), CORVANE_FIELD(errors), CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<api::DashboardSettings> {
    using T = api::DashboardSettings;
    static constexpr std::string_view name = "DashboardSettings";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(version), CORVANE_FIELD(provider_model), CORVANE_FIELD(provider_base_url),
        CORVANE_FIELD(concurrency_limit), CORVANE_FIELD(session_ttl_secs), CORVANE_FIELD(live_reload),
        CORVANE_FIELD(admin_auth_enabled), CORVANE_FIELD(admin_token_count), CORVANE_FIELD(web_login_enabled),
        CORVANE_FIELD(web_user_count),
    };
};

// The three fields with kOmitEmpty are missing from the body when empty: a start without budget
// groups or problems shows none of `budget_spent_since`, `store_problems` and `config_problems`.
template <>
struct Describe<api::DashboardStats> {
    using T = api::DashboardStats;
    static constexpr std::string_view name = "DashboardStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(uptime_secs), CORVANE_FIELD(system), CORVANE_FIELD(active_sessions),
        CORVANE_FIELD(total_sessions), CORVANE_FIELD(active_processes), CORVANE_FIELD(agent_templates),
        CORVANE_FIELD(budget_groups), CORVANE_FIELD(live_spent_tokens), CORVANE_FIELD(budget_spent_total),
        CORVANE_FIELD(budget_spent_since, kOmitEmpty), CORVANE_FIELD(series_bucket_secs),
        CORVANE_FIELD(series), CORVANE_FIELD(settings), CORVANE_FIELD(store_problems, kOmitEmpty),
        CORVANE_FIELD(config_problems, kOmitEmpty),
    };
};

// Only the payload is generic JSON and needs kSortKeys; the record's own keys keep the order
// listed here.
template <>
struct Describe<corvane::EventRecord> {
    using T = corvane::EventRecord;
    static constexpr std::string_view name = "EventRecord";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(timestamp), CORVANE_FIELD(session_id), CORVANE_FIELD(user_id),
        CORVANE_FIELD(pid), CORVANE_FIELD(event_type), CORVANE_FIELD(payload, kSortKeys),
    };
};

template <>
struct Describe<api::AgentProcessRow> {
    using T = api::AgentProcessRow;
    static constexpr std::string_view name = "AgentProcessRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name), CORVANE_FIELD(state), CORVANE_FIELD(spent_total),
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(max_total), CORVANE_FIELD(monetary_micros),
        CORVANE_FIELD(tool_call_count), CORVANE_FIELD(tools), CORVANE_FIELD(context_tokens), CORVANE_FIELD(parent),
        CORVANE_FIELD(children),
    };
};

// Describes a record of the event database, so that AgentDetail can nest it as `stats`.
template <>
struct Describe<corvane::SessionTotals> {
    using T = corvane::SessionTotals;
    static constexpr std::string_view name = "SessionTotals";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(sessions), CORVANE_FIELD(turns), CORVANE_FIELD(tool_calls), CORVANE_FIELD(errors),
        CORVANE_FIELD(warnings), CORVANE_FIELD(tool_errors), CORVANE_FIELD(prompt_tokens),
        CORVANE_FIELD(completion_tokens), CORVANE_FIELD(spent_total), CORVANE_FIELD(monetary_micros),
    };
};

template <>
struct Describe<api::BudgetGroupRow> {
    using T = api::BudgetGroupRow;
    static constexpr std::string_view name = "BudgetGroupRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(label), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total), CORVANE_FIELD(bucket_tokens),
        CORVANE_FIELD(bucket_capacity), CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(exhausted),
        CORVANE_FIELD(processes),
    };
};

// `parameters` carries no kSortKeys, unlike the payload of an event or the tool calls of a
// message.
template <>
struct Describe<api::ToolRow> {
    using T = api::ToolRow;
    static constexpr std::string_view name = "ToolRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(description), CORVANE_FIELD(parameters),
    };
};

template <>
struct Describe<api::BenchScenarioRow> {
    using T = api::BenchScenarioRow;
    static constexpr std::string_view name = "BenchScenarioRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(file), CORVANE_FIELD(name), CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<api::FeedbackCounts> {
    using T = api::FeedbackCounts;
    static constexpr std::string_view name = "FeedbackCounts";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(likes), CORVANE_FIELD(dislikes),
    };
};

// An absent `budget_group` stays as null, but an absent `reload_problem` drops its key, so the
// presence of that key alone tells a client that a file did not read.
template <>
struct Describe<api::AgentDetail> {
    using T = api::AgentDetail;
    static constexpr std::string_view name = "AgentDetail";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(config_dir), CORVANE_FIELD(config), CORVANE_FIELD(processes),
        CORVANE_FIELD(stats), CORVANE_FIELD(series), CORVANE_FIELD(series_bucket_secs), CORVANE_FIELD(budget_group),
        CORVANE_FIELD(tools), CORVANE_FIELD(hooks), CORVANE_FIELD(bench), CORVANE_FIELD(feedback),
        CORVANE_FIELD(reload_problem, kOmitEmpty),
    };
};

}  // namespace corvane::config

namespace corvane::api {

// A body as a JSON value, keys in declared order.
template <config::DescribedStruct T>
Json to_json(const T& body) {
    // The qualification is needed: a plain to_json(body) would find this same template and call
    // itself without end.
    return config::to_json(body);
}

// The body text of an answer, written straight into the text (the text of
// to_json, byte for byte).
template <config::DescribedStruct T>
std::string write_json(const T& body) {
    // Goes straight to text without building a JSON value first, which spares the copy for large
    // answers such as a session's detail. Use to_json when the value is to be changed or nested
    // before it is sent.
    return config::json_text(body);
}

}  // namespace corvane::api

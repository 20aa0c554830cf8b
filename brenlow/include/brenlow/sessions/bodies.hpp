/*
 * Plain aggregates hold the answers, and a Describe specialisation for each, in the second half,
 * lists its members as a tuple. A handler fills the struct, and the JSON writer reads the tuple to
 * learn the keys and their order, going down into nested structs through their own descriptions.
 * The two halves must therefore change together: a member missing from its tuple still compiles
 * but never reaches the client. BudgetInfo and CostTrackerInfo are shared by the agent list and
 * the session detail, so a change to either shows in both answers.
 */
#pragma once
// The bodies of the sessions area's answers: the model list, the agents and
// templates of the agents API, the session list and a session's detail.
//
// Each is written compactly with its keys in declared order
// (corvane/api/body_forms.hpp); an absent optional is written as null with
// its key kept (only `model` of a template is left out when absent); other
// lists are always written. The tool calls of a context message are written
// with the keys of every object in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/api/body_forms.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/json.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/services.hpp"

namespace brenlow::sessions {

// With only the id set, the defaults complete the entry: id "x" becomes
// {"id":"x","object":"model","created":0,"owned_by":"corvane"}.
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

// max_total is optional so that "none set" stays distinct from a limit of 0: 300 spent of 1000 per
// turn and no total gives {"max_per_turn":1000,"spent_total":300,"max_total":null}.
struct BudgetInfo {
    std::uint32_t max_per_turn = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
};

// These are 64-bit integers, so adding them up has no rounding. A client that reads JSON numbers
// as doubles, as JavaScript does, holds them exactly only up to 9007199254740992.
struct CostTrackerInfo {
    std::uint64_t monetary_micros = 0;
    std::uint64_t token_surcharge = 0;
    std::uint64_t tool_call_count = 0;
};

// The budget and cost are nested objects here, unlike the flat keys of SessionSummary. A process
// without a parent or children shows "parent":null but "children":[], so a client tests the two
// differently.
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

// The total is a field of its own and is not taken from the size of the list, since the list is
// paged. Whoever fills the list must set it too; left alone it says 0 even beside a full list.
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

// Both counts are supplied by the filler; nothing in these types ties them to the rows of the
// SessionList that carries them.
struct AgentSessionCount {
    std::string name;
    std::uint64_t sessions = 0;
    std::uint64_t total = 0;
};

// One row of the session list. Budget and cost figures sit directly in the row under the names
// they have in BudgetInfo and CostTrackerInfo, but token_surcharge is not among them. Beware of
// "tools": it is a number here and an array of names in SessionDetail, so a client cannot read
// both with one type.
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

// Both row lists use SessionSummary, so a key added there appears in each. The history's flag and
// total are independent of the history vector: filling the vector alone leaves false and 0 in the
// answer.
struct SessionList {
    std::vector<AgentSessionCount> agents;
    std::vector<SessionSummary> sessions;
    std::vector<SessionSummary> history;
    bool history_truncated = false;
    std::int64_t history_total = 0;
};

// Two named makers bring messages from different sources to one shape, so a client reads them
// alike. They differ in the call id: a message made by from_stored has "tool_call_id":null even if
// it answers a tool call.
struct ContextMessage {
    std::string role;
    std::string content;
    std::optional<std::string> tool_call_id;
    corvane::Json tool_calls;  // null when there are none

    // A kernel message: the role's text, the tool calls as a generic array.
    static ContextMessage from_message(const corvane::Message& message);
    // A stored message of a recorded session: role and content as stored,
    // no call id, the tool calls from the member "tool_calls" of `meta`.
    static ContextMessage from_stored(const corvane::StoredMessage& message);
};

// Without a summary the key stays as null, which a client can tell from a summary that is an empty
// text.
struct ContextInfo {
    std::uint32_t max_tokens = 0;
    std::uint32_t estimated_tokens = 0;
    std::optional<std::string> summary;
    std::vector<ContextMessage> messages;
};

// The full view of one session. end_type and ended_at are separate optionals, and the type does
// not make them present or absent together; the filler has to keep them consistent.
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
    // Absent and empty differ in the answer: no map gives null, an empty map gives {}. Being a
    // std::map, it iterates its names in ascending order whatever the order of insertion.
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
    std::vector<corvane::EventRecord> events;
};

}  // namespace brenlow::sessions

namespace corvane::config {

// The specialisations stand in the namespace of the Describe template, after the structs, because
// they take pointers to members and need complete types. Each must be visible before anything
// first uses Describe for its type. The alias T is what the field entries name the struct by.
template <>
struct Describe<brenlow::sessions::ModelInfo> {
    using T = brenlow::sessions::ModelInfo;
    static constexpr std::string_view name = "ModelInfo";
    // The tuple's order is the key order the client sees, not the order of the struct's members;
    // the two agree here and should be kept so for the reader's sake.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(object), CORVANE_FIELD(created), CORVANE_FIELD(owned_by),
    };
};

template <>
struct Describe<brenlow::sessions::ModelList> {
    using T = brenlow::sessions::ModelList;
    static constexpr std::string_view name = "ModelList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(object), CORVANE_FIELD(data),
    };
};

template <>
struct Describe<brenlow::sessions::BudgetInfo> {
    using T = brenlow::sessions::BudgetInfo;
    static constexpr std::string_view name = "BudgetInfo";
    // max_total carries no omit flag, so its key is written even when it is absent.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total),
    };
};

template <>
struct Describe<brenlow::sessions::CostTrackerInfo> {
    using T = brenlow::sessions::CostTrackerInfo;
    static constexpr std::string_view name = "CostTrackerInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(monetary_micros), CORVANE_FIELD(token_surcharge), CORVANE_FIELD(tool_call_count),
    };
};

template <>
struct Describe<brenlow::sessions::AgentInfo> {
    using T = brenlow::sessions::AgentInfo;
    static constexpr std::string_view name = "AgentInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name), CORVANE_FIELD(state), CORVANE_FIELD(tools),
        CORVANE_FIELD(instructions), CORVANE_FIELD(budget), CORVANE_FIELD(budget_group), CORVANE_FIELD(cost_tracker),
        CORVANE_FIELD(parent), CORVANE_FIELD(children), CORVANE_FIELD(welcome),
    };
};

template <>
struct Describe<brenlow::sessions::AgentList> {
    using T = brenlow::sessions::AgentList;
    static constexpr std::string_view name = "AgentList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(agents), CORVANE_FIELD(total),
    };
};

template <>
struct Describe<brenlow::sessions::CreateAgentResponse> {
    using T = brenlow::sessions::CreateAgentResponse;
    static constexpr std::string_view name = "CreateAgentResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name),
    };
};

template <>
struct Describe<brenlow::sessions::KillAgentResponse> {
    using T = brenlow::sessions::KillAgentResponse;
    static constexpr std::string_view name = "KillAgentResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(killed), CORVANE_FIELD(ok),
    };
};

template <>
struct Describe<brenlow::sessions::TemplateInfo> {
    using T = brenlow::sessions::TemplateInfo;
    static constexpr std::string_view name = "TemplateInfo";
    // The flag on model makes the difference between the two optionals: a template "a" with
    // neither gives {"name":"a","welcome":null,"tools":[],"hooks":[]}, with no model key at all.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(welcome), CORVANE_FIELD(tools), CORVANE_FIELD(hooks),
        CORVANE_FIELD(model, kOmitEmpty),
    };
};

template <>
struct Describe<brenlow::sessions::TemplateList> {
    using T = brenlow::sessions::TemplateList;
    static constexpr std::string_view name = "TemplateList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(templates), CORVANE_FIELD(total),
    };
};

template <>
struct Describe<brenlow::sessions::AgentSessionCount> {
    using T = brenlow::sessions::AgentSessionCount;
    static constexpr std::string_view name = "AgentSessionCount";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(sessions), CORVANE_FIELD(total),
    };
};

template <>
struct Describe<brenlow::sessions::SessionSummary> {
    using T = brenlow::sessions::SessionSummary;
    static constexpr std::string_view name = "SessionSummary";
    // The member is called template_ because template is a C++ keyword. The macro takes the key
    // from the member's name, so this entry spells out the key and the member pointer instead;
    // with the macro the client would get "template_".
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
struct Describe<brenlow::sessions::SessionList> {
    using T = brenlow::sessions::SessionList;
    static constexpr std::string_view name = "SessionList";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(agents), CORVANE_FIELD(sessions), CORVANE_FIELD(history), CORVANE_FIELD(history_truncated),
        CORVANE_FIELD(history_total),
    };
};

template <>
struct Describe<brenlow::sessions::ContextMessage> {
    using T = brenlow::sessions::ContextMessage;
    static constexpr std::string_view name = "ContextMessage";
    // kSortKeys reaches inside the tool_calls value only: a call held as name, then id is written
    // as id, then name. The message's own keys keep the tuple's order, with role first.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(role), CORVANE_FIELD(content), CORVANE_FIELD(tool_call_id), CORVANE_FIELD(tool_calls, kSortKeys),
    };
};

template <>
struct Describe<brenlow::sessions::ContextInfo> {
    using T = brenlow::sessions::ContextInfo;
    static constexpr std::string_view name = "ContextInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_tokens), CORVANE_FIELD(estimated_tokens), CORVANE_FIELD(summary), CORVANE_FIELD(messages),
    };
};

template <>
struct Describe<brenlow::sessions::SessionDetail> {
    using T = brenlow::sessions::SessionDetail;
    static constexpr std::string_view name = "SessionDetail";
    // budget, cost_tracker and context are written as nested objects through the descriptions
    // above, so their keys are changed there. The template entry names its key by hand for the
    // same reason as in SessionSummary.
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

}  // namespace corvane::config

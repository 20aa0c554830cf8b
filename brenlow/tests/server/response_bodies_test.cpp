// The API's typed response bodies, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvane/api/body_forms.hpp"
#include "support/answer_bodies.hpp"

namespace corvane::api {
namespace {

using namespace testing_bodies;

// One row of the table: the body as already serialised, and the exact text it must equal.
// Serialising happens while the parameter list is built, so the test itself only compares.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    std::string written;
    const char* expected;
};

class ResponseBody : public ::testing::TestWithParam<Case> {};

// One side is a std::string, so this compares the characters and not the pointers. Key order,
// spacing and number format all count, since nothing is parsed back.
TEST_P(ResponseBody, Text) { EXPECT_EQ(GetParam().written, GetParam().expected); }

// Sets only some fields, so that the expected text also pins the defaults: empty arrays for tools
// and children, null for budget_group, parent and welcome, and zeros in cost_tracker.
AgentInfo bare_agent() {
    AgentInfo a;
    a.pid = "1a2b3c4d";
    a.name = "helper";
    // The closing parenthesis followed by a quote in the JSON would end a plain raw string, so the
    // expected text for such a state uses the J delimiter. The same holds for the terminated(...)
    // states below.
    a.state = "blocked(waiting)";
    // Holds two quotes and a line break, which must leave as backslash escapes.
    a.instructions = "Be \"nice\"\n";
    // In order: max_per_turn, spent_total and max_total. The missing maximum is written as null,
    // not left out.
    a.budget = {4096, 10, std::nullopt};
    return a;
}

// A live session with its counters left at zero. Its user_id, max_total and last_user_message are
// unset and must still appear, as null.
SessionSummary summary() {
    SessionSummary s;
    s.session_id = "s1";
    s.pid = "p";
    // The trailing underscore is needed because template is a C++ keyword; the JSON key is plain
    // "template".
    s.template_ = "t";
    s.state = "ready";
    s.status = "active";
    s.created_at = "2025-01-01T00:00:00Z";
    // A number here, whereas the agent and session details write tools as an array.
    s.tools = 3;
    return s;
}

Message assistant_with_calls() {
    Message m = Message::assistant("calling");
    // The arguments are text that happens to be JSON, and they stay a string: {"q":"x"} is written
    // with its quotes escaped, not as a nested object. Each call's keys come out as arguments, id,
    // name, not in the order given here.
    m.tool_calls = std::vector<ToolCallRequest>{{"c1", "search", R"({"q":"x"})"}, {"c2", "read", "{}"}};
    return m;
}

EventRecord event() {
    // The payload's keys are out of order on purpose. Both forms write them sorted at every depth,
    // so a comes before z and x before y, while array elements keep their places. The typed form
    // starts the record itself with id, whereas event_value sorts those keys too and starts with
    // event_type.
    return EventRecord{7, "2025-01-01 00:00:00", "s1", std::nullopt, "p", "turn_end", Json::parse(R"({"z":1,"a":{"c":2,"b":[{"y":1,"x":2}]}})")};
}

// A closed session read back from storage. Its three messages differ in their meta text, which
// from_stored has to turn into tool_calls or null without losing a message.
SessionDetail recorded_detail() {
    SessionDetail d;
    d.session_id = "s";
    d.pid = "p";
    d.template_ = "t";
    d.name = "n";
    d.state = "terminated(closed)";
    d.status = "closed";
    // Set without an end time, so ended_at must be written as null beside it.
    d.end_type = "closed";
    d.created_at = "c";
    d.template_vars = std::map<std::string, std::string>{{"city", "Riga"}};
    StoredMessage with_calls;
    with_calls.role = "assistant";
    with_calls.content = "x";
    // The spaces around the object are accepted, only tool_calls is taken from it, and "other" is
    // dropped. The call's keys are turned round, from name, id to id, name.
    with_calls.meta = R"( {"tool_calls":[{"name":"n","id":"i"}],"other":1} )";
    StoredMessage array_meta;
    // An unknown role is passed through as it stands, neither refused nor replaced.
    array_meta.role = "weird";
    array_meta.content = "y";
    // Valid JSON but not an object, so there are no calls to find and tool_calls is null.
    array_meta.meta = "[1]";
    StoredMessage bad_meta;
    bad_meta.role = "user";
    bad_meta.content = "z";
    // Text that does not parse also gives null, and role and content are still written: one
    // damaged record must not cost the whole answer.
    bad_meta.meta = "{not json";
    // The order of this list is the order in the output, and the expected text relies on it.
    d.context.messages = {ContextMessage::from_stored(with_calls), ContextMessage::from_stored(array_meta),
                          ContextMessage::from_stored(bad_meta)};
    d.events = {event()};
    return d;
}

// Every row of the agent detail filled, with the values at the ends of their ranges.
AgentDetail full_detail() {
    AgentDetail d;
    d.name = "helper";
    d.config_dir = "help";
    d.config = Json::object({{"name", "helper"}, {"tools", Json::array({"fs_read"})}});
    // These rows are filled by position, so a field added or moved in AgentProcessRow shifts the
    // values after it. The largest 32-bit and 64-bit numbers must keep every digit:
    // 18446744073709551615 would be rounded if it passed through a double, and would turn negative
    // as a signed number. The first row has no parent and writes null, the second names one.
    d.processes = {AgentProcessRow{"0123456789abcdef0123456789abcdef0123", "helper#s1", "terminated(killed)",
                                   std::numeric_limits<std::uint32_t>::max(), 4000, std::nullopt,
                                   std::numeric_limits<std::uint64_t>::max(), 2, 3, 17, std::nullopt, 0},
                   AgentProcessRow{"fedcba98-0000-0000-0000-000000000000", "helper#s2", "ready", 0, 1, 200000, 0, 0,
                                   0, 0, std::string("01234567"), 4}};
    // The smallest and largest signed 64-bit values stand at the two ends, with 1 to 8 between
    // them, so that two swapped fields show up in the text.
    d.stats = SessionTotals{std::numeric_limits<std::int64_t>::min(), 1, 2, 3, 4, 5, 6, 7, 8,
                         std::numeric_limits<std::int64_t>::max()};
    // A negative start must keep its sign. The width of 300 in the expected text comes from the
    // default of series_bucket_secs, which is not set here.
    d.series = {UsageBucket{-300, 1, 2, 3, 4, 5, 6}};
    // JSON has no NaN, so bucket_tokens is written as null, the same as the unset max_total before
    // it.
    d.budget_group = BudgetGroupRow{"team", 5, std::nullopt, std::numeric_limits<double>::quiet_NaN(), 100, 2, true, 2};
    // The description's quotes are escaped because it is text, while the parameters go in as a
    // nested object.
    d.tools = {ToolRow{"fs_read", "Reads \"a\" file", Json::object({{"type", "object"}})}};
    d.hooks = {"audit"};
    // An empty file name stays an empty string and does not become null.
    d.bench = {BenchScenarioRow{"", "s", 0}, BenchScenarioRow{"b.yaml", "t", 3}};
    // Counts are signed, and a negative one is written as it is, not raised to 0.
    d.feedback = FeedbackCounts{-1, 2};
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseBody,
    ::testing::Values(
        Case{"model_list", write_json(ModelList{"list", {ModelInfo{"helper", "model", 1700000000, "corvane"}}}),
             R"({"object":"list","data":[{"id":"helper","object":"model","created":1700000000,"owned_by":"corvane"}]})"},
        Case{"empty_agent_list", write_json(AgentList{}), R"({"agents":[],"total":0})"},
        Case{"agent_nulls", write_json(AgentList{{bare_agent()}, 1}),
             R"J({"agents":[{"pid":"1a2b3c4d","name":"helper","state":"blocked(waiting)","tools":[],)J"
             R"("instructions":"Be \"nice\"\n","budget":{"max_per_turn":4096,"spent_total":10,"max_total":null},)"
             R"("budget_group":null,"cost_tracker":{"monetary_micros":0,"token_surcharge":0,"tool_call_count":0},)"
             R"("parent":null,"children":[],"welcome":null}],"total":1})"},
        Case{"create_agent", write_json(CreateAgentResponse{"abc", "x"}), R"({"pid":"abc","name":"x"})"},
        Case{"template_without_model", write_json(TemplateList{{TemplateInfo{"t", std::nullopt, {"a"}, {}, std::nullopt}}, 1}),
             R"({"templates":[{"name":"t","welcome":null,"tools":["a"],"hooks":[]}],"total":1})"},
        Case{"template_with_model", write_json(TemplateInfo{"t", "Привет", {}, {"memory"}, "fast"}),
             R"({"name":"t","welcome":"Привет","tools":[],"hooks":["memory"],"model":"fast"})"},
        Case{"session_list", write_json(SessionList{{AgentSessionCount{"t", 1, 4}}, {summary()}, {}, true, -1}),
             R"({"agents":[{"name":"t","sessions":1,"total":4}],"sessions":[{"session_id":"s1","pid":"p","template":"t",)"
             R"("state":"ready","status":"active","user_id":null,"created_at":"2025-01-01T00:00:00Z",)"
             R"("last_active_age_secs":0,"max_per_turn":0,"spent_total":0,"max_total":null,"monetary_micros":0,)"
             R"("tool_call_count":0,"tools":3,"messages":0,"turns":0,"errors":0,"warnings":0,"tool_errors":0,)"
             R"("prompt_tokens":0,"last_user_message":null}],"history":[],"history_truncated":true,"history_total":-1})"},
        Case{"user_message", write_json(ContextMessage::from_message(Message::user("hi\x01"))),
             R"({"role":"user","content":"hi\u0001","tool_call_id":null,"tool_calls":null})"},
        Case{"tool_message", write_json(ContextMessage::from_message(Message::tool("c1", "out"))),
             R"({"role":"tool","content":"out","tool_call_id":"c1","tool_calls":null})"},
        Case{"assistant_calls", write_json(ContextMessage::from_message(assistant_with_calls())),
             R"({"role":"assistant","content":"calling","tool_call_id":null,"tool_calls":[)"
             R"({"arguments":"{\"q\":\"x\"}","id":"c1","name":"search"},{"arguments":"{}","id":"c2","name":"read"}]})"},
        Case{"recorded_detail", write_json(recorded_detail()),
             R"J({"session_id":"s","pid":"p","template":"t","name":"n","state":"terminated(closed)","status":"closed",)J"
             R"("end_type":"closed","ended_at":null,"created_at":"c","last_active_age_secs":0,"user_id":null,)"
             R"("template_vars":{"city":"Riga"},"instructions":"","tools":[],)"
             R"("budget":{"max_per_turn":0,"spent_total":0,"max_total":null},"budget_group":null,)"
             R"("cost_tracker":{"monetary_micros":0,"token_surcharge":0,"tool_call_count":0},"parent":null,"children":[],)"
             R"("context":{"max_tokens":0,"estimated_tokens":0,"summary":null,"messages":[)"
             R"({"role":"assistant","content":"x","tool_call_id":null,"tool_calls":[{"id":"i","name":"n"}]},)"
             R"({"role":"weird","content":"y","tool_call_id":null,"tool_calls":null},)"
             R"({"role":"user","content":"z","tool_call_id":null,"tool_calls":null}]},)"
             R"("last_user_message":null,"turns":0,"errors":0,"prompt_tokens":0,"completion_tokens":0,)"
             R"("events":[{"id":7,"timestamp":"2025-01-01 00:00:00","session_id":"s1","user_id":null,"pid":"p",)"
             R"("event_type":"turn_end","payload":{"a":{"b":[{"x":2,"y":1}],"c":2},"z":1}}]})"},
        Case{"event_generic", to_json_text(event_value(event())),
             R"({"event_type":"turn_end","id":7,"payload":{"a":{"b":[{"x":2,"y":1}],"c":2},"z":1},"pid":"p",)"
             R"("session_id":"s1","timestamp":"2025-01-01 00:00:00","user_id":null})"},
        Case{"ok", write_json(OkResponse{}), R"({"ok":true})"},
        Case{"feedback", write_json(FeedbackStats{3, 1, 0, {TemplateFeedback{"t", 3, 1, 0}}, {UserFeedback{"u", 1, 0, 0}},
                                                  {SessionFeedback{"s", 0, 0, 2}}}),
             R"({"likes":3,"dislikes":1,"cleared":0,"by_template":[{"template":"t","likes":3,"dislikes":1,"cleared":0}],)"
             R"("by_user":[{"user_id":"u","likes":1,"dislikes":0,"cleared":0}],)"
             R"("by_session":[{"session_id":"s","likes":0,"dislikes":0,"cleared":2}]})"},
        Case{"dashboard", write_json(DashboardStats{
                              5, SystemStats{std::numeric_limits<float>::quiet_NaN(), 1, 2, 0.1f}, 1, 2, 3, 4, 5, 6, 9,
                              std::string("2026-01-01T00:00:00Z"), 300,
                              {UsageBucket{600, 1, 2, 3, 4, 5, 6}},
                              DashboardSettings{"0.1.0", "m", "http://x", 8, 3600, true, false, 0, true, 2}, {}, {}}),
             R"({"uptime_secs":5,"system":{"cpu_percent":null,"mem_used_bytes":1,"mem_total_bytes":2,"mem_percent":0.1},)"
             R"("active_sessions":1,"total_sessions":2,"active_processes":3,"agent_templates":4,"budget_groups":5,)"
             R"("live_spent_tokens":6,"budget_spent_total":9,"budget_spent_since":"2026-01-01T00:00:00Z",)"
             R"("series_bucket_secs":300,"series":[{"bucket_start":600,"prompt_tokens":1,)"
             R"("completion_tokens":2,"sessions_created":3,"sessions_closed":4,"errors":5,"turns":6}],)"
             R"("settings":{"version":"0.1.0","provider_model":"m","provider_base_url":"http://x","concurrency_limit":8,)"
             R"("session_ttl_secs":3600,"live_reload":true,"admin_auth_enabled":false,"admin_token_count":0,)"
             R"("web_login_enabled":true,"web_user_count":2}})"},
        Case{"agent_detail_bare", write_json(AgentDetail{}),
             R"({"name":"","config_dir":"","config":null,"processes":[],"stats":{"sessions":0,"turns":0,)"
             R"("tool_calls":0,"errors":0,"warnings":0,"tool_errors":0,"prompt_tokens":0,"completion_tokens":0,)"
             R"("spent_total":0,"monetary_micros":0},"series":[],"series_bucket_secs":300,"budget_group":null,)"
             R"("tools":[],"hooks":[],"bench":[],"feedback":{"likes":0,"dislikes":0}})"},
        Case{"agent_detail_full", write_json(full_detail()),
             R"({"name":"helper","config_dir":"help","config":{"name":"helper","tools":["fs_read"]},"processes":[)"
             R"J({"pid":"0123456789abcdef0123456789abcdef0123","name":"helper#s1","state":"terminated(killed)",)J"
             R"("spent_total":4294967295,"max_per_turn":4000,"max_total":null,"monetary_micros":18446744073709551615,)"
             R"("tool_call_count":2,"tools":3,"context_tokens":17,"parent":null,"children":0},)"
             R"({"pid":"fedcba98-0000-0000-0000-000000000000","name":"helper#s2","state":"ready","spent_total":0,)"
             R"("max_per_turn":1,"max_total":200000,"monetary_micros":0,"tool_call_count":0,"tools":0,)"
             R"("context_tokens":0,"parent":"01234567","children":4}],)"
             R"("stats":{"sessions":-9223372036854775808,"turns":1,"tool_calls":2,"errors":3,"warnings":4,)"
             R"("tool_errors":5,"prompt_tokens":6,"completion_tokens":7,"spent_total":8,)"
             R"("monetary_micros":9223372036854775807},)"
             R"("series":[{"bucket_start":-300,"prompt_tokens":1,"completion_tokens":2,"sessions_created":3,)"
             R"("sessions_closed":4,"errors":5,"turns":6}],"series_bucket_secs":300,)"
             R"("budget_group":{"label":"team","spent_total":5,"max_total":null,"bucket_tokens":null,)"
             R"("bucket_capacity":100,"refill_per_sec":2,"exhausted":true,"processes":2},)"
             R"("tools":[{"name":"fs_read","description":"Reads \"a\" file","parameters":{"type":"object"}}],)"
             R"("hooks":["audit"],"bench":[{"file":"","name":"s","turns":0},{"file":"b.yaml","name":"t","turns":3}],)"
             R"("feedback":{"likes":-1,"dislikes":2}})"},
        Case{"budget_group_float", write_json(BudgetGroupRow{"g", 0, 10, 0.1, 1, 0, false, 0}),
             R"({"label":"g","spent_total":0,"max_total":10,"bucket_tokens":0.1,"bucket_capacity":1,)"
             R"("refill_per_sec":0,"exhausted":false,"processes":0})"},
        Case{"budget_group_infinite", write_json(BudgetGroupRow{"g", 0, std::nullopt,
                                                                std::numeric_limits<double>::infinity(), 0, 0, false, 0}),
             R"({"label":"g","spent_total":0,"max_total":null,"bucket_tokens":null,"bucket_capacity":0,)"
             R"("refill_per_sec":0,"exhausted":false,"processes":0})"},
        Case{"usage_bucket", write_json(UsageBucket{std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, 0, 0}),
             R"({"bucket_start":-9223372036854775808,"prompt_tokens":18446744073709551615,"completion_tokens":0,)"
             R"("sessions_created":0,"sessions_closed":0,"errors":0,"turns":0})"},
        Case{"template_feedback", write_json(TemplateFeedback{"тьютор", -1, 0, std::numeric_limits<std::int64_t>::max()}),
             R"({"template":"тьютор","likes":-1,"dislikes":0,"cleared":9223372036854775807})"},
        Case{"floats", write_json(SystemStats{12.5f, 0, 0, std::numeric_limits<float>::infinity()}),
             R"({"cpu_percent":12.5,"mem_used_bytes":0,"mem_total_bytes":0,"mem_percent":null})"},
        Case{"whole_float", write_json(SystemStats{100.0f, 0, 0, 33.333332f}),
             R"({"cpu_percent":100.0,"mem_used_bytes":0,"mem_total_bytes":0,"mem_percent":33.333332})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::api

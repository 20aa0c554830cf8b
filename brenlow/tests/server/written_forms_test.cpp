// The two written forms of an answer body, the JSON value and the text
// written straight into a buffer, are the same text for every body, whatever
// the values hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane/api/body_forms.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/write.hpp"
#include "support/answer_bodies.hpp"

namespace corvane::api {
namespace {

using namespace testing_bodies;
using OptText = std::optional<std::string>;

// Sample answer bodies are built from one text and one optional, written in both forms and
// compared as strings. agent, summary and record make the parts that recur, every_body assembles
// the full list, and forms renders a body as soon as it is built, so bodies of unrelated types fit
// in one vector. The test then crosses the sample texts with three optionals. Numbers sit at the
// edges of their types, where two separate writers are most likely to part.
constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
// 18446744073709551615 is above the signed 64-bit range and has more digits than a double can
// hold, so a writer that passes through either type would change it.
constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
// The smallest value has no positive counterpart in 64 bits, so a writer that drops the sign first
// and then prints the digits must take care here.
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// Texts that exercise the string writer: escapes, control characters,
// multi-byte characters and bytes that are not UTF-8.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "line\nbreak\ttab\r\b\f \x01\x1f\x7f",
    "Привет, мир 🌍",
    "bad \xFF byte",
    "cut \xD0",
    std::string("nul \0 inside", 12),
};


// A body's text and its JSON value's text.
struct Forms {
    // Only used to say which body failed; it takes no part in the comparison.
    std::string name;
    std::string text;
    std::string value_text;
};

// Both writers are called for T here, so a body type that lacks one of the two forms does not
// compile. After this call the type is gone and only strings remain.
template <class T>
Forms forms(std::string name, const T& body) {
    return {std::move(name), corvane::api::write_json(body), to_json_text(corvane::api::to_json(body))};
}

// opt switches all the nullable fields together: with nullopt the limit, group, parent and welcome
// are empty and children has no entries, otherwise children holds two.
AgentInfo agent(const std::string& text, const OptText& opt) {
    AgentInfo a;
    a.pid = text;
    a.name = "helper";
    a.state = "blocked(waiting)";
    a.tools = {text, "fetch"};
    a.instructions = text;
    a.budget = {kU32, 0, opt ? std::optional<std::uint32_t>(kU32) : std::nullopt};
    a.budget_group = opt;
    a.cost_tracker = {kU64, 0, 3};
    a.parent = opt;
    a.children = opt ? std::vector<std::string>{*opt, text} : std::vector<std::string>{};
    a.welcome = opt;
    return a;
}

SessionSummary summary(const std::string& text, const OptText& opt) {
    SessionSummary s;
    s.session_id = text;
    s.pid = "p";
    // The trailing underscore is needed because template is a C++ keyword.
    s.template_ = text;
    s.state = "ready";
    s.status = "active";
    s.user_id = opt;
    s.created_at = "2025-01-01T00:00:00Z";
    s.last_active_age_secs = kU64;
    s.max_total = opt ? std::optional<std::uint32_t>(kU32) : std::nullopt;
    s.last_user_message = opt;
    return s;
}

EventRecord record(const std::string& text, const OptText& opt) {
    // Keys in the payload are out of alphabetical order at two depths, z before a and y before x,
    // so both forms must agree on key order inside nested objects as well.
    return EventRecord{kI64Min, "2025-01-01 00:00:00.123456", opt, opt, text, "turn_end",
                       Json::parse(R"({"z":1,"a":{"c":[{"y":1.5,"x":-2}],"b":null},"t":"x"})")};
}

std::vector<Forms> every_body(const std::string& text, const OptText& opt) {
    Message with_calls = Message::assistant(text);
    // Arguments are JSON kept as text, so their quotes have to be escaped again when the call is
    // written inside a body.
    with_calls.tool_calls = std::vector<ToolCallRequest>{{"c1", text, R"({"q":"x"})"}, {"c2", "read", "{}"}};
    StoredMessage stored;
    stored.role = "assistant";
    stored.content = text;
    // Here the calls are JSON text in meta, not ToolCallRequest values, which gives from_stored a
    // different source from the from_message samples next to it.
    stored.meta = R"({"tool_calls":[{"name":"n","id":"i","arguments":{"b":1,"a":2}}]})";
    ContextInfo context{kU32, 0, opt, {ContextMessage::from_message(Message::user(text)),
                                       ContextMessage::from_message(with_calls), ContextMessage::from_stored(stored)}};
    SessionDetail detail;
    detail.session_id = text;
    detail.template_ = text;
    detail.end_type = opt;
    detail.ended_at = opt;
    detail.user_id = opt;
    // text is used as a map key too, so escapes and broken bytes are tried in member names and not
    // only in values. None of the texts is "b", so the map has two entries.
    if (opt) detail.template_vars = std::map<std::string, std::string>{{text, text}, {"b", "a"}};
    detail.tools = {text};
    detail.budget_group = opt;
    detail.parent = opt;
    detail.context = context;
    detail.last_user_message = opt;
    detail.completion_tokens = kU64;
    detail.events = {record(text, opt), record("", std::nullopt)};
    // 0.1f widened to double prints as 0.10000000149011612, so both forms must agree on the width
    // they print. NaN has no JSON number, and it can be checked here only because the comparison
    // is between texts: NaN is not equal to itself.
    const SystemStats system{0.1f, kU64, 0, std::numeric_limits<float>::quiet_NaN()};
    const UsageBucket bucket{kI64Min, kU64, 0, 1, 2, 3, 4};
    const DashboardSettings settings{text, text, "http://x", 8, 3600, true, false, 0, true, 2};
    // 0.30000000000000004 needs all 17 significant digits to read back as the same double; a
    // writer that rounds to fewer gives 0.3.
    const BudgetGroupRow group{text, 5, opt ? std::optional<std::uint32_t>(1) : std::nullopt, 0.30000000000000004, 100,
                               2, true, 2};
    AgentDetail agent_detail;
    agent_detail.name = text;
    // 2.0 is a floating value that happens to be whole. It must not turn into 2 in just one of the
    // forms.
    agent_detail.config = Json::parse(R"({"name":"helper","tools":["fs_read"],"b":{"z":1,"a":2.0}})");
    agent_detail.processes = {AgentProcessRow{text, "helper#s1", "ready", kU32, 4000, std::nullopt, kU64, 2, 3, 17,
                                              opt, 0}};
    agent_detail.stats = SessionTotals{kI64Min, 1, 2, 3, 4, 5, 6, 7, 8, kI64Max};
    agent_detail.series = {bucket};
    if (opt) agent_detail.budget_group = group;
    agent_detail.tools = {ToolRow{text, text, Json::object({{"type", "object"}, {"a", text}})}};
    agent_detail.hooks = {text};
    agent_detail.bench = {BenchScenarioRow{text, "s", kU64}};
    agent_detail.feedback = FeedbackCounts{kI64Min, kI64Max};
    // The last field takes opt.has_value(), so both true and false are written over the run.
    config::ConfigProblem problem{config::ConfigFileKind::Tool, text, kU64, text, {text, ""}, opt.has_value()};
    if (opt) agent_detail.reload_problem = problem;
    // Some types appear more than once to reach special values: infinities of both signs, 1e-7f
    // and 1e21, whose size invites exponent notation, and a default AgentDetail with nothing
    // filled in. Several rows reuse parts of agent_detail, so those parts are checked alone and
    // nested.
    return {
        forms("model_info", ModelInfo{text, "model", kI64Min, text}),
        forms("model_list", ModelList{"list", {ModelInfo{text, "model", kI64Max, "corvane"}, ModelInfo{}}}),
        forms("budget_info", BudgetInfo{kU32, 0, opt ? std::optional<std::uint32_t>(0) : std::nullopt}),
        forms("cost_tracker", CostTrackerInfo{kU64, 1, 2}),
        forms("agent_info", agent(text, opt)),
        forms("agent_list", AgentList{{agent(text, opt), agent("", std::nullopt)}, kU64}),
        forms("create_agent", CreateAgentResponse{text, text}),
        forms("template_info", TemplateInfo{text, opt, {text}, {}, opt}),
        forms("template_list", TemplateList{{TemplateInfo{text, opt, {}, {text}, opt}}, 1}),
        forms("agent_session_count", AgentSessionCount{text, kU64, 0}),
        forms("session_summary", summary(text, opt)),
        forms("session_list", SessionList{{AgentSessionCount{text, 1, 4}}, {summary(text, opt)},
                                          {summary("", std::nullopt)}, true, kI64Min}),
        forms("context_message", ContextMessage::from_message(with_calls)),
        forms("context_info", context),
        forms("session_detail", detail),
        forms("ok", OkResponse{}),
        forms("template_feedback", TemplateFeedback{text, -1, 0, kI64Max}),
        forms("user_feedback", UserFeedback{text, kI64Min, 0, 0}),
        forms("session_feedback", SessionFeedback{text, 0, 0, 2}),
        forms("feedback_stats", FeedbackStats{3, 1, 0, {TemplateFeedback{text, 3, 1, 0}}, {UserFeedback{text, 1, 0, 0}},
                                              {SessionFeedback{text, 0, 0, 2}}}),
        forms("system_stats", system),
        forms("system_stats_whole", SystemStats{100.0f, 0, 0, 33.333332f}),
        forms("system_stats_infinite", SystemStats{std::numeric_limits<float>::infinity(), 0, 0, 1e-7f}),
        forms("usage_bucket", bucket),
        forms("dashboard_settings", settings),
        forms("dashboard_stats", DashboardStats{5, system, 1, kI64Min, 3, 4, 5, kU64, kU64,
                                                opt ? std::optional<std::string>{text} : std::nullopt, 300,
                                                {bucket}, settings,
                                                opt ? std::vector<std::string>{text} : std::vector<std::string>{},
                                                opt ? std::vector<config::ConfigProblem>{problem}
                                                    : std::vector<config::ConfigProblem>{}}),
        forms("event_record", record(text, opt)),
        forms("agent_process_row", agent_detail.processes.front()),
        forms("agent_stats", agent_detail.stats),
        forms("budget_group_row", group),
        forms("budget_group_infinite",
              BudgetGroupRow{text, 0, std::nullopt, -std::numeric_limits<double>::infinity(), 0, 0, false, 0}),
        forms("budget_group_large", BudgetGroupRow{text, 0, std::nullopt, 1e21, 0, 0, false, 0}),
        forms("tool_row", agent_detail.tools.front()),
        forms("bench_scenario_row", agent_detail.bench.front()),
        forms("feedback_counts", agent_detail.feedback),
        forms("agent_detail", agent_detail),
        forms("agent_detail_bare", AgentDetail{}),
    };
}

}  // namespace

TEST(WrittenForms, EveryAnswerBodysTextIsItsJsonValuesText) {
    // The third optional holds a byte that is not UTF-8, so nullable strings meet the same trouble
    // as plain ones. Eight texts by three optionals make 24 rounds of every_body.
    const std::vector<OptText> optionals = {std::nullopt, std::string("u"), std::string("bad \xFF")};
    for (const auto& text : kTexts)
        for (const auto& opt : optionals)
            for (const auto& f : every_body(text, opt)) {
                // The trace names the body, as the same check runs for all of them. EXPECT_EQ lets
                // the loop go on, so one run reports every body that differs.
                SCOPED_TRACE(f.name + ": " + f.value_text);
                EXPECT_EQ(f.text, f.value_text);
            }
}

}  // namespace corvane::api

// What an operator's monitoring reads of the real server. /health shows the
// model provider's state beside its own `ok`, from the calls the turns made
// (a health check calls nothing). GET /metrics answers the Prometheus text
// format, read here by a reader that checks the format's rules, with the
// turns by outcome, their time, tokens, cost and failures, the model calls,
// the stores, the descriptors and the connections.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "docs/docs_support.hpp"

#include "support/exposition.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using nlohmann::json;

namespace {

using Monitoring = ServerFixture;

constexpr const char* kMonitoringToken = "tok-monitoring-0123456789";

// A streamed answer with its usage: 120 prompt tokens (20 of them from the
// provider's cache) and 30 completion tokens.
corvane::testkit::ScriptedResponse answer_with_cached_usage() {
    corvane::testkit::ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nFine."),
                corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":)"
                                           R"({"prompt_tokens":120,"completion_tokens":30,)"
                                           R"("prompt_tokens_details":{"cached_tokens":20}}})"),
                "data: [DONE]\n\n"};
    return r;
}

// The provider refuses the key: the call fails at once, and is not tried again.
corvane::testkit::ScriptedResponse provider_refuses_key() {
    corvane::testkit::ScriptedResponse r;
    r.status = 401;
    r.content_type = "application/json";
    r.chunks = {R"({"error":{"message":"invalid key"}})"};
    return r;
}

void write_monitored_config(Monitoring& t, const corvane::testkit::FakeChatServer& model) {
    t.write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                      "\n  api_key: k\n  model: fake\n  pricing:\n    prompt_per_million: 1000\n"
                                      "    cached_per_million: 500\n    completion_per_million: 2000\n"
                                      "kernel:\n  live_reload: false\nlogging:\n  filter: warn\n"
                                      "auth:\n  admin_tokens:\n    ops: " +
                                      kMonitoringToken + "\n");
}

// One chat turn, read to its end.
std::string monitored_chat(unsigned short port, const std::string& session) {
    const json body = {{"model", "helper"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
    auto answer = http_request(port, "POST", "/v1/chat/completions", {{"content-type", "application/json"}}, body.dump());
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? answer->body : std::string();
}

json health_provider(unsigned short port) {
    auto health = http_get(port, "/health");
    EXPECT_TRUE(health && health->first == 200);
    const json body = json::parse(health ? health->second : "{}");
    EXPECT_EQ(body.value("ok", false), true) << body.dump();
    return body.value("provider", json::object());
}

}  // namespace

TEST_F(Monitoring, HealthShowsTheProvidersStateFromTheTurnsCalls) {
    corvane::testkit::FakeChatServer model;
    write_monitored_config(*this, model);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    // No call yet.
    EXPECT_EQ(health_provider(port), json({{"failed_in_row", 0}, {"state", "unknown"}}));

    // The provider is down: the server's own `ok` stays true, the provider is "down".
    model.enqueue(provider_refuses_key());
    EXPECT_NE(monitored_chat(port, "s1").find("event: error"), std::string::npos);
    json down = health_provider(port);
    EXPECT_EQ(down["state"], "down") << down.dump();
    EXPECT_EQ(down["last_call"], "model_auth_failed");
    EXPECT_EQ(down["failed_in_row"], 1);
    EXPECT_TRUE(down["last_call_at"].is_string());
    EXPECT_FALSE(down.contains("last_answered_at"));
    model.enqueue(provider_refuses_key());
    monitored_chat(port, "s2");
    EXPECT_EQ(health_provider(port)["failed_in_row"], 2);

    // It answers again.
    model.enqueue(answer_with_cached_usage());
    EXPECT_NE(monitored_chat(port, "s3").find("Fine."), std::string::npos);
    json up = health_provider(port);
    EXPECT_EQ(up["state"], "up") << up.dump();
    EXPECT_EQ(up["last_call"], "answered");
    EXPECT_EQ(up["failed_in_row"], 0);
    EXPECT_EQ(up["last_answered_at"], up["last_call_at"]);
    EXPECT_TRUE(up["last_answered_at"].get<std::string>().ends_with("Z")) << up.dump();

    // The health checks themselves asked the provider nothing.
    EXPECT_EQ(model.request_count(), 3u);
}

TEST_F(Monitoring, MetricsAreThePrometheusTextOfTheTurnsStoresAndConnections) {
    corvane::testkit::FakeChatServer model;
    write_monitored_config(*this, model);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    model.enqueue(answer_with_cached_usage());
    monitored_chat(port, "m1");
    model.enqueue(provider_refuses_key());
    monitored_chat(port, "m2");

    // From this machine, without a credential (admin tokens are set).
    auto answer = http_request(port, "GET", "/metrics");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->header("content-type"), std::optional<std::string>("text/plain; version=0.0.4; charset=utf-8"));
    const Exposition m = read_exposition(answer->body);
    EXPECT_TRUE(m.errors.empty()) << ::testing::PrintToString(m.errors) << "\n" << answer->body;

    // The turns by outcome, every outcome listed.
    EXPECT_EQ(m.value("corvane_turns_total", {{"outcome", "success"}}), 1.0) << answer->body;
    EXPECT_EQ(m.value("corvane_turns_total", {{"outcome", "error"}}), 1.0);
    EXPECT_EQ(m.all("corvane_turns_total").size(), 7u);
    EXPECT_EQ(m.value("corvane_turn_duration_seconds_count"), 2.0);
    EXPECT_GT(m.value("corvane_turn_duration_seconds_sum").value_or(0), 0.0);
    EXPECT_EQ(m.types.at("corvane_turn_duration_seconds"), "histogram");
    EXPECT_EQ(m.value("corvane_turns_in_flight"), 0.0);

    // Tokens by kind and the cost: 100 uncached prompt tokens at 1000, 20
    // cached at 500, 30 completion tokens at 2000 a million.
    EXPECT_EQ(m.value("corvane_tokens_total", {{"kind", "prompt"}}), 120.0);
    EXPECT_EQ(m.value("corvane_tokens_total", {{"kind", "cached"}}), 20.0);
    EXPECT_EQ(m.value("corvane_tokens_total", {{"kind", "completion"}}), 30.0);
    EXPECT_NEAR(m.value("corvane_cost_total").value_or(-1), 0.17, 2e-6);

    // Failures by kind, and the model calls.
    EXPECT_EQ(m.value("corvane_errors_total", {{"kind", "model_auth_failed"}}), 1.0);
    EXPECT_EQ(m.value("corvane_errors_total", {{"kind", "model_timeout"}}), 0.0);
    EXPECT_EQ(m.value("corvane_errors_total", {{"kind", "not_stored"}}), 0.0);
    EXPECT_EQ(m.value("corvane_model_calls_total", {{"outcome", "answered"}}), 1.0);
    EXPECT_EQ(m.value("corvane_model_calls_total", {{"outcome", "failed"}}), 1.0);
    EXPECT_EQ(m.value("corvane_model_up"), 0.0);
    EXPECT_EQ(m.value("corvane_model_failed_calls_in_row"), 1.0);
    EXPECT_GT(m.value("corvane_model_last_answer_timestamp_seconds").value_or(0), 1.6e9);

    // Every store the configuration keeps, each writing; the queues of the
    // three that queue rows, and their dead-letter rows.
    for (const char* store : {"event store", "message store", "state store", "access log", "cron store",
                              "user registry", "workflow store", "bench store"}) {
        EXPECT_EQ(m.value("corvane_store_up", {{"store", store}}), 1.0) << store;
        for (const char* condition : {"failing", "unavailable", "moved_aside", "set_aside"}) {
            EXPECT_EQ(m.value("corvane_store_condition", {{"store", store}, {"condition", condition}}), 0.0) << store;
        }
    }
    for (const char* store : {"event store", "message store", "access log"}) {
        EXPECT_TRUE(m.value("corvane_store_queued_rows", {{"store", store}})) << store;
        EXPECT_EQ(m.value("corvane_store_dead_letter_rows_total", {{"store", store}}), 0.0) << store;
    }

    // The process and its connections: this request's own is open.
    EXPECT_GT(m.value("corvane_open_descriptors").value_or(0), 10.0);
    EXPECT_GE(m.value("corvane_descriptor_limit").value_or(0), m.value("corvane_open_descriptors").value_or(1));
    EXPECT_GE(m.value("corvane_open_connections").value_or(0), 1.0);
    EXPECT_EQ(m.value("corvane_max_connections"), 4096.0);
    EXPECT_EQ(m.value("corvane_connections_refused_total"), 0.0);

    // The guide's table names exactly these families, and every series the
    // monitoring page speaks of is one of them (or a histogram's series).
    const std::string page = docs::read_file(docs::docs_dir() / "monitoring.md");
    std::istringstream lines(page.substr(page.find("<!-- metrics -->")));
    std::set<std::string> documented;
    std::string line;
    std::getline(lines, line);
    for (int row = 0; std::getline(lines, line) && line.starts_with("|"); ++row) {
        if (row < 2) continue;  // the header and its rule
        documented.insert(line.substr(3, line.find('`', 3) - 3));
    }
    std::set<std::string> families;
    for (const auto& [name, type] : m.types) families.insert(name);
    EXPECT_EQ(documented, families);
    // Every word "corvane_…" of lower-case letters and underscores (a log
    // target such as corvane_core:: aside).
    for (auto at = page.find("corvane_"); at != std::string::npos; at = page.find("corvane_", at + 1)) {
        std::size_t end = at + 8;
        while (end < page.size() && (std::islower(static_cast<unsigned char>(page[end])) || page[end] == '_')) ++end;
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(page[at - 1])) || page[at - 1] == '_')) continue;
        if (end < page.size() && (page[end] == ':' || std::isdigit(static_cast<unsigned char>(page[end])))) continue;
        std::string name = page.substr(at, end - at);
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (name.ends_with(suffix) && families.contains(name.substr(0, name.size() - std::strlen(suffix))))
                name = name.substr(0, name.size() - std::strlen(suffix));
        EXPECT_TRUE(families.contains(name)) << name;
    }
}

TEST(ExpositionReader, RefusesWhatTheFormatForbids) {
    const std::string good = "# HELP a_total A.\n# TYPE a_total counter\na_total{k=\"v\\\"\\\\\\n\"} 1\n";
    EXPECT_TRUE(read_exposition(good).errors.empty()) << ::testing::PrintToString(read_exposition(good).errors);
    EXPECT_EQ(read_exposition(good).value("a_total", {{"k", "v\"\\\n"}}), 1.0);
    const char* bad[] = {
        "# HELP a_total A.\n# TYPE a_total counter\n# TYPE a_total counter\na_total 1\n",  // two TYPEs
        "# HELP a A.\n# TYPE a counter\na 1\n",                                              // a counter without _total
        "# HELP a A.\n# TYPE a gauge\na{k=\"v\\t\"} 1\n",                                    // an escape the format lacks
        "# HELP a A.\n# TYPE a gauge\na{1k=\"v\"} 1\n",                                      // a label name
        "# HELP a A.\n# TYPE a gauge\na one\n",                                               // a value
        "# HELP a A.\n# TYPE a gauge\n# HELP b B.\n# TYPE b gauge\nb 1\na 1\n",              // a family apart
        "# HELP a A.\n# TYPE a gauge\na 1\na 2\n",                                            // a series twice
        "a 1\n",                                                                              // no TYPE
        "# HELP a A.\n# TYPE a gauge\na 1",                                                   // no final line feed
        "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
        "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n",  // no +Inf bucket
    };
    for (const char* text : bad) EXPECT_FALSE(read_exposition(text).errors.empty()) << text;
}

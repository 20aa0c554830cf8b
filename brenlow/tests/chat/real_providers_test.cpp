// The real server against the answers of real chat-completions services,
// replayed byte for byte by a model service on 127.0.0.1: a chat shows the
// answer without its reasoning, runs the calls the stream put together,
// reports the tokens the service counted (or says its count is an
// estimate), and ends with `done` only when the answer is whole: a cut, a
// filtered or a failed answer ends with the `error` that says why, and the
// stores say so too.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/provider_streams.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::ScriptedResponse;
using nlohmann::json;

namespace {

// What a chat's stream said.
struct Stream {
    std::vector<std::string> tokens;  // the content of each final token
    std::vector<std::string> tool_calls;
    std::vector<json> budgets;
    bool done = false;
    std::optional<std::string> error;
    std::string text() const {
        std::string out;
        for (const auto& t : tokens) out += t;
        return out;
    }
};

constexpr const char* kOpsToken = "ops-token-1";

Stream chat_turn(unsigned short port, const std::string& session, const std::string& text, const std::string& model = "helper",
                 const std::string& headers = {}) {
    const json body = {{"model", model}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}};
    ChatClient client(port, body.dump(), headers);
    Stream out;
    EXPECT_EQ(client.status(60s), 200);
    while (auto frame = client.next_frame(60s)) {
        const auto at = frame->find("data: ");
        if (at == std::string::npos) continue;
        const json data = json::parse(frame->substr(at + 6), nullptr, false);
        if (frame->starts_with("event: done")) out.done = true;
        if (frame->starts_with("event: error")) out.error = data.value("error", std::string("?"));
        if (frame->starts_with("event: tool_call")) out.tool_calls.push_back(data.value("name", std::string()));
        if (frame->starts_with("event: budget")) out.budgets.push_back(data);
        if (frame->starts_with("event: token") && data.value("final", false))
            out.tokens.push_back(data.value("content", std::string()));
    }
    return out;
}

// The answer that ends a tool round: the model answers once its tools did.
ScriptedResponse closing_answer() {
    ScriptedResponse r;
    const json last = {{"choices", {{{"delta", {{"content", "<ANSWER>\nDone."}}}, {"finish_reason", "stop"}}}},
                       {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 2}}}};
    r.chunks = {corvane::testkit::sse_data(last.dump()), "data: [DONE]\n\n"};
    return r;
}

ScriptedResponse replay(const corvane::testkit::ProviderStream& s) {
    ScriptedResponse r;
    r.status = s.status;
    r.content_type = s.content_type;
    r.chunks = corvane::testkit::cut_every(s.body, 61);
    return r;
}

std::vector<std::string> column(const std::filesystem::path& db, const std::string& sql) {
    auto conn = corvane::duckdb::connect(db.string());
    EXPECT_TRUE(conn.ok()) << conn.error();
    std::vector<std::string> out;
    if (!conn.ok()) return out;
    auto rows = conn->query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (!rows.ok()) return out;
    while (rows->next()) {
        auto text = rows->text(0);
        out.push_back(text.ok() ? text.value() : std::string());
    }
    return out;
}

using RealProviders = ServerFixture;

}  // namespace

TEST_F(RealProviders, EachServicesAnswerEndsAsItsStreamSays) {
    corvane::testkit::FakeChatServer model;
    const auto streams = corvane::testkit::provider_streams(std::string(CORVANE_SOURCE_DIR) + "/corvane_core/tests/fixtures");
    for (const auto& s : streams) {
        if (!s.expect.tool_calls.empty())
            model.respond_to(s.name, {replay(s), closing_answer()});
        else
            model.respond_to(s.name, {replay(s)});  // every attempt of a failing answer
    }
    // With an admin token set, a chat without it is no administrator's: it
    // reads a failure in the server's words. It opens a session for each
    // answer, more in a minute than one client may by default.
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: error\n"
                                    "kernel:\n  live_reload: false\nchat:\n  new_sessions_per_minute: 0\n"
                                    "auth:\n  admin_tokens:\n    ops: " +
                                    std::string(kOpsToken) + "\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stderr_text();

    for (const auto& s : streams) {
        SCOPED_TRACE(s.name + " (" + s.service + ")");
        const Stream got = chat_turn(port, "p-" + s.name, s.name);
        const auto& e = s.expect;
        if (e.end == "whole") {
            EXPECT_TRUE(got.done);
            EXPECT_FALSE(got.error) << *got.error;
            if (e.tool_calls.empty()) {
                EXPECT_EQ(got.text(), e.refusal.empty() ? e.text : e.refusal);
            } else {
                EXPECT_EQ(got.tool_calls.size(), e.tool_calls.size());
                EXPECT_EQ(got.text(), "Done.");
            }
        } else {
            EXPECT_FALSE(got.done);
            ASSERT_TRUE(got.error);
            std::string why;
            if (e.end == "length") why = "the answer was cut at the model's length limit";
            if (e.end == "content_filter") why = "the provider's content filter stopped the answer";
            if (e.end == "error")
                why = s.status == 429 ? "inference error: rate limited" : "stream error: the model provider reported an error";
            EXPECT_EQ(*got.error, why);
            ASSERT_FALSE(got.tokens.empty());
            EXPECT_EQ(got.tokens.back(), "Error: " + why);
            // What came of a cut or filtered answer is shown before its end.
            if (e.end != "error") {
                EXPECT_EQ(got.text(), e.text + "Error: " + why);
            }
        }
        // The tokens the service counted, or an estimate that says it is one.
        if (e.end != "error") {
            ASSERT_FALSE(got.budgets.empty());
            const json& first = got.budgets.front();
            if (e.usage) {
                EXPECT_EQ(first.value("prompt", 0u), (*e.usage)[0]);
                EXPECT_EQ(first.value("completion", 0u), (*e.usage)[1]);
                EXPECT_EQ(first.value("cached", 0u), (*e.usage)[2]);
                EXPECT_FALSE(first.contains("estimated"));
            } else {
                EXPECT_EQ(first.value("estimated", false), true) << first;
                EXPECT_GT(first.value("tokens", 0u), 0u);
            }
        }
    }
    // An administrator reads the service's own words.
    const Stream admin = chat_turn(port, "p-admin", "groq_error_event_tool_use_failed", "helper",
                                   std::string("Authorization: Bearer ") + kOpsToken + "\r\n");
    ASSERT_TRUE(admin.error);
    EXPECT_EQ(*admin.error, "stream error: provider error: the model provider reported an error: Failed to call a "
                            "function. Please adjust your prompt. See 'failed_generation' for more details. (tool_use_failed)");
    // Every request asked for the usage in its stream.
    for (const auto& request : model.requests())
        EXPECT_NE(request.body.find(R"("stream_options":{"include_usage":true})"), std::string::npos);

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    const auto messages = dir.path() / "logs" / "messages.db";
    const auto events = dir.path() / "logs" / "events.db";
    EXPECT_EQ(column(messages, "SELECT content || ' ' || meta FROM messages WHERE scope = 'session:p-openai_length_cut_json' "
                               "AND role = 'assistant'"),
              (std::vector<std::string>{"{\"cities\":[{\" {\"finish_reason\":\"length\",\"partial\":true,\"round\":0}"}));
    EXPECT_EQ(column(messages, "SELECT meta FROM messages WHERE scope = 'session:p-openai_refusal' AND role = 'assistant'"),
              (std::vector<std::string>{"{\"refusal\":true,\"round\":0}"}));
    EXPECT_EQ(column(events, "SELECT json_extract_string(payload, '$.reason') FROM events "
                             "WHERE session_id = 'p-openai_content_filter_empty' AND event_type = 'turn_end'"),
              (std::vector<std::string>{"content_filter"}));
    EXPECT_EQ(column(events, "SELECT json_extract_string(payload, '$.message') FROM events "
                             "WHERE session_id = 'p-openai_length_cut_json' AND event_type = 'error'"),
              (std::vector<std::string>{"the answer was cut at the model's length limit"}));
    EXPECT_EQ(column(events, "SELECT json_extract_string(payload, '$.estimated') FROM events "
                             "WHERE session_id = 'p-ollama_plain' AND event_type = 'budget_consumed'"),
              (std::vector<std::string>{"true"}));
}

// Against a service that reports usage only when asked, a session's tokens
// and cost are what it reported and the total cap stops the session at its
// limit; against one that reports nothing, the estimate does.
TEST_F(RealProviders, TheTotalCapStopsASessionByReportedOrEstimatedTokens) {
    corvane::testkit::FakeChatServer model;
    auto answer = [](bool with_usage) {
        ScriptedResponse r;
        for (const char* piece : {"<ANSWER>\n", "Hello", "!"}) {
            json c = {{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}}}};
            if (with_usage) c["usage"] = nullptr;
            r.chunks.push_back(corvane::testkit::sse_data(c.dump()));
        }
        r.chunks.push_back(corvane::testkit::sse_data(
            json{{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}}}.dump()));
        if (with_usage)
            r.chunks.push_back(corvane::testkit::sse_data(
                json{{"choices", json::array()},
                     {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 4}, {"total_tokens", 44},
                                {"prompt_tokens_details", {{"cached_tokens", 32}}}}}}
                    .dump()));
        r.chunks.push_back("data: [DONE]\n\n");
        return r;
    };
    model.respond_to("reported", {answer(true)});
    model.respond_to("silent", {answer(false)});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\n  pricing:\n    prompt_per_million: 1000\n"
                                    "    cached_per_million: 100\n    completion_per_million: 2000\n"
                                    "logging:\n  filter: error\nkernel:\n  live_reload: false\n");
    write("config/agents/capped/agent.yaml",
          "name: capped\ninstructions: Help.\nbudget:\n  refill_per_sec: 1000\n  max_bucket: 1000000\n  max_total: 100\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stderr_text();

    const std::string notice = "[Budget exhausted (session) : 132/100 tokens used]";
    std::vector<Stream> turns;
    for (int i = 0; i < 5; ++i) turns.push_back(chat_turn(port, "cap-reported", "reported", "capped"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(turns[i].done) << i;
        EXPECT_EQ(turns[i].text(), "Hello!") << i;
        ASSERT_EQ(turns[i].budgets.size(), 1u);
        EXPECT_EQ(turns[i].budgets[0], (json{{"cached", 32}, {"completion", 4}, {"cost", "$0.0192"}, {"prompt", 40},
                                             {"tokens", 44}, {"total", 44 * (i + 1)}}));
    }
    // The third answer crosses the cap: shown, then the notice; later turns get the notice alone.
    EXPECT_EQ(turns[2].text(), "Hello!" + notice);
    for (int i = 3; i < 5; ++i) EXPECT_EQ(turns[i].text(), notice) << i;
    for (const auto& t : turns) EXPECT_TRUE(t.done);

    // Without any usage the estimate is charged and said to be one; the cap counts it.
    std::vector<Stream> silent;
    for (int i = 0; i < 40 && (silent.empty() || silent.back().budgets.size() == 1); ++i)
        silent.push_back(chat_turn(port, "cap-silent", "silent", "capped"));
    ASSERT_GE(silent.size(), 2u);
    ASSERT_EQ(silent[0].budgets.size(), 1u);
    EXPECT_EQ(silent[0].budgets[0].value("estimated", false), true) << silent[0].budgets[0];
    const unsigned per_turn = silent[0].budgets[0].value("tokens", 0u);
    EXPECT_GT(per_turn, 0u);
    EXPECT_TRUE(silent.back().budgets.empty());  // refused: the cap was reached
    EXPECT_EQ(silent.back().text().rfind("[Budget exhausted (session) : ", 0), 0u) << silent.back().text();

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    // The stored events hold what was charged, the estimates marked.
    const auto events = dir.path() / "logs" / "events.db";
    EXPECT_EQ(column(events, "SELECT string_agg(json_extract_string(payload, '$.tokens'), ',' ORDER BY timestamp) "
                             "FROM events WHERE session_id = 'cap-reported' AND event_type = 'budget_consumed'"),
              (std::vector<std::string>{"44,44,44"}));
    EXPECT_EQ(column(events, "SELECT CAST(count(*) AS VARCHAR) FROM events WHERE session_id = 'cap-silent' AND event_type = "
                             "'budget_consumed' AND json_extract_string(payload, '$.estimated') = 'true'"),
              (std::vector<std::string>{std::to_string(silent.size() - 1)}));
}

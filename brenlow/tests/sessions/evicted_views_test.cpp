// The real server program: a session closed and its process gone from the
// process table is still shown by the views, from the stores.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "corvane/jsonl_logger/trace_files.hpp"
#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Runs the server as a separate process against a scripted model. The tests see it only through
// HTTP and the files it leaves, so state changes made by its background sweep have to be awaited
// with poll().
struct EvictedViews : ServerFixture {
    // Declared before the server so that it is constructed first and destroyed last: its address
    // goes into the configuration, and the server may call it for as long as it runs.
    corvane::testkit::FakeChatServer model;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ServerFixture::SetUp();
        // Terminated processes leave at the first sweep after they ended.
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: test-key\n  model: scripted\n"
                                        "kernel:\n  live_reload: false\n  session_cleanup_interval_secs: 1\n"
                                        "  terminated_retention_secs: 0\n"
                                        "logging:\n  filter: brenlow=info\n");
        // Starts only after the configuration is written, because the file holds the model's
        // address and live_reload is off.
        server = start();
        // A fatal failure here skips the test body, but TearDown still runs and stops the server.
        ASSERT_TRUE(wait_healthy(port, 60s)) << server->stdout_text() << server->stderr_text();
    }
    void TearDown() override {
        // The pointer is still null when SetUp ended before the server was started, and then there
        // is nothing to stop.
        if (!server) return;
        server->signal(SIGTERM);
        // An orderly stop is part of the test: after SIGTERM the server has to exit with code 0
        // within 60 seconds.
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
    // Failures are recorded without ending the test. With no answer at all the caller gets a null
    // value, and a body that is not JSON gives a discarded value, because parsing runs with
    // exceptions turned off.
    json get(const std::string& target, int status = 200) {
        auto answer = http_get(port, target);
        EXPECT_TRUE(answer) << target;
        if (!answer) return json();
        EXPECT_EQ(answer->first, status) << target << " " << answer->second;
        return json::parse(answer->second, nullptr, false);
    }
    // Polls until `done` holds for the answer of GET `target`.
    template <class Done>
    json poll(const std::string& target, Done done) {
        // The steady clock keeps the limit of 60 seconds independent of changes to the system
        // time.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        json body;
        while (std::chrono::steady_clock::now() < deadline) {
            // No answer or a status other than 200 counts as "not yet" and leads to another
            // attempt after 50 ms.
            if (auto answer = http_get(port, target); answer && answer->first == 200) {
                body = json::parse(answer->second, nullptr, false);
                if (done(body)) return body;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Reached only when the time is up. The failure is not fatal, so the caller continues with
        // the last body that came with status 200, or null if there was none.
        ADD_FAILURE() << "gave up waiting on " << target << ": " << body.dump();
        return body;
    }
};

bool lists_process(const json& agents, const std::string& pid) {
    for (const auto& a : agents["agents"])
        if (a["pid"] == pid) return true;
    return false;
}

}  // namespace

TEST_F(EvictedViews, AClosedSessionIsShownFromTheStoresOnceItsProcessHasLeft) {
    // The reply has to be queued before the request that uses it. It is split within the sentence,
    // so finding "Kept in the stores." later shows that the pieces were joined before being
    // stored.
    model.enqueue_text({"<ANSWER>\n", "Kept", " in the stores."});
    const json body = {{"model", "helper"}, {"session", "s-gone"},
                       {"messages", {{{"role", "user"}, {"content", "remember me"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    // The whole stream is read before anything else happens; its last event, "done", marks the
    // turn as complete.
    const auto events = parse_sse(client.rest());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "done");

    // The process is recognised by its name, which is made of the template and the session id.
    std::string pid;
    const json agents = get("/v1/agents");
    for (const auto& a : agents["agents"])
        if (a["name"] == "helper#s-gone") pid = a["pid"].get<std::string>();
    // Stops the test if the process was not found, since pid would then be empty. The full 36
    // characters are needed below, both for the DELETE target and for the 8-character prefix.
    ASSERT_EQ(pid.size(), 36u);

    // A POST to the session closes it. Closing alone does not take the process out of the table,
    // hence the wait that follows.
    auto closed = http_request(port, "POST", "/v1/sessions/s-gone");
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->status, 200) << closed->body;

    // The sweeper's next pass takes the terminated process out of the table.
    poll("/v1/agents", [&](const json& agents) { return !lists_process(agents, pid); });

    // The session: its history row, events and stored messages.
    const json detail = poll("/v1/sessions/s-gone", [](const json& d) { return d.value("status", "") != "active"; });
    EXPECT_EQ(detail["state"], "terminated");
    EXPECT_EQ(detail["template"], "helper");
    EXPECT_EQ(detail["turns"], 1);
    // The contents are collected first because the two messages are searched in different ways:
    // the question must match exactly, the reply only has to contain the sentence, as its text
    // begins with the "<ANSWER>" line.
    std::vector<std::string> said;
    for (const auto& m : detail["context"]["messages"]) said.push_back(m["content"].get<std::string>());
    EXPECT_NE(std::find(said.begin(), said.end(), "remember me"), said.end()) << detail.dump();
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string& m) { return m.find("Kept in the stores.") != std::string::npos; }),
              said.end())
        << detail.dump();
    EXPECT_FALSE(detail["events"].empty());

    const json list = get("/v1/sessions?template=helper");
    EXPECT_TRUE(list["sessions"].empty());
    // Becomes true only if the row is listed and its turns are 1, so both a missing row and a
    // wrong counter fail the check.
    bool in_history = false;
    for (const auto& h : list["history"])
        if (h["session_id"] == "s-gone") in_history = h["turns"] == 1;
    EXPECT_TRUE(in_history) << list.dump();

    // The agent page's figures come from the event database; its process list from memory.
    const json agent = get("/v1/agents/helper");
    EXPECT_EQ(agent["stats"]["sessions"], 1);
    EXPECT_EQ(agent["stats"]["turns"], 1);
    EXPECT_TRUE(agent["processes"].empty());
    const json dashboard = get("/v1/dashboard");
    // The session still counts in the total while no process is active, so the two figures must
    // not be derived from each other.
    EXPECT_EQ(dashboard["total_sessions"], 1);
    EXPECT_EQ(dashboard["active_processes"], 0);

    auto kill = http_request(port, "DELETE", "/v1/agents/" + pid);
    ASSERT_TRUE(kill);
    EXPECT_EQ(kill->status, 404);
    // The request used the full id, but the message names the process by its first 8 characters.
    EXPECT_NE(kill->body.find("process not found: " + pid.substr(0, 8)), std::string::npos) << kill->body;
    // The trace of the process stays on disk.
    EXPECT_EQ(corvane::jsonl::trace_files_of(dir.path() / "logs", pid.substr(0, 8)).size(), 1u);

    // The same session id starts a new conversation with a new process.
    model.enqueue_text({"<ANSWER>\n", "Hello again."});
    // Sends the same body again, so the id s-gone is reused after its first session was closed and
    // its process removed.
    ChatClient again(port, body.dump());
    ASSERT_EQ(again.status(), 200);
    EXPECT_EQ(parse_sse(again.rest()).back().event, "done");
    const json renewed = get("/v1/sessions/s-gone");
    EXPECT_EQ(renewed["status"], "active");
    // The detail reports the short id, so it is compared with the first 8 characters of the old
    // one; against the full id the check could not fail.
    EXPECT_NE(renewed["pid"], pid.substr(0, 8));
}

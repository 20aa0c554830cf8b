// Workflow runs in the real server: started by their own cron triggers, by a
// cron job's workflow sink, by the workflow tool in an agent's turn and by the
// API and webhooks; a run keeps its definition across a reload that removes
// it; a run cut off by SIGKILL reads as interrupted after the restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "brenlow/workflow/store.hpp"
#include "corvane/util/json.hpp"
#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/server_process.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::Json;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
using brenlow::workflow::WorkflowRun;

namespace {

// Holds a model answer back until the test lets it go.
class Gate {
public:
    // The condition is tested before and after each wake-up, so a caller that comes after open
    // passes at once and a stray wake-up does not let one through.
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return open_; });
    }
    // There is no way to close the gate again: one call lets present and later waiters through. A
    // second call changes nothing, so TearDown may open a gate that the test has already opened.
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A plain streamed answer that starts only when `gate` opens.
ScriptedResponse held_answer(std::shared_ptr<Gate> gate, const std::string& text) {
    const Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}},
                      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n"), corvane::testkit::sse_text_chunk(text),
                corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    // The callback owns a share of the gate, so the gate lives as long as the scripted answer
    // does. The model has already counted the request while it waits here, and tests use that
    // count to know that the agent step is in flight.
    r.before_head = [gate] { gate->wait(); };
    return r;
}

// One model round asking for one tool call.
ScriptedResponse tool_call(const std::string& name, const Json& arguments) {
    // The arguments are dumped to text, because the chat API carries them as a string and not as
    // an object.
    const Json call = {{"choices",
                        {{{"delta",
                           {{"tool_calls",
                             {{{"index", 0},
                               {"id", "call-0"},
                               {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}}}}}}};
    const Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}},
                      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// Polls `check` until it holds or `timeout` passes.
template <class F>
bool eventually(F check, std::chrono::milliseconds timeout = 60s) {
    // Uses the steady clock, so a change of the system time neither shortens nor lengthens the
    // wait.
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One more look after the deadline, so a condition that came true during the last sleep still
    // counts. With a timeout of zero this is the only check.
    return check();
}

// Reads the store file directly, without the server. Callers stop the server first, so that what
// they see is what it left on disk. A file that cannot be opened or listed fails the test and
// gives an empty list.
std::vector<WorkflowRun> stored_runs(const std::filesystem::path& file) {
    auto store = brenlow::workflow::WorkflowStore::open(file.string());
    EXPECT_TRUE(store) << store.error();
    if (!store) return {};
    auto runs = (*store)->list_runs(1000, 0, std::nullopt);
    EXPECT_TRUE(runs) << runs.error();
    return runs ? *runs : std::vector<WorkflowRun>{};
}

// Runs a server process against the fake model, with its configuration in the fixture's directory.
// A test writes its files and queues the model answers first, then boots. The helpers get,
// raw_get, run and finished send the headers in auth as they are at that moment, while call sends
// only those it is given.
struct WorkflowServer : ServerFixture {
    FakeChatServer model;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<ServerProcess> server;
    std::vector<std::pair<std::string, std::string>> auth;  // headers of the admin requests

    void TearDown() override { gate->open(); }  // no model answer is left waiting

    // The extra text is appended at the top level, so it must begin with a key of its own that is
    // not indented. Tests wait for certain lines in the server's output, so a stricter log filter
    // could leave them waiting in vain.
    std::string server_yaml(const std::string& extra = {}) const {
        return "provider:\n  base_url: " + model.base_url() + "\n  api_key: k\n  model: fake\n"
               "logging:\n  filter: brenlow=info\n" + extra;
    }
    // Configuration files and environment must be in place before this call. The health check
    // alone is not enough: the tests use workflows at once, so it also waits until the engine
    // reports ready. For a restart the old process must have ended already, because the new one is
    // started before the old ServerProcess object is let go.
    void boot() {
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        ASSERT_TRUE(server->wait_output("Workflow engine ready", 30s)) << server->stdout_text();
    }
    void stop() {
        server->signal(SIGTERM);
        // Compared with an optional holding 0, so a server that has no exit code after 60 seconds
        // fails the check just as one with another code does.
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
    std::filesystem::path store_file() const { return dir.path() / "logs/workflows.db"; }

    // Status and parsed body (null when the body is no JSON).
    std::pair<int, Json> call(const std::string& method, const std::string& target, const std::string& body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto answer = http_request(port, method, target, headers, body);
        // Status 0 stands for no answer at all and cannot be mixed up with an HTTP code.
        if (!answer) return {0, nullptr};
        // The last argument turns exceptions off, so a body that is not JSON does not throw out of
        // the helper.
        return {answer->status, Json::parse(answer->body, nullptr, false)};
    }
    // Gives the body as text, for the check of the order in which the fields were written.
    std::string raw_get(const std::string& target) {
        auto answer = http_request(port, "GET", target, auth);
        return answer ? answer->body : std::string();
    }
    Json get(const std::string& target) {
        auto [code, body] = call("GET", target, {}, auth);
        // Any status other than 200 becomes null, which lets polling callers treat a refusal like
        // a result that is not there yet.
        return code == 200 ? body : Json();
    }
    // Starts a run through the API and answers its id.
    std::string run(const std::string& name, const std::string& body = "{}") {
        // Returns as soon as the run is accepted. A refusal fails the test and gives an empty id,
        // so callers that go on to wait check the id or the final status.
        auto [code, answer] = call("POST", "/v1/workflows/" + name + "/run", body, auth);
        EXPECT_EQ(code, 200) << answer.dump();
        return code == 200 ? answer["id"].get<std::string>() : std::string();
    }
    // The run once it has left "running".
    Json finished(const std::string& id) {
        // After the 60 seconds of eventually this holds the last answer, which may be null or
        // still say "running". Callers therefore check the status themselves.
        Json out;
        eventually([&] {
            out = get("/v1/workflows/runs/" + id);
            return out.is_object() && out["status"] != "running";
        });
        return out;
    }
};

// An agent step whose answer the gate holds back, then a tool step.
constexpr const char* kSlowWorkflow =
    "name: slow\nsteps:\n"
    "  - {id: think, type: agent, instructions: Think., prompt: \"go {{ input.n }}\"}\n"
    "  - {id: read, type: tool, tool: fs_read, args: {path: note.txt}}\n";

// Lets two workflows start by themselves, one by its own trigger and one by a cron job, and checks
// them first through the API and then in the store file after the stop.
TEST_F(WorkflowServer, CronTriggersAndACronJobSinkStartRunsRecordedAsSink) {
    write("config/server.yaml", server_yaml());
    write("from-trigger.txt", "trigger input");
    write("from-job.txt", "job input");
    // Every second, with its input naming the file its one step reads.
    write("config/workflows/tick.yaml",
          "name: tick\ntriggers:\n  cron:\n    - schedule: \"* * * * * *\"\n      input: {file: from-trigger.txt}\n"
          "steps:\n  - {id: read, type: tool, tool: fs_read, args: {path: \"{{ input.file }}\"}}\n");
    write("config/workflows/noted.yaml",
          "name: noted\nsteps:\n  - {id: read, type: tool, tool: fs_read, args: {path: \"{{ input.file }}\"}}\n");
    // A job with only a workflow sink: no agent turn, the sink starts the run.
    write("config/cron.yaml",
          "jobs:\n  - name: kick\n    interval_secs: 1\n    prompt: unused\n"
          "    notify: [{type: workflow, name: noted, input: {file: from-job.txt}}]\n");
    boot();
    // The two jobs are the one made from the trigger of tick and the one in cron.yaml.
    EXPECT_TRUE(server->wait_output("Cron scheduler started — 2 config job(s)", 10s)) << server->stdout_text();

    // Counts successful runs only. A listing that could not be fetched counts as 0, so the polling
    // goes on.
    auto finished_runs = [&](const std::string& name) {
        std::size_t n = 0;
        const Json listing = get("/v1/workflows?name=" + name);
        if (listing.is_object())
            for (const auto& r : listing["runs"]) n += r["status"] == "success";
        return n;
    };
    // Two successes each show that the schedules repeat and do not fire just once.
    EXPECT_TRUE(eventually([&] { return finished_runs("tick") >= 2 && finished_runs("noted") >= 2; }))
        << server->stdout_text();
    EXPECT_EQ(model.request_count(), 0u);  // neither road runs an agent
    stop();

    // Ids are kept in a set for each workflow, so a repeated id would not add to the count checked
    // at the end.
    std::map<std::string, std::set<std::string>> ids;
    for (const auto& r : stored_runs(store_file())) {
        SCOPED_TRACE(r.name + " " + r.id);
        ASSERT_TRUE(r.name == "tick" || r.name == "noted");
        // A workflow's own cron trigger is recorded with the same word as the sink of a cron job.
        EXPECT_EQ(r.trigger, "sink");
        EXPECT_EQ(r.id.size(), 36u);
        ids[r.name].insert(r.id);
        if (r.status != "success") continue;  // the last ones may have been cut off by the stop
        ASSERT_EQ(r.steps.size(), 1u);
        EXPECT_EQ(r.steps[0].id, "read");
        EXPECT_EQ(r.steps[0].status, "success");
        const std::string wanted = r.name == "tick" ? "trigger input" : "job input";
        ASSERT_TRUE(r.steps[0].output && r.steps[0].output->is_string());
        // The file's text is only searched for, so the tool may put more around it.
        EXPECT_NE(r.steps[0].output->get<std::string>().find(wanted), std::string::npos) << *r.steps[0].output;
        EXPECT_TRUE(r.finished_at);
    }
    // Runs that the stop cut off are in these sets too, since their ids were added before the
    // status was looked at.
    EXPECT_GE(ids["tick"].size(), 2u);
    EXPECT_GE(ids["noted"].size(), 2u);
}

// One agent turn with three model rounds: a call that is refused, a call that starts a run, and
// the closing text.
TEST_F(WorkflowServer, TheWorkflowToolStartsARunRecordedAsTool) {
    write("config/server.yaml", server_yaml());
    write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\ntool_files: [start.yaml]\n");
    // The workflow named here is the default. The first call below names another one in its
    // arguments and gets that one, while the second names none and so starts noted.
    write("config/agents/helper/start.yaml", "kind: workflow_tool\nname: start_flow\nworkflow: noted\n");
    write("config/workflows/noted.yaml",
          "name: noted\nsteps:\n  - {id: read, type: tool, tool: fs_read, args: {path: \"{{ input.file }}\"}}\n");
    write("asked.txt", "asked by the tool");
    boot();

    // The model hands out its answers in the order they were queued, so this order is the course
    // of the turn.
    model.enqueue(tool_call("start_flow", {{"workflow", "missing"}}));
    model.enqueue(tool_call("start_flow", {{"input", {{"file", "asked.txt"}}}}));
    model.enqueue_text({"<ANSWER>\n", "Started."});
    const Json body = {{"model", "helper"}, {"messages", {{{"role", "user"}, {"content", "start it"}}}}};
    ChatClient chat(port, body.dump());
    ASSERT_EQ(chat.status(), 200);
    chat.rest();
    // Checked only after the rest of the stream has been read, because all three rounds belong to
    // this one turn.
    ASSERT_EQ(model.request_count(), 3u) << server->stdout_text();

    // The tool's results, handed back to the model: the service's refusal,
    // then the run id.
    std::vector<std::string> results;
    // The third request repeats the conversation so far, so both tool results can be read from it,
    // in the order of the calls.
    const Json last = Json::parse(model.requests().at(2).body);
    for (const auto& m : last["messages"])
        if (m["role"] == "tool") results.push_back(m["content"].get<std::string>());
    ASSERT_EQ(results.size(), 2u) << last.dump();
    EXPECT_EQ(results[0], "Error: unknown workflow 'missing'");
    const std::string id = results[1];
    ASSERT_EQ(id.size(), 36u) << id;
    // The tool's result is the id of the run and not its outcome, so the end has to be waited for.
    const Json run = finished(id);
    EXPECT_EQ(run["name"], "noted");
    EXPECT_EQ(run["trigger"], "tool");
    EXPECT_EQ(run["status"], "success") << run.dump();
    ASSERT_EQ(run["steps"].size(), 1u) << run.dump();
    EXPECT_NE(run["steps"][0]["output"].get<std::string>().find("asked by the tool"), std::string::npos);
    stop();
}

// Holds a run in its first step while its workflow is taken away, then lets it go on. The second
// step can only come from the definition that the run took along at its start.
TEST_F(WorkflowServer, ARunInFlightFinishesOnItsCopyAfterAReloadRemovesTheWorkflow) {
    write("config/server.yaml", server_yaml());
    write("config/workflows/slow.yaml", kSlowWorkflow);
    write("note.txt", "the note");
    model.enqueue(held_answer(gate, "Thought."));
    boot();

    const std::string id = run("slow", R"({"n": 7})");
    ASSERT_EQ(id.size(), 36u);
    // The one request shows that the agent step is waiting for the model. Without this wait the
    // file could be gone before the run has got that far.
    ASSERT_TRUE(eventually([&] { return model.request_count() == 1; })) << server->stdout_text();
    EXPECT_EQ(get("/v1/workflows/runs/" + id)["status"], "running");

    std::filesystem::remove(dir.path() / "config/workflows/slow.yaml");
    // The server notices the removed file without being told, after some delay. An empty list
    // shows that the reload is through, and only then is a new start sure to be refused.
    ASSERT_TRUE(eventually([&] { return get("/v1/workflows")["workflows"] == Json::array(); }))
        << server->stdout_text();
    auto [code, refused] = call("POST", "/v1/workflows/slow/run", "{}");
    EXPECT_EQ(code, 400);
    EXPECT_EQ(refused, (Json{{"error", "unknown workflow 'slow'"}, {"ok", false}}));

    gate->open();
    // The step read had not begun when the workflow was removed, so its record is the proof that
    // the run kept its copy.
    const Json done = finished(id);
    EXPECT_EQ(done["status"], "success") << done.dump();
    ASSERT_EQ(done["steps"].size(), 2u) << done.dump();
    EXPECT_EQ(done["steps"][0]["id"], "think");
    EXPECT_EQ(done["steps"][0]["output"], "Thought.");
    EXPECT_EQ(done["steps"][1]["id"], "read");
    EXPECT_NE(done["steps"][1]["output"].get<std::string>().find("the note"), std::string::npos);
    // The prompt was rendered from the run's input.
    const Json sent = Json::parse(model.requests().at(0).body);
    // The template "go {{ input.n }}" with n = 7 gives "go 7", sent as the last message of the
    // first request.
    EXPECT_EQ(sent["messages"].back()["content"], "go 7");
    stop();
}

// Kills the server in the middle of an agent step and starts it again on the same directory, so
// the second server finds a record still marked as running.
TEST_F(WorkflowServer, ARunCutOffBySigkillReadsAsInterruptedAfterTheRestart) {
    write("config/server.yaml", server_yaml());
    write("config/workflows/slow.yaml", kSlowWorkflow);
    model.enqueue(held_answer(gate, "Never seen."));
    boot();
    const std::string id = run("slow");
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(eventually([&] { return model.request_count() == 1; })) << server->stdout_text();
    EXPECT_EQ(get("/v1/workflows/runs/" + id)["status"], "running");
    // This signal cannot be caught, so the server gets no chance to write an end for the run.
    server->signal(SIGKILL);
    server->wait_exit(30s);
    // Opened only after the process is gone, so the model's answer cannot reach the run and let it
    // finish after all.
    gate->open();

    boot();
    const Json cut = get("/v1/workflows/runs/" + id);
    EXPECT_EQ(cut["status"], "error") << cut.dump();
    EXPECT_EQ(cut["error"], "interrupted: the server stopped before the run finished");
    EXPECT_EQ(cut["trigger"], "api");
    // The record has status "error" but no end time, unlike a run that failed by itself.
    EXPECT_TRUE(cut["finished_at"].is_null());
    stop();

    const auto runs = stored_runs(store_file());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, id);
    // The text was compared word for word through the API above. Here the stored record is held
    // against the constant, so the two cannot drift apart unnoticed.
    EXPECT_EQ(runs[0].status, "error");
    EXPECT_EQ(runs[0].error, std::optional<std::string>(std::string(brenlow::workflow::kInterruptedRunError)));
}

// An agent step of a template session under a time limit: the held answer
// fails the run with the step's time-out text; the next run's answer comes.
TEST_F(WorkflowServer, AnAgentStepPastItsTimeLimitFailsTheRun) {
    write("config/server.yaml", server_yaml());
    write("config/workflows/timed.yaml",
          "name: timed\nsteps:\n  - {id: ask, type: agent, template: helper, prompt: go, timeout_secs: 1}\n");
    // The queue is used up in order: the first run gets the held answer, the second the plain one,
    // which waits for no gate.
    model.enqueue(held_answer(gate, "Too late."));
    model.enqueue_text({"<ANSWER>\n", "In time."});
    boot();

    // The gate is still closed, so nothing but the limit of one second can end this step.
    const Json late = finished(run("timed"));
    EXPECT_EQ(late["status"], "error") << late.dump();
    EXPECT_EQ(late["error"], "agent step 'ask' timed out");
    ASSERT_EQ(late["steps"].size(), 1u) << late.dump();
    EXPECT_EQ(late["steps"][0]["status"], "error");
    EXPECT_TRUE(late["steps"][0]["output"].is_null());
    // Opened after the checks of the first run, so the late answer could not have turned its
    // result into a success.
    gate->open();

    const Json on_time = finished(run("timed"));
    EXPECT_EQ(on_time["status"], "success") << on_time.dump();
    EXPECT_EQ(on_time["steps"][0]["output"], "In time.");
    stop();
}

// SIGTERM while an agent step waits for the model: the server still stops
// at once, and the run it left behind reads as interrupted after the restart.
TEST_F(WorkflowServer, SigtermWithARunInFlightStopsAndTheRunReadsAsInterrupted) {
    write("config/server.yaml", server_yaml());
    write("config/workflows/slow.yaml", kSlowWorkflow);
    model.enqueue(held_answer(gate, "Never seen."));
    boot();
    const std::string id = run("slow");
    ASSERT_TRUE(eventually([&] { return model.request_count() == 1; })) << server->stdout_text();
    // The gate is still closed at this point. A server that waited for the model before it exits
    // would not end within the time that stop allows.
    stop();
    // Releases the fake model's handler, now that the server which asked is gone.
    gate->open();

    boot();
    const Json cut = get("/v1/workflows/runs/" + id);
    EXPECT_EQ(cut["status"], "error") << cut.dump();
    EXPECT_EQ(cut["error"], "interrupted: the server stopped before the run finished");
    stop();
}

// The workflow endpoints against the real server with an administrator's and
// an operator's token.
TEST_F(WorkflowServer, RunWebhookListingDetailAndEvents) {
    // Goes through the endpoints as administrator, as operator and as webhook caller. The later
    // totals depend on exactly which of these requests started a run.
    const std::string admin = "Bearer tok-admin-5501";
    const std::string operator_of_helper = "Bearer tok-helper-7702";
    // The first entry gives its token alone and sees every workflow. The second also lists
    // templates and is held to workflows that name one of them.
    write("config/server.yaml",
          server_yaml("auth:\n  admin_tokens:\n    ops: tok-admin-5501\n"
                      "    support: {token: tok-helper-7702, templates: [helper]}\n"));
    // The entry templates: [helper] is what opens digest to the operator; the other two workflows
    // name no template and stay closed to it. The webhook takes its token from the variable named
    // in token_env, which is set before the boot.
    write("config/workflows/digest.yaml",
          "name: digest\ntemplates: [helper]\ntriggers:\n  webhook: {token_env: DIGEST_HOOK}\n"
          "steps:\n  - {id: read, type: tool, tool: fs_read, args: {path: note.txt}}\n"
          "  - {id: check, type: condition, when: \"{{ input.go }}\"}\n");
    write("config/workflows/open.yaml", "name: open\ntriggers:\n  webhook: {}\nsteps: []\n");
    write("config/workflows/quiet.yaml", "name: quiet\nsteps: []\n");
    write("note.txt", "the note");
    env["DIGEST_HOOK"] = "hook-secret-9";
    boot();

    // Admin routes ask for a token now; the operator sees only its workflow.
    EXPECT_EQ(call("GET", "/v1/workflows").first, 401);
    auth = {{"Authorization", admin}};
    // The caller is whoever auth names at that moment, so the two runs of digest differ only in
    // the token used.
    const std::string by_api = run("digest", R"({"go": false})");
    auth = {{"Authorization", operator_of_helper}};
    EXPECT_EQ(call("POST", "/v1/workflows/quiet/run", "{}", auth),
              (std::pair<int, Json>{403, {{"error", "workflow not permitted"}, {"ok", false}}}));
    const std::string by_operator = run("digest", R"({"go": false})");

    // Webhooks: the token of the variable, exactly; an open one from this machine.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, int>> hooks = {
        {{}, 401},
        {{{"Authorization", "Bearer hook-secret-9"}}, 200},
        {{{"Authorization", "bearer hook-secret-9"}}, 401},
        {{{"Authorization", "Bearer  hook-secret-9"}}, 401},
        {{{"Authorization", admin}}, 401},
    };
    std::string by_webhook;
    // Just one row is let in. A lower-case scheme, a second space and even the administrator's
    // token are refused, so the header has to match character for character and by_webhook is set
    // once.
    for (const auto& [headers, wanted] : hooks) {
        auto [code, answer] = call("POST", "/v1/workflows/digest/webhook", R"({"go": false})", headers);
        EXPECT_EQ(code, wanted) << (headers.empty() ? "no header" : headers[0].second);
        if (code == 401) {
            EXPECT_EQ(answer, (Json{{"error", "unauthorized"}, {"ok", false}}));
        }
        if (code == 200) by_webhook = answer["id"].get<std::string>();
    }
    // This webhook has no token entry, and the JSON value null is accepted as a body.
    auto [open_code, open_answer] = call("POST", "/v1/workflows/open/webhook", "null");
    EXPECT_EQ(open_code, 200) << open_answer.dump();
    EXPECT_EQ(call("POST", "/v1/workflows/quiet/webhook", "{}"),
              (std::pair<int, Json>{404, {{"error", "no webhook configured"}, {"ok", false}}}));

    auth = {{"Authorization", admin}};
    // Waits for the three runs of digest to end before anything is listed or examined.
    for (const auto& id : {by_api, by_operator, by_webhook}) EXPECT_EQ(finished(id)["status"], "success") << id;
    EXPECT_EQ(finished(open_answer["id"].get<std::string>())["trigger"], "webhook");

    // A request without a JSON body starts nothing (the total below counts it out).
    const int no_body = call("POST", "/v1/workflows/digest/run", {}, auth).first;
    EXPECT_TRUE(no_body >= 400 && no_body < 500) << no_body;

    // The listing: every workflow for the administrator, a page of runs and the total.
    const Json all = get("/v1/workflows?runs=2");
    EXPECT_EQ(all["workflows"], Json::array({"digest", "open", "quiet"}));
    // Four runs were started: three of digest and one of open. The parameter runs=2 cuts the page
    // and leaves the total alone.
    EXPECT_EQ(all["total"], 4);
    EXPECT_EQ(all["runs"].size(), 2u);
    const Json digest = get("/v1/workflows?name=digest&runs=10");
    EXPECT_EQ(digest["total"], 3);
    std::set<std::string> triggers;
    for (const auto& r : digest["runs"]) triggers.insert(r["trigger"].get<std::string>());
    // Three runs but two words: a run started by the operator is recorded as "api", just like the
    // administrator's.
    EXPECT_EQ(triggers, (std::set<std::string>{"api", "webhook"}));
    auth = {{"Authorization", operator_of_helper}};
    const Json seen = get("/v1/workflows");
    EXPECT_EQ(seen["workflows"], Json::array({"digest"}));
    // The operator's total leaves out the run of open, so it is 3 where the administrator saw 4.
    EXPECT_EQ(seen["total"], 3);
    // A run of a workflow that is closed to the caller gives 403, an id that does not exist gives
    // 404.
    EXPECT_EQ(call("GET", "/v1/workflows/runs/" + open_answer["id"].get<std::string>(), {}, auth),
              (std::pair<int, Json>{403, {{"error", "workflow not permitted"}}}));
    EXPECT_EQ(call("GET", "/v1/workflows/runs/no-such-run", {}, auth),
              (std::pair<int, Json>{404, {{"error", "not found"}}}));

    // One run in its field order; the condition's false branch falls through.
    const std::string raw = raw_get("/v1/workflows/runs/" + by_api);
    // Each search begins where the previous key was found, so a key that stands too early in the
    // text is not found and fails the test.
    std::size_t at = 0;
    for (const char* key : {"\"id\"", "\"name\"", "\"trigger\"", "\"status\"", "\"started_at\"", "\"finished_at\"",
                            "\"error\"", "\"steps\""}) {
        const auto found = raw.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in " << raw;
        at = found;
    }
    const Json detail = Json::parse(raw);
    EXPECT_EQ(detail["trigger"], "api");
    EXPECT_TRUE(detail["error"].is_null());
    ASSERT_GE(detail["steps"].size(), 1u) << raw;
    EXPECT_EQ(detail["steps"][0]["id"], "read");

    // Its events, oldest first, each naming the run.
    Json events;
    std::set<std::string> kinds;
    // Polled, because the events may reach the database a little after the run is marked as
    // finished. The result is not used here: if the time runs out, the checks below fail and print
    // what did arrive.
    eventually([&] {
        events = get("/v1/workflows/runs/" + by_api + "/events");
        // Each round fetches the full list again, so the kinds of the round before are dropped.
        kinds.clear();
        if (events.is_object())
            for (const auto& e : events["events"]) kinds.insert(e["event_type"].get<std::string>());
        return kinds.contains("workflow_step_finished");
    });
    EXPECT_EQ(events["run_id"], by_api);
    EXPECT_EQ(events["name"], "digest");
    EXPECT_EQ(events["status"], "success");
    EXPECT_TRUE(kinds.contains("workflow_step_started")) << events.dump();
    EXPECT_TRUE(kinds.contains("workflow_step_finished")) << events.dump();
    // Starting at 0 and asking for a greater id each time also rules out an event that is listed
    // twice.
    std::int64_t last = 0;
    for (const auto& e : events["events"]) {
        EXPECT_EQ(e["payload"]["run_id"], by_api) << e.dump();
        EXPECT_GT(e["id"].get<std::int64_t>(), last);
        last = e["id"].get<std::int64_t>();
    }
    stop();
}

}  // namespace

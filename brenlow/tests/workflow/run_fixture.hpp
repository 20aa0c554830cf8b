/*
 * Builds a kernel, a workflow store in a temporary directory and an engine for each test, and
 * wires them together in the fixture's constructor. A test hands YAML text to define, then run
 * starts the workflow in-process and reads its record back through the engine. The recording
 * listener is attached before the run, so the event helpers can afterwards turn what it gathered
 * into short texts or typed copies. The free functions at the end script streamed answers for the
 * fake model.
 */
#pragma once
// A real kernel, workflow store and engine with the probe tool, job_done and
// a fake model service; runs are started and carried to their end in-process.
#include <gtest/gtest.h>

#include "brenlow/workflow/engine.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "workflow/probe_tool.hpp"

namespace brenlow::workflow::testkit {

using corvane::Json;

// Members are built in the order they stand here: dir has to come before store, whose file lies in
// it. The engine stays null until the constructor body, because it is made from the finished
// kernel and store.
struct WorkflowFixture : ::testing::Test {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::TempDir dir;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<WorkflowStore> store = WorkflowStore::open(dir.file("workflows.db")).value();
    std::shared_ptr<WorkflowEngine> engine;
    std::shared_ptr<ProbeTool> probe = std::make_shared<ProbeTool>();
    std::shared_ptr<corvane::testkit::RecordingListener> events =
        std::make_shared<corvane::testkit::RecordingListener>();

    // The engine needs the kernel, and the kernel then gets the engine back as its workflow
    // service, so creation comes before that call. The listener is added before the tools and
    // before any run, so the events of a run are recorded from its spawn on.
    WorkflowFixture() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        // One millisecond keeps a retried model call from slowing the tests down.
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_self_handle(kernel);
        engine = WorkflowEngine::create(kernel, store);
        kernel->set_workflow_service(engine);
        corvane::testkit::run(kernel->add_listener(events));
        corvane::testkit::run(register_probe(kernel, probe));
        corvane::RegisteredTool done;
        done.definition = corvane::ToolDefinition{"job_done", "done", Json::object(), std::nullopt};
        done.handler = std::make_shared<corvane::tools::builtin_tools::JobDoneTool>();
        corvane::testkit::run(kernel->tools().register_tool("job_done", std::move(done)));
    }

    // A text that does not parse fails the test here, but the assertion leaves only this function.
    // The engine then keeps the workflows it had, and the caller goes on.
    void define(const std::string& yaml) {
        auto spec = brenlow::workflow::read_workflow_spec(yaml);
        ASSERT_TRUE(spec) << spec.error();
        engine->set_workflows({std::move(*spec)});
    }

    // Makes one template per name, with the same fixed instructions, and hands them over as a
    // whole list in a single call.
    void templates(std::vector<std::string> names) {
        std::vector<corvane::AgentConfig> list;
        for (auto& n : names) {
            corvane::AgentConfig a;
            a.name = n;
            a.instructions = "Help.";
            list.push_back(std::move(a));
        }
        corvane::testkit::run(kernel->templates().replace(std::move(list)));
    }

    // Starts the named workflow and runs the io context until the run is over.
    WorkflowRun run(const std::string& name, Json input = Json::object(), std::string trigger = "api") {
        // Stays empty when the start is refused. If the lookup then finds no record, the caller
        // gets a blank WorkflowRun, so its own expectations fail instead of the process crashing.
        std::string id;
        // The coroutine uses the lambda's captures by reference, and the lambda lives only to the
        // end of this statement. That is long enough because the call returns after the coroutine
        // is done.
        corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
            auto started = co_await engine->start_run(name, trigger, std::move(input));
            EXPECT_TRUE(started) << started.error();
            if (started) id = *started;
        }());
        auto found = engine->get_run_op(id);
        EXPECT_TRUE(found) << id;
        return found.value_or(WorkflowRun{});
    }

    // Defines a workflow named "w" from its steps and runs it.
    WorkflowRun run_steps(const std::string& steps_yaml, Json input = Json::object()) {
        // The steps are pasted in as they are, so the text must bring its own list indentation, as
        // in "  - {id: t, ...}".
        define("name: w\nsteps:\n" + steps_yaml);
        return run("w", std::move(input));
    }

    // The step events, one text each: started:<id>:<parent>:<attempt> or
    // finished:<id>:<parent>:<status>:<retries>.
    std::vector<std::string> step_events() const {
        // Keeps the order in which the listener saw the events. A step without a parent shows "-",
        // so a top-level step a that succeeds without a retry ends as "finished:a:-:success:0".
        std::vector<std::string> out;
        for (const auto& e : events->events()) {
            if (const auto* s = e.as<corvane::events::WorkflowStepStarted>())
                out.push_back("started:" + s->step_id + ":" + s->parent_step_id.value_or("-") + ":" +
                              std::to_string(s->attempt));
            if (const auto* f = e.as<corvane::events::WorkflowStepFinished>())
                out.push_back("finished:" + f->step_id + ":" + f->parent_step_id.value_or("-") + ":" + f->status +
                              ":" + std::to_string(f->retries));
        }
        return out;
    }
    std::vector<corvane::events::WorkflowStepFinished> finished_events() const {
        std::vector<corvane::events::WorkflowStepFinished> out;
        for (const auto& e : events->events())
            if (const auto* f = e.as<corvane::events::WorkflowStepFinished>()) out.push_back(*f);
        return out;
    }
};

// SSE chunks of one tool call.
inline std::string tool_call_chunks(const std::string& name, const std::string& args) {
    // The whole call travels in a single delta, and its arguments are JSON text inside a string,
    // as the chat API sends them. The finish reason and the token usage follow in a second chunk.
    Json f = {{"choices",
               {{{"delta",
                  {{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}};
    Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    return corvane::testkit::sse_data(f.dump()) + corvane::testkit::sse_data(end.dump());
}

inline corvane::testkit::ScriptedResponse text_answer(const std::string& text) {
    corvane::testkit::ScriptedResponse r;
    // The text is put behind an <ANSWER> line, and the closing chunk gives "stop" as its reason,
    // so the turn ends without a tool call.
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n" + text),
                corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"),
                "data: [DONE]\n\n"};
    return r;
}

inline corvane::testkit::ScriptedResponse tool_answer(const std::string& name, const std::string& args) {
    corvane::testkit::ScriptedResponse r;
    // The chunks of the call already hold the finish reason and the usage, so only the end mark of
    // the stream is added.
    r.chunks = {tool_call_chunks(name, args), "data: [DONE]\n\n"};
    return r;
}

}  // namespace brenlow::workflow::testkit

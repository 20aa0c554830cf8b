// Channels with agent runs on a real kernel, routes and monitor sources.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "corvane/config/agent_config.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane_plugin_host/lib/agent_run.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "support/fake_chat_server.hpp"
#include "support/plugins.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::plugin_host;

namespace {

struct Channels : ::testing::Test {
    corvane::testkit::FakeChatServer model;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<TurnRunner> runner{kernel, &kernel->turns()};

    void SetUp() override {
        ASSERT_TRUE(test_plugins::loaded(test_plugins::kFull));
        ASSERT_TRUE(test_plugins::loaded(test_plugins::kThrowing));
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", model.base_url(), "model"));
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_self_handle(kernel);
        AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Help.";
        testkit_run_templates({helper});
    }
    void testkit_run_templates(std::vector<AgentConfig> templates) {
        corvane::testkit::run(kernel->templates().replace(std::move(templates)));
    }
    // Runs the channel on a thread of its own, as start-up does, and waits for it.
    std::int32_t run_on_thread(const std::shared_ptr<PluginChannel>& channel) {
        std::int32_t code = -1;
        std::thread t([&] { code = PluginRegistry::run_channel(*channel); });
        t.join();
        return code;
    }
};

std::string channel_log() { return test_plugins::export_of<const char*()>(test_plugins::kFull, "cv_test_channel_log")(); }

}  // namespace

TEST_F(Channels, TwoRunsWithOneSessionKeyContinueOneConversation) {
    auto channel = PluginRegistry::instance().start_channel(
        "full_channel", Json{{"template", "helper"}, {"session", "chan-1"}}, kernel, runner);
    ASSERT_TRUE(channel.ok()) << channel.error();
    model.enqueue_text({"Hello ", "Ada"});
    model.enqueue_text({"You are Ada"});
    EXPECT_EQ(run_on_thread(*channel), 0);
    EXPECT_EQ(channel_log(), "0:Hello Ada|0:You are Ada");
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto second = nlohmann::json::parse(requests[1].body)["messages"];
    std::string all = second.dump();
    EXPECT_NE(all.find("my name is Ada"), std::string::npos);
    EXPECT_NE(all.find("Hello Ada"), std::string::npos);
    auto session = kernel->sessions().get("chan-1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, std::optional<std::string>("channel-user"));
}

TEST_F(Channels, AFailedTurnIsAFailedRunWithAWarning) {
    log::ScopedCapture logs;
    auto channel = PluginRegistry::instance().start_channel(
        "full_channel", Json{{"template", "helper"}, {"session", "chan-failing"}}, kernel, runner);
    ASSERT_TRUE(channel.ok()) << channel.error();
    // No scripted answer: the model service answers 500 to every attempt.
    EXPECT_EQ(run_on_thread(*channel), 11);
    EXPECT_EQ(channel_log(), "1:|1:");
    ASSERT_EQ(logs->count("plugin agent run failed"), 2u);
    EXPECT_EQ(logs->find("plugin agent run failed")[0].field("status"), "error");
}

TEST_F(Channels, StartFailures) {
    auto& registry = PluginRegistry::instance();
    const std::size_t flags_before = channel_stop_flags().size();
    EXPECT_EQ(registry.start_channel("no_such_channel", Json(), kernel, runner).error(),
              "unknown plugin channel kind: no_such_channel");
    EXPECT_EQ(registry.start_channel("broken_channel", Json(), kernel, runner).error(),
              "plugin channel kind 'broken_channel' has no create or run function");
    EXPECT_EQ(registry.start_channel("full_channel", Json{{"fail", 3}}, kernel, runner).error(),
              "channel create failed (3)");
    EXPECT_EQ(registry.start_channel("throwing_create_channel", Json(), kernel, runner).error(),
              "channel create panicked");
    // Every channel whose create ran has its stop flag in the list, lowered.
    auto flags = channel_stop_flags();
    ASSERT_EQ(flags.size(), flags_before + 2);
    EXPECT_FALSE(flags.back()->load());
}

TEST_F(Channels, AThrowingRunEndsWithExitCodeOne) {
    auto channel = PluginRegistry::instance().start_channel("throwing_channel", Json(), kernel, runner);
    ASSERT_TRUE(channel.ok()) << channel.error();
    EXPECT_EQ(run_on_thread(*channel), 1);
}

namespace {

PluginRoute route_named(const std::string& name) {
    for (const auto& route : PluginRegistry::instance().routes())
        if (route.name == name) return route;
    ADD_FAILURE() << "no route " << name;
    return {};
}

AbiRouteRequest request(const char* body) {
    AbiRouteRequest r{};
    r.first = test_plugins::text("GET");
    r.second = test_plugins::text("/plugin/full");
    r.third = test_plugins::text("q=1");
    r.body = test_plugins::text(body);
    return r;
}

}  // namespace

TEST_F(Channels, RoutesAnswerAndFaultsKeepWhatWasWritten) {
    PluginRoute full = route_named("full_route");
    EXPECT_EQ(full.path, "/plugin/full");
    EXPECT_EQ(full.access, 1u);
    RouteResponse ok = PluginRegistry::call_route(full, request("hello"));
    EXPECT_EQ(ok.status, 201);
    EXPECT_EQ(ok.body, "GET /plugin/full q=1 body=hello");
    EXPECT_EQ(ok.content_type, "text/plain");
    // No headers: NULL and 0; routes reach neither the model nor agent runs.
    EXPECT_EQ(std::string(test_plugins::export_of<const char*()>(test_plugins::kFull, "cv_test_route_seen")()),
              "unused=1 headers=null count=0 llm=1 run=1 reply_null=1");

    RouteResponse nothing = PluginRegistry::call_route(full, request("nothing"));
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.body, "");
    EXPECT_EQ(nothing.content_type, "");
    EXPECT_EQ(PluginRegistry::call_route(full, request("invalid")).body, "a\xEF\xBF\xBD" "b");

    PluginRoute throwing = route_named("throwing_route");
    EXPECT_EQ(throwing.access, 7u);
    RouteResponse faulted = PluginRegistry::call_route(throwing, request(""));
    EXPECT_EQ(faulted.status, 202);
    EXPECT_EQ(faulted.body, "");
}

TEST_F(Channels, MonitorSources) {
    auto& registry = PluginRegistry::instance();
    EXPECT_EQ(registry.create_source("no_source", Json()).error(), "unknown plugin source kind: no_source");
    EXPECT_EQ(registry.create_source("FULL_SOURCE", Json()).error(), "unknown plugin source kind: FULL_SOURCE");
    EXPECT_EQ(registry.create_source("full_source", Json{{"fail", 7}}).error(), "source create failed (7)");
    EXPECT_EQ(registry.create_source("throwing_create_source", Json()).error(), "source create panicked");
    auto source = registry.create_source("full_source", Json());
    ASSERT_TRUE(source.ok()) << source.error();
    EXPECT_EQ((*source)->name(), "full source");
    auto other_case = registry.create_source("Full_Source", Json());
    ASSERT_TRUE(other_case.ok());
    auto unnamed = registry.create_source("throwing_name_source", Json());
    ASSERT_TRUE(unnamed.ok()) << unnamed.error();
    EXPECT_EQ((*unnamed)->name(), "");
}

TEST_F(Channels, AHookReplyIsTheAnswerOfAnAgentRun) {
    // A reply a hook gives on the message is streamed as the turn's answer
    // without a model call, so the run hands that reply back.
    auto created = PluginRegistry::instance().create_hook("full_hook", "plug", Json::object());
    ASSERT_TRUE(created.ok()) << created.error();
    corvane::testkit::run(kernel->hooks().register_hooks({std::move(*created)}));
    AgentConfig hooked;
    hooked.name = "hooked";
    hooked.instructions = "Help.";
    hooked.hooks = {"plug"};
    testkit_run_templates({hooked});
    AgentRunRequest request{"hooked-1", "hooked", "reply", std::nullopt, kernel, runner};
    auto answer = corvane::testkit::run(agent_turn_task(std::move(request)));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "hook reply");
    EXPECT_EQ(model.request_count(), 0u);
}

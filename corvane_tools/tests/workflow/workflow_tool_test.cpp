#include <gtest/gtest.h>

#include <mutex>

#include "corvane_tools/workflow/workflow_tool.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// A workflow service that knows some workflows and records each start.
class RecordingWorkflows : public WorkflowService {
public:
    struct Start {
        std::string name, trigger;
        Json input;
    };
    boost::asio::awaitable<Result<std::string, std::string>> start_run(std::string name, std::string trigger,
                                                                       Json input) override {
        std::lock_guard lk(mu);
        if (name != "nightly" && name != "weekly") co_return Err{"unknown workflow '" + name + "'"};
        starts.push_back({name, trigger, input});
        co_return std::string("0c7e4a52-4f43-4c8e-9d51-0000000000") + std::to_string(10 + starts.size());
    }
    std::mutex mu;
    std::vector<Start> starts;
};

WorkflowToolConfig workflow_config_of(const std::string& yaml) {
    auto parsed = workflow_tool::parse_config(yaml);
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

}  // namespace

TEST(WorkflowTool, DefinitionSchemas) {
    const std::string builtin =
        R"j({"properties":{"input":{"description":"Input payload for the workflow","type":"object"},"workflow":{"description":"Workflow name to run (overrides the configured default)","type":"string"}},"type":"object"})j";
    for (const char* parameters : {"", "parameters: {}\n", "parameters: [1]\n", "parameters: text\n"}) {
        auto def = workflow_tool::definition(workflow_config_of(std::string("kind: workflow_tool\nname: w\n") + parameters));
        EXPECT_EQ(def.parameters->dump(), builtin) << parameters;
        EXPECT_FALSE(def.ui);
    }
    auto own = workflow_tool::definition(
        workflow_config_of("kind: workflow_tool\nname: w\ndescription: d\nparameters: {type: object}\nui: {icon: i}\n"));
    EXPECT_EQ(own.to_json().dump(),
              R"({"description":"d","name":"w","parameters":{"type":"object"},"ui":{"icon":"i"}})");
    auto other = workflow_tool::parse_config("name: w\n");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
}

TEST(WorkflowTool, RequestsPerArgumentRow) {
    auto service = std::make_shared<RecordingWorkflows>();
    auto tool = std::make_shared<workflow_tool::WorkflowTool>(workflow_config_of("kind: workflow_tool\nname: w\nworkflow: nightly\n"));
    ToolContext ctx;
    ctx.workflow_service = service;
    auto call = [&](Json args) { return corvane::testkit::run(tool->execute_in_context(ctx, std::move(args), {})); };

    struct Case {
        Json args;
        bool success;
        std::string content;
        std::string started;
        Json input;
    } cases[] = {
        {Json::object(), true, "0c7e4a52-4f43-4c8e-9d51-000000000011", "nightly", Json::object()},
        {{{"workflow", "weekly"}, {"input", {{"n", 1}}}}, true, "0c7e4a52-4f43-4c8e-9d51-000000000012", "weekly",
         {{"n", 1}}},
        {{{"workflow", 42}, {"input", nullptr}}, true, "0c7e4a52-4f43-4c8e-9d51-000000000013", "nightly", nullptr},
        {{{"workflow", ""}}, false, "Error: unknown workflow ''", "", nullptr},
        {{{"workflow", "ghost"}}, false, "Error: unknown workflow 'ghost'", "", nullptr},
    };
    for (const auto& c : cases) {
        const std::size_t before = service->starts.size();
        auto r = call(c.args);
        EXPECT_EQ(r.success, c.success) << c.args.dump();
        EXPECT_EQ(r.content, c.content);
        EXPECT_FALSE(r.data);
        if (!c.success) {
            EXPECT_EQ(service->starts.size(), before);
            continue;
        }
        ASSERT_EQ(service->starts.size(), before + 1);
        EXPECT_EQ(service->starts.back().name, c.started);
        EXPECT_EQ(service->starts.back().trigger, "tool");
        EXPECT_EQ(service->starts.back().input, c.input);
    }

    EXPECT_EQ(corvane::testkit::run(tool->execute(Json::object())).content, "Error: workflow_tool requires kernel context");
    EXPECT_EQ(corvane::testkit::run(tool->execute_in_context(ToolContext{}, Json::object(), {})).content,
              "Error: workflow service is not available on this kernel");
    auto unnamed = std::make_shared<workflow_tool::WorkflowTool>(workflow_config_of("kind: workflow_tool\nname: w\n"));
    EXPECT_EQ(corvane::testkit::run(unnamed->execute_in_context(ctx, Json::object(), {})).content,
              "Error: workflow_tool requires 'workflow' (config or argument)");
}

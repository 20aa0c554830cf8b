// Reading workflow files.
#include <gtest/gtest.h>

#include "brenlow/workflow/definition.hpp"

namespace brenlow::workflow {
namespace {

using corvane::Json;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The streamed
// error() is evaluated only when the check fails, which is the only time there is an error to
// read. After a failure the caller gets an empty spec.
WorkflowSpec read_ok(const std::string& text) {
    auto spec = read_workflow_spec(text);
    EXPECT_TRUE(spec) << spec.error();
    return spec ? *spec : WorkflowSpec{};
}

// One text with all four step kinds, read field by field below. It also shows what the reader
// passes over: an unknown key at the top, a when on an agent step and a description on a for_each.
// The type key may stand anywhere in a step, even last, as in summarise.
TEST(WorkflowSpecReader, FullDefinitionWithEveryVariant) {
    const auto spec = read_ok(R"(name: digest
description: nightly
templates: [writer]
unknown_top: {any: [thing]}
triggers:
  cron:
    - schedule: "0 0 2 * * *"
      timezone: Europe/Berlin
      input: {k: 1}
    - schedule: "* * * * * *"
  webhook: {token_env: HOOK_TOKEN}
steps:
  - id: fetch
    type: tool
    tool: http_get
    args: {url: "{{ input.url }}"}
    output_key: page
    retry: {max: 9}
  - id: summarise
    template: writer
    tools: [a, b]
    prompt: "Sum up {{ page }}"
    output_schema: {type: object}
    session: main
    retry: {}
    timeout_secs: 30
    budget: {max_per_turn: 10, max_per_minute: 600, max_total: 99}
    next: done
    when: ignored on an agent step
    type: agent
  - {type: condition, id: check, when: "{{ ok }}", then: a, else: b}
  - type: for_each
    over: input.list
    steps:
      - type: for_each
        over: item.inner
        item: inner
        concurrency: 0
        max_items: 2
        steps:
          - {type: tool, tool: echo}
    collect: {all: "{{ results }}"}
    description: ignored
)");
    EXPECT_EQ(spec.name, "digest");
    EXPECT_EQ(spec.description, "nightly");
    EXPECT_EQ(spec.templates, std::vector<std::string>{"writer"});
    ASSERT_EQ(spec.triggers.cron.size(), 2u);
    EXPECT_EQ(spec.triggers.cron[0].timezone, "Europe/Berlin");
    EXPECT_EQ(spec.triggers.cron[0].input, Json::parse(R"({"k":1})"));
    // The second cron entry has no input, which reads as JSON null and not as an empty object.
    EXPECT_TRUE(spec.triggers.cron[1].input.is_null());
    ASSERT_TRUE(spec.triggers.webhook);
    EXPECT_EQ(spec.triggers.webhook->token_env, "HOOK_TOKEN");
    ASSERT_EQ(spec.steps.size(), 4u);

    // std::get throws if the step was read as another kind, so these calls also check the type of
    // each step.
    const auto& tool = std::get<ToolStep>(spec.steps[0].value);
    EXPECT_EQ(tool.id, "fetch");
    EXPECT_EQ(tool.args, Json::parse(R"({"url":"{{ input.url }}"})"));
    EXPECT_EQ(tool.output_key, "page");

    const auto& agent = std::get<AgentStep>(spec.steps[1].value);
    EXPECT_EQ(spec.steps[1].tag(), "agent");
    EXPECT_EQ(agent.template_, "writer");
    EXPECT_FALSE(agent.instructions);
    EXPECT_EQ(agent.tools, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(agent.output_schema, Json::parse(R"({"type":"object"})"));
    EXPECT_EQ(agent.session, "main");
    // An empty retry mapping is not the same as no retry: it turns retrying on with the defaults,
    // one retry and a delay of 3.
    EXPECT_EQ(agent.retry, (RetryConfig{1, 3}));
    EXPECT_EQ(agent.timeout_secs, 30u);
    // The order is per turn, per minute, total, the same as in the list form of a budget.
    EXPECT_EQ(agent.budget, (StepBudget{10, 600, 99}));
    EXPECT_EQ(agent.next, "done");

    const auto& cond = std::get<ConditionStep>(spec.steps[2].value);
    EXPECT_EQ(cond.when, "{{ ok }}");
    EXPECT_EQ(cond.then, "a");
    EXPECT_EQ(cond.else_, "b");

    const auto& outer = std::get<ForEachStep>(spec.steps[3].value);
    // A for_each without an id is accepted and gets an empty one. The item name defaults to "item"
    // and the concurrency to 1.
    EXPECT_EQ(outer.id, "");
    EXPECT_EQ(outer.item, "item");
    EXPECT_EQ(outer.concurrency, 1u);
    EXPECT_FALSE(outer.max_items);
    EXPECT_EQ(outer.collect, Json::parse(R"({"all":"{{ results }}"})"));
    ASSERT_EQ(outer.steps.size(), 1u);
    const auto& inner = std::get<ForEachStep>(outer.steps[0].value);
    EXPECT_EQ(inner.item, "inner");
    // An explicit 0 is kept as written; giving it a meaning is left to the code that runs the
    // step.
    EXPECT_EQ(inner.concurrency, 0u);
    EXPECT_EQ(inner.max_items, 2u);
    ASSERT_EQ(inner.steps.size(), 1u);
    // A tool step without args gets null, so code that reads args must cope with something other
    // than an object.
    EXPECT_TRUE(std::get<ToolStep>(inner.steps[0].value).args.is_null());
}

// Absent, null and empty values are easy to mix up, and this test pins down which of them count as
// set.
TEST(WorkflowSpecReader, DefaultsAndAbsentValues) {
    const auto spec = read_ok("name: w\nsteps: []\n");
    EXPECT_TRUE(spec.steps.empty());
    EXPECT_TRUE(spec.triggers.cron.empty());
    EXPECT_FALSE(spec.triggers.webhook);
    EXPECT_TRUE(spec.templates.empty());

    // A null webhook is the same as none, while an empty mapping declares a webhook that names no
    // token variable.
    EXPECT_FALSE(read_ok("name: w\nsteps: []\ntriggers: {webhook: null}\n").triggers.webhook);
    const auto open = read_ok("name: w\nsteps: []\ntriggers: {webhook: {}}\n").triggers.webhook;
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->token_env);

    // The step is copied out because the spec is a temporary that is gone at the end of the
    // statement; a reference into it would dangle.
    const auto agent = std::get<AgentStep>(
        read_ok("name: w\nsteps:\n  - {type: agent, prompt: hi, output_schema: null}\n").steps[0].value);
    // An explicit null schema counts as no schema, so it does not oblige the agent to give
    // structured output.
    EXPECT_FALSE(agent.output_schema);
    EXPECT_FALSE(agent.retry);
    EXPECT_FALSE(agent.budget);
    EXPECT_FALSE(agent.template_);
}

// Retry and budget can be written as a mapping or as a list whose elements go by position.
TEST(WorkflowSpecReader, RetryAndBudgetInListForm) {
    struct Case {
        const char* retry;
        RetryConfig want;
    };
    // A part that is left out takes its default, so [4] becomes four retries with a delay of 3. In
    // {max: 0} the zero is kept and is not replaced by the default of 1.
    for (const Case& c : {Case{"[2, 5]", {2, 5}}, Case{"[4]", {4, 3}}, Case{"{max: 0}", {0, 3}}}) {
        const auto spec = read_ok(std::string("name: w\nsteps:\n  - {type: agent, prompt: p, retry: ") + c.retry + "}\n");
        EXPECT_EQ(std::get<AgentStep>(spec.steps[0].value).retry, c.want) << c.retry;
    }
    // The third element, the total, may be left out of a list, but the second may not: the
    // Failures cases include a list of one, which is refused.
    const auto two = read_ok("name: w\nsteps:\n  - {type: agent, prompt: p, budget: [1000, 6000]}\n");
    EXPECT_EQ(std::get<AgentStep>(two.steps[0].value).budget, (StepBudget{1000, 6000, std::nullopt}));
    const auto three = read_ok("name: w\nsteps:\n  - {type: agent, prompt: p, budget: [1, 2, 3]}\n");
    EXPECT_EQ(std::get<AgentStep>(three.steps[0].value).budget, (StepBudget{1, 2, 3}));
}

// Looks for a fragment of each message, so these cases stay free of paths and positions; the next
// test compares whole messages.
TEST(WorkflowSpecReader, Failures) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Some cases sit close together on purpose. An empty text is an end-of-file error, but a bare
    // --- is an empty document that lacks a name. Step types are case-sensitive, so Agent is
    // unknown. The value 4294967296 is one more than a u32 can hold. The last case shows that
    // steps two levels down are checked too.
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"name: a\nsteps: []\n---\nname: b\nsteps: []\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"---\n", "missing field `name`"},
        {"- a\n", "invalid type: sequence, expected struct WorkflowSpec"},
        {"steps: []\n", "missing field `name`"},
        {"name: w\n", "missing field `steps`"},
        {"name: w\nname: v\nsteps: []\n", "duplicate field `name`"},
        {"name: w\nsteps:\n  - {id: a}\n", "missing field `type`"},
        {"name: w\nsteps:\n  - {type: Agent, prompt: p}\n",
         "unknown variant `Agent`, expected one of `agent`, `tool`, `condition`, `for_each`"},
        {"name: w\nsteps:\n  - {type: agent}\n", "missing field `prompt`"},
        {"name: w\nsteps:\n  - {type: tool}\n", "missing field `tool`"},
        {"name: w\nsteps:\n  - {type: condition}\n", "missing field `when`"},
        {"name: w\nsteps:\n  - {type: for_each, steps: []}\n", "missing field `over`"},
        {"name: w\nsteps:\n  - {type: for_each, over: x}\n", "missing field `steps`"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, retry: {max: 1, max: 2}}\n", "duplicate field `max`"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, retry: {max: -1}}\n", "invalid value"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, budget: {max_total: 5}}\n", "missing field `max_per_turn`"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, budget: {max_per_turn: 1, max_per_minute: 4294967296}}\n",
         "invalid value"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, budget: [1000]}\n",
         "invalid length 1, expected struct StepBudget with 3 elements"},
        {"name: w\nsteps: []\ntriggers: {cron: [{timezone: UTC}]}\n", "missing field `schedule`"},
        {"name: w\nsteps:\n  - plain\n", "expected internally tagged enum WorkflowStep"},
        {"name: w\nsteps:\n  - type: for_each\n    over: x\n    steps:\n      - type: for_each\n        over: y\n"
         "        steps:\n          - {id: deep}\n",
         "missing field `type`"},
    };
    for (const Case& c : cases) {
        auto spec = read_workflow_spec(c.text);
        // ASSERT is needed because the next line reads error(), which exists only if reading
        // failed; the text is printed to tell the cases apart.
        ASSERT_FALSE(spec) << c.text;
        EXPECT_NE(spec.error().find(c.error), std::string::npos) << c.text << "\n-> " << spec.error();
    }
}

// The wording matters to whoever has to correct a workflow file, so whole messages are compared.
TEST(WorkflowSpecReader, ErrorsCarryPathLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"name: w\nsteps:\n  - {type: agent, prompt: p}\n  - {type: tool}\n",
         "steps[1]: missing field `tool` at line 4 column 5"},
        {"name: w\nsteps:\n  - {type: agent, prompt: p, retry: {max: -1}}\n",
         "steps[0].retry.max: invalid value: integer `-1`, expected u32 at line 3 column 43"},
        {"name: w\nsteps:\n  - type: for_each\n    over: x\n    steps:\n      - {id: deep}\n",
         "steps[0].steps[0]: missing field `type` at line 6 column 9"},
        {"# only a comment\n", "EOF while parsing a value"},
    };
    for (const Case& c : cases) {
        auto spec = read_workflow_spec(c.text);
        ASSERT_FALSE(spec) << c.text;
        EXPECT_EQ(spec.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace brenlow::workflow

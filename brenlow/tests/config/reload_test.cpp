#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brenlow/config/reload.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"
#include "corvane/kernel/process.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using brenlow::config::reload_config;
namespace fs = std::filesystem;

namespace {

// Test files are "key: value" lines; `kind` and `name` are all the doubles read.
std::optional<std::map<std::string, std::string>> read_keys(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    std::string line;
    while (std::getline(in, line))
        if (auto c = line.find(": "); c != std::string::npos) keys[line.substr(0, c)] = line.substr(c + 2);
    return keys;
}

class FakeToolFactory final : public ToolFactory {
public:
    explicit FakeToolFactory(std::string kind) : kind_(std::move(kind)) {}
    std::string_view kind() const override { return kind_; }
    LoaderOutcome<LoadedTool> create(const std::string& path) const override {
        auto keys = read_keys(path);
        if (!keys) return Err{"cannot read " + path};
        if ((*keys)["kind"] != kind_) return std::optional<LoadedTool>{};
        if (!keys->count("name")) return Err{kind_ + " requires a non-empty 'name'"};
        LoadedTool tool;
        tool.definition.name = (*keys)["name"];
        tool.definition.description = (*keys)["description"];
        return std::optional<LoadedTool>{std::move(tool)};
    }

private:
    std::string kind_;
};

class FakeHookLoader final : public HookLoader {
public:
    explicit FakeHookLoader(std::string kind) : kind_(std::move(kind)) {}
    std::string_view kind() const override { return kind_; }
    LoaderOutcome<NamedHook> load(const std::string& path) const override {
        auto keys = read_keys(path);
        if (!keys) return Err{"cannot read " + path};
        if ((*keys)["kind"] != kind_) return std::optional<NamedHook>{};
        Json config = Json::object();
        config["kind"] = kind_;
        config["path"] = path;
        return std::optional<NamedHook>{NamedHook{(*keys)["name"], config, std::make_shared<Hook>()}};
    }

private:
    std::string kind_;
};

struct Reload : ::testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    ToolLoaders loaders{
        {std::make_shared<FakeToolFactory>("alpha"), std::make_shared<FakeToolFactory>("beta")},
        {std::make_shared<FakeHookLoader>("inject")},
        std::make_shared<FakeHookLoader>("dll_hook"),
    };

    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
    }
    std::string path(const std::string& rel) const { return (dir.path() / rel).string(); }
    std::vector<AgentConfig> reload() {
        return testkit::run(reload_config(kernel, config::ConfigDir{dir.path()}, loaders));
    }
    const AgentConfig& find(const std::vector<AgentConfig>& list, const std::string& name) {
        auto it = std::find_if(list.begin(), list.end(), [&](const AgentConfig& t) { return t.name == name; });
        if (it == list.end()) throw std::runtime_error("no template " + name);
        return *it;
    }
    std::optional<RegisteredTool> tool(const std::string& name) {
        auto registry = testkit::run(kernel->tools().read());
        auto it = registry->find(name);
        if (it == registry->end()) return std::nullopt;
        return it->second;
    }
};

std::string agent(const std::string& name, const std::string& extra = "") {
    return "name: " + name + "\ninstructions: Help.\n" + extra;
}

}  // namespace

TEST_F(Reload, ToolFilesAreLoadedOnceAndNamesAutoAdded) {
    write("agents/a/agent.yaml", agent("a", "tool_files: [../shared.yaml, ../shared.yaml]\n"));
    write("agents/b/agent.yaml", agent("b", "tools: [search]\ntool_files: [../shared.yaml]\n"));
    write("agents/c/agent.yaml", agent("c", "tool_files: [../shared.yaml, one.yaml, two.yaml]\n"));
    write("agents/shared.yaml", "kind: beta\nname: search\n");
    write("agents/c/one.yaml", "kind: alpha\nname: twin\ndescription: first\n");
    write("agents/c/two.yaml", "kind: beta\nname: twin\ndescription: second\n");
    log::ScopedCapture logs;
    auto templates = reload();

    ASSERT_EQ(templates.size(), 3u);
    EXPECT_EQ(find(templates, "a").tools, std::vector<std::string>{"search"});
    EXPECT_EQ(find(templates, "b").tools, std::vector<std::string>{"search"});
    EXPECT_EQ(find(templates, "c").tools, (std::vector<std::string>{"search", "twin"}));
    // Each distinct path once; the later path in byte order wins the name.
    EXPECT_EQ(logs->count("Registered tool 'search' from " + path("agents/a/../shared.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'search' from " + path("agents/b/../shared.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'twin' from " + path("agents/c/one.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'twin' from " + path("agents/c/two.yaml")), 1u);
    ASSERT_TRUE(tool("twin"));
    EXPECT_EQ(tool("twin")->definition.description, "second");
    EXPECT_EQ(logs->count("Auto-added tool 'search' to agent 'a' (from tool_files)"), 1u);
    EXPECT_EQ(logs->count("Auto-added tool 'search' to agent 'b' (from tool_files)"), 0u);
    EXPECT_EQ(logs->count("Auto-added tool 'twin' to agent 'c' (from tool_files)"), 1u);
    // The kernel holds the templates as returned, auto-added names included.
    auto installed = testkit::run(kernel->get_template("c"));
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->tools, (std::vector<std::string>{"search", "twin"}));
}

TEST_F(Reload, ToolFileFailures) {
    write("agents/a/agent.yaml", agent("a", "tool_files: [bad.yaml, odd.yaml, gone.yaml]\n"));
    write("agents/a/bad.yaml", "kind: alpha\n");
    write("agents/a/odd.yaml", "kind: gamma\nname: odd\n");
    log::ScopedCapture logs;
    auto templates = reload();

    ASSERT_EQ(templates.size(), 1u);
    EXPECT_TRUE(templates[0].tools.empty());
    const std::string tail = " — the tool will NOT be registered (bad YAML, missing script, or unknown 'kind')";
    std::vector<std::string> warnings;
    for (const auto& r : logs->records())
        if (r.target == "brenlow::config_reload" && r.level == log::Level::Warn) warnings.push_back(r.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Failed to load tool config " + path("agents/a/bad.yaml") + ": alpha requires a non-empty 'name'",
                            "No tool engine recognized " + path("agents/a/bad.yaml") + tail,
                            "Failed to load tool config " + path("agents/a/gone.yaml") + ": cannot read " +
                                path("agents/a/gone.yaml"),
                            "No tool engine recognized " + path("agents/a/gone.yaml") + tail,
                            "No tool engine recognized " + path("agents/a/odd.yaml") + tail,
                        }));
    EXPECT_TRUE(testkit::run(kernel->tools().read())->empty());
}

TEST_F(Reload, ToolNamesNothingProvidesAreReportedOncePerTemplate) {
    write("agents/a/agent.yaml", agent("a", "tools: [search, web_search, fs_read, job_done, web_search]\n"
                                            "tool_files: [search.yaml]\n"));
    write("agents/b/agent.yaml", agent("b", "tools: [web_search]\n"));
    write("agents/a/search.yaml", "kind: alpha\nname: search\n");
    log::ScopedCapture logs;
    auto templates = reload();
    ASSERT_EQ(templates.size(), 2u);
    std::vector<std::pair<std::string, std::string>> reported;
    for (const auto& r : logs->records())
        if (r.level == log::Level::Warn && r.field("tool"))
            reported.emplace_back(r.field("template").value_or(""), *r.field("tool"));
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::string>>{{"a", "web_search"}, {"b", "web_search"}}));
    EXPECT_EQ(logs->count("agent 'a' names tool 'web_search', which no tool file, plug-in or built-in tool provides — "
                          "the agent runs without it"),
              1u);
    // The template keeps the name: a tool registered later is offered then.
    EXPECT_EQ(find(templates, "b").tools, std::vector<std::string>{"web_search"});
}

TEST_F(Reload, HooksReplaceInPlaceAndUnknownKindsAreSkipped) {
    write("agents/a/agent.yaml", agent("a", "hooks: [memo]\nhook_files: [h1.yaml, h2.yaml, h3.yaml, h4.yaml, gone.yaml]\n"));
    write("agents/a/h1.yaml", "kind: inject\nname: greet\n");
    write("agents/a/h2.yaml", "kind: dll_hook\nname: native\n");
    write("agents/a/h3.yaml", "kind: memory2\nname: skipped\n");
    write("agents/a/h4.yaml", "kind: inject\nname: memo\n");
    auto old = std::make_shared<Hook>();
    testkit::run(kernel->register_hooks({HookEntry{"memo", Json("old"), old}}));
    log::ScopedCapture logs;
    auto templates = reload();

    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].hooks, (std::vector<std::string>{"memo", "greet", "native"}));
    EXPECT_EQ(logs->count("replaced hook"), 3u);
    EXPECT_EQ(logs->count("Skipping " + path("agents/a/h3.yaml") + " (unrecognized hook kind)"), 1u);
    EXPECT_EQ(logs->find("Skipping " + path("agents/a/h3.yaml") + " (unrecognized hook kind)")[0].level,
              log::Level::Debug);
    EXPECT_EQ(logs->count("Failed to load hook config " + path("agents/a/gone.yaml") + ": cannot read " +
                          path("agents/a/gone.yaml")),
              1u);
    EXPECT_EQ(logs->count("Auto-added hook 'greet' to agent 'a' (from hook_files)"), 1u);
    EXPECT_EQ(logs->count("Auto-added hook 'memo' to agent 'a' (from hook_files)"), 0u);

    SpawnSpec spec;
    spec.name = "p";
    spec.hooks = {"memo", "native"};
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    auto hooks = testkit::run(kernel->hooks_for(pid));
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].config["path"], path("agents/a/h4.yaml"));
    EXPECT_EQ(hooks[1].config["kind"], "dll_hook");
}

TEST(UpsertHook, ReplacesWhereItStandsOrAppends) {
    std::vector<HookEntry> list{{"a", Json(1), nullptr}, {"b", Json(2), nullptr}};
    upsert_hook(list, {"a", Json(3), nullptr});
    upsert_hook(list, {"c", Json(4), nullptr});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].config, Json(3));
    EXPECT_EQ(list[2].name, "c");
}

TEST_F(Reload, BudgetGroupsFromFileAndTemplates) {
    write("budgets.yaml",
          "budget_groups:\n"
          "  - {name: team, refill_per_sec: 10, max_bucket: 100, max_total: 5000, per_user: {refill_per_sec: 1, max_bucket: 2}}\n"
          "  - {name: team, refill_per_sec: 99, max_bucket: 99}\n"
          "  - {name: open, refill_per_sec: 1, max_bucket: 2}\n"
          "agents:\n"
          "  - {template: b, group: open}\n");
    write("agents/a/agent.yaml", agent("a", "budget_group: team\n"));
    write("agents/b/agent.yaml", agent("b", "budget_group: other\n"));
    write("agents/c/agent.yaml", agent("c", "budget_group: fresh\nbudget: {refill_per_sec: 7, max_bucket: 70}\n"));
    write("agents/d/agent.yaml", agent("d", "budget_group: fresh\n"));
    log::ScopedCapture logs;
    auto templates = reload();

    EXPECT_EQ(find(templates, "b").budget_group, std::optional<std::string>("open"));
    EXPECT_EQ(logs->count("Created budget group 'team' (refill 10 tok/s, bucket 100, max_total Some(5000), "
                          "per_user: true, per_session: false)"),
              1u);
    EXPECT_EQ(logs->count("Created budget group 'open' (refill 1 tok/s, bucket 2, max_total None, "
                          "per_user: false, per_session: false)"),
              1u);
    EXPECT_EQ(logs->count("Created budget group 'fresh' (referenced by agent 'c')"), 1u);
    EXPECT_EQ(logs->count("Created budget group 'fresh' (referenced by agent 'd')"), 0u);
    EXPECT_EQ(logs->count("Created budget group 'other' (referenced by agent 'b')"), 0u);
    EXPECT_EQ(kernel->budgets().list_groups().size(), 3u);
    auto fresh = kernel->budget_group(*kernel->find_budget_group_by_name("fresh"));
    EXPECT_EQ(fresh->available().second, 70.0);

    // A reload with other limits leaves existing groups as they were.
    write("budgets.yaml", "budget_groups:\n  - {name: team, refill_per_sec: 1, max_bucket: 1}\n"
                         "agents:\n  - {template: b, group: open}\n");
    logs->clear();
    reload();
    EXPECT_EQ(kernel->budgets().list_groups().size(), 3u);
    EXPECT_EQ(kernel->budget_group(*kernel->find_budget_group_by_name("team"))->available().second, 100.0);
    for (const auto& r : logs->records()) EXPECT_FALSE(r.message.starts_with("Created budget group")) << r.message;
}

TEST_F(Reload, EmptyConfigurationLoadsDefaultsThenKeepsTemplates) {
    fs::create_directories(dir.path() / "agents");
    log::ScopedCapture logs;
    EXPECT_TRUE(reload().empty());
    EXPECT_EQ(logs->count("No agent configs found in " + path("agents") + " — loading built-in defaults."), 1u);
    EXPECT_EQ(testkit::run(kernel->list_templates()), std::vector<std::string>{"assistant"});

    write("agents/a/agent.yaml", agent("a"));
    ASSERT_EQ(reload().size(), 1u);
    EXPECT_EQ(testkit::run(kernel->list_templates()), std::vector<std::string>{"a"});

    // Template files that no longer parse keep the templates in force; budgets still load.
    write("agents/a/agent.yaml", "name: [broken\n");
    write("budgets.yaml", "budget_groups:\n  - {name: late, refill_per_sec: 1, max_bucket: 1}\n");
    logs->clear();
    EXPECT_TRUE(reload().empty());
    EXPECT_EQ(logs->count("Config reload parsed no agent templates — keeping the previous ones."), 1u);
    EXPECT_EQ(testkit::run(kernel->list_templates()), std::vector<std::string>{"a"});
    EXPECT_TRUE(kernel->find_budget_group_by_name("late"));
}

TEST_F(Reload, PlanRunsLaterStepsUnlessTemplatesWereKept) {
    std::vector<std::string> seen;
    auto step = [&](std::string name) -> brenlow::config::ReloadStep {
        return [&seen, name](const std::vector<AgentConfig>& t) -> boost::asio::awaitable<void> {
            seen.push_back(name + std::to_string(t.size()));
            co_return;
        };
    };
    auto plan = brenlow::config::make_reload_plan(
        kernel, config::ConfigDir{dir.path()}, std::make_shared<ToolLoaders>(loaders),
        {step("a"), brenlow::config::PlanStep(step("always"), true), step("b")});
    fs::create_directories(dir.path() / "agents");
    testkit::run(plan.reload());  // defaults installed: the steps still run, with no templates
    write("agents/a/agent.yaml", agent("a"));
    testkit::run(plan.reload());
    write("agents/a/agent.yaml", "name: [broken\n");
    testkit::run(plan.reload());  // kept: only the step that needs no templates runs
    EXPECT_EQ(seen, (std::vector<std::string>{"a0", "always0", "b0", "a1", "always1", "b1", "always0"}));
}

// The chat session's variables an agent's instructions lack are said once
// per agent at each load, in one record, not once per session and variable.
TEST_F(Reload, SessionVariablesTheInstructionsLackAreSaidOncePerAgentAndLoad) {
    write("agents/greeter/agent.yaml",
          "name: greeter\ninstructions: \"Hello __USER_ID__, it is __DATE__ __TIME__ on a __WEEKDAY__ in __GEOIP__, "
          "__COUNTRY__ (__COUNTRY_CODE__); you may use __ADMIN_TEMPLATES__.\"\n");
    write("agents/plain/agent.yaml", "name: plain\ninstructions: \"You talk to __USER_ID__ on __DATE__.\"\n");
    log::ScopedCapture logs;
    ASSERT_EQ(reload().size(), 2u);
    auto said = [&] {
        std::vector<std::string> out;
        for (const auto& r : logs->records())
            if (r.message.find("session variables") != std::string::npos) out.push_back(r.message);
        return out;
    };
    ASSERT_EQ(said(), (std::vector<std::string>{
                          "Agent 'plain': its instructions use none of the session variables __ADMIN_TEMPLATES__, "
                          "__COUNTRY__, __COUNTRY_CODE__, __GEOIP__, __TIME__, __WEEKDAY__ (a new session writes its "
                          "value in place of each one that occurs)"}));
    for (const auto& r : logs->records()) EXPECT_GT(r.level, log::Level::Warn) << r.message;
    logs->clear();
    ASSERT_EQ(reload().size(), 2u);
    EXPECT_EQ(said().size(), 1u);
}

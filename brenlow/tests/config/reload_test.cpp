/*
 * Runs configuration reloads against a kernel and a temporary folder, with fake tool and hook
 * loaders, and checks what reaches the kernel; one small test covers upsert_hook alone. A test
 * writes files, calls reload(), then compares the returned templates with the kernel's templates,
 * tools, hooks, budgets and load record, and with the captured log. The kernel carries its state
 * from one reload to the next, so the order of writes and reloads matters: what a broken file
 * leaves in force depends on what an earlier reload installed. A log capture has to be opened
 * before the reload whose records it checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brenlow/config/cron_jobs.hpp"
#include "brenlow/config/reload.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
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
    // A file that cannot be opened gives nullopt, while a file without any "key: value" line gives
    // an empty map. The doubles turn the first into an error and the second into a file that is
    // not theirs.
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    std::string line;
    // Splits at the first ": ", so a value may itself contain one. Lines without it are ignored,
    // and a repeated key keeps its last value.
    while (std::getline(in, line))
        if (auto c = line.find(": "); c != std::string::npos) keys[line.substr(0, c)] = line.substr(c + 2);
    return keys;
}

// Has the three outcomes the reload must tell apart: an error when the file cannot be read or
// lacks a name, an empty optional when the file is of another kind, and otherwise the tool.
class FakeToolFactory final : public ToolFactory {
public:
    explicit FakeToolFactory(std::string kind) : kind_(std::move(kind)) {}
    std::string_view kind() const override { return kind_; }
    LoaderOutcome<LoadedTool> create(const std::string& path) const override {
        auto keys = read_keys(path);
        if (!keys) return Err{"cannot read " + path};
        // The kind is checked before the name, so that a file meant for another factory is passed
        // over and not reported as broken. A file without a kind reads as the empty string here
        // and matches neither fake.
        if ((*keys)["kind"] != kind_) return std::optional<LoadedTool>{};
        // Uses count because indexing the map would insert an empty name and hide that it is
        // missing.
        if (!keys->count("name")) return Err{kind_ + " requires a non-empty 'name'"};
        LoadedTool tool;
        tool.definition.name = (*keys)["name"];
        // A file without a description gives an empty one, since indexing inserts the missing key.
        tool.definition.description = (*keys)["description"];
        return std::optional<LoadedTool>{std::move(tool)};
    }

private:
    std::string kind_;
};

// Follows the same three outcomes as the tool double, except that a missing name is not an error
// and gives an empty one.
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
        // The path goes into the hook's config so that a test can tell which file a registered
        // hook came from.
        config["path"] = path;
        return std::optional<NamedHook>{NamedHook{(*keys)["name"], config, std::make_shared<Hook>()}};
    }

private:
    std::string kind_;
};

// Gives each test its own folder and kernel. No loader here takes the kinds "gamma" and "memory2",
// which the tests use for files that nothing recognises.
struct Reload : ::testing::Test {
    testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    ToolLoaders loaders{
        {std::make_shared<FakeToolFactory>("alpha"), std::make_shared<FakeToolFactory>("beta")},
        {std::make_shared<FakeHookLoader>("inject")},
        std::make_shared<FakeHookLoader>("dll_hook"),
    };

    // Creates the parent folders and replaces the whole file if it exists, which is how a test
    // edits the configuration between two reloads.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
    }
    // Joins without normalising, so "agents/a/../shared.yaml" keeps its "..". The log messages are
    // compared with paths in exactly that form.
    std::string path(const std::string& rel) const { return (dir.path() / rel).string(); }
    // Uses whatever kernel the fixture holds at the time of the call, so a test can swap in a new
    // kernel and reload into that one.
    std::vector<AgentConfig> reload() {
        return testkit::run(reload_config(kernel, config::ConfigDir{dir.path()}, loaders));
    }
    // Returns a reference into the caller's list, which therefore has to outlive it. A missing
    // name throws, which fails the test instead of dereferencing the end iterator.
    const AgentConfig& find(const std::vector<AgentConfig>& list, const std::string& name) {
        auto it = std::find_if(list.begin(), list.end(), [&](const AgentConfig& t) { return t.name == name; });
        if (it == list.end()) throw std::runtime_error("no template " + name);
        return *it;
    }
    std::vector<config::ConfigProblem> problems() { return kernel->templates().load_record().problems; }
    std::vector<std::string> template_names() { return testkit::run(kernel->templates().names()); }
    // Dereferences the result of the lookup without a check, so the pid has to belong to a process
    // the kernel still has.
    std::vector<std::string> process_tools(const Pid& pid) {
        return *kernel->processes().with_shared(pid, [](const Process& p) { return p.tools; });
    }
    // Returns a copy of the entry, which stays usable after the registry's read access ends with
    // this call.
    std::optional<RegisteredTool> tool(const std::string& name) {
        auto registry = testkit::run(kernel->tools().read());
        auto it = registry->find(name);
        if (it == registry->end()) return std::nullopt;
        return it->second;
    }
};

// The smallest template that reads: a name and instructions. The extra text is appended as further
// top-level YAML, so it has to be whole lines.
std::string agent(const std::string& name, const std::string& extra = "") {
    return "name: " + name + "\ninstructions: Help.\n" + extra;
}

}  // namespace

// The same shared.yaml is reached through three agents' folders. Agent a lists it twice but it is
// registered once for that path, while the spelling through b is another path and is registered
// again.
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
    // Two files give the name "twin", yet the agent's list gets it once, after "search" from the
    // file listed first.
    EXPECT_EQ(find(templates, "c").tools, (std::vector<std::string>{"search", "twin"}));
    // Each distinct path once; the later path in byte order wins the name.
    EXPECT_EQ(logs->count("Registered tool 'search' from " + path("agents/a/../shared.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'search' from " + path("agents/b/../shared.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'twin' from " + path("agents/c/one.yaml")), 1u);
    EXPECT_EQ(logs->count("Registered tool 'twin' from " + path("agents/c/two.yaml")), 1u);
    ASSERT_TRUE(tool("twin"));
    EXPECT_EQ(tool("twin")->definition.description, "second");
    EXPECT_EQ(logs->count("Auto-added tool 'search' to agent 'a' (from tool_files)"), 1u);
    // Agent b already names "search" in its own tools, so nothing is added and nothing is said.
    EXPECT_EQ(logs->count("Auto-added tool 'search' to agent 'b' (from tool_files)"), 0u);
    EXPECT_EQ(logs->count("Auto-added tool 'twin' to agent 'c' (from tool_files)"), 1u);
    // The kernel holds the templates as returned, auto-added names included.
    auto installed = testkit::run(kernel->templates().get("c"));
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->tools, (std::vector<std::string>{"search", "twin"}));
}

// The three files fail in different ways. bad.yaml has a known kind but no name, gone.yaml does
// not exist, and odd.yaml is readable but of a kind neither factory takes, so it gets only the "No
// tool engine" warning.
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
    // The warnings come in path order, bad, gone, odd, and not in the template's order. Both
    // factories fail on the missing file, yet its failure appears once.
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

// Only web_search has no provider: "search" comes from the tool file, and fs_read and job_done
// count as provided without one. Agent a lists web_search twice and is still reported once.
TEST_F(Reload, ToolNamesNothingProvidesAreReportedOncePerTemplate) {
    write("agents/a/agent.yaml", agent("a", "tools: [search, web_search, fs_read, job_done, web_search]\n"
                                            "tool_files: [search.yaml]\n"));
    write("agents/b/agent.yaml", agent("b", "tools: [web_search]\n"));
    write("agents/a/search.yaml", "kind: alpha\nname: search\n");
    log::ScopedCapture logs;
    auto templates = reload();
    ASSERT_EQ(templates.size(), 2u);
    std::vector<std::pair<std::string, std::string>> reported;
    // The records are picked by their "tool" field and not by their wording; the exact message is
    // checked separately below.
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

// The agent already names "memo", and h4.yaml gives a hook of that name, so it keeps its first
// place in the list. "greet" and "native" are appended in file order.
TEST_F(Reload, HooksReplaceInPlaceAndUnknownKindsAreSkipped) {
    write("agents/a/agent.yaml", agent("a", "hooks: [memo]\nhook_files: [h1.yaml, h2.yaml, h3.yaml, h4.yaml, gone.yaml]\n"));
    write("agents/a/h1.yaml", "kind: inject\nname: greet\n");
    write("agents/a/h2.yaml", "kind: dll_hook\nname: native\n");
    write("agents/a/h3.yaml", "kind: memory2\nname: skipped\n");
    write("agents/a/h4.yaml", "kind: inject\nname: memo\n");
    auto old = std::make_shared<Hook>();
    // Registered before the reload, so that the hook from h4.yaml has an earlier entry to replace.
    testkit::run(kernel->hooks().register_hooks({HookEntry{"memo", Json("old"), old}}));
    log::ScopedCapture logs;
    auto templates = reload();

    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].hooks, (std::vector<std::string>{"memo", "greet", "native"}));
    // One record for each hook loaded, greet, native and memo, although only memo had an entry
    // before.
    EXPECT_EQ(logs->count("replaced hook"), 3u);
    EXPECT_EQ(logs->count("Skipping " + path("agents/a/h3.yaml") + " (unrecognized hook kind)"), 1u);
    // An unknown hook kind is logged at debug level only, unlike an unknown tool kind, which is a
    // warning.
    EXPECT_EQ(logs->find("Skipping " + path("agents/a/h3.yaml") + " (unrecognized hook kind)")[0].level,
              log::Level::Debug);
    EXPECT_EQ(logs->count("Failed to load hook config " + path("agents/a/gone.yaml") + ": cannot read " +
                          path("agents/a/gone.yaml")),
              1u);
    EXPECT_EQ(logs->count("Auto-added hook 'greet' to agent 'a' (from hook_files)"), 1u);
    EXPECT_EQ(logs->count("Auto-added hook 'memo' to agent 'a' (from hook_files)"), 0u);

    SpawnSpec spec;
    spec.name = "p";
    // The process names two of the hooks, and the kernel looks them up in that order.
    spec.hooks = {"memo", "native"};
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    auto hooks = testkit::run(kernel->hooks_for(pid));
    ASSERT_EQ(hooks.size(), 2u);
    // The old entry's config was a plain string, so finding a path here, and the path of h4.yaml,
    // shows that the new entry took its place.
    EXPECT_EQ(hooks[0].config->at("path"), path("agents/a/h4.yaml"));
    EXPECT_EQ(hooks[1].config->at("kind"), "dll_hook");
}

// Hooks keep their order, so replacing must not move an entry. From a=1, b=2, setting a=3 changes
// index 0 where it stands, and c=4, a new name, goes to index 2.
TEST(UpsertHook, ReplacesWhereItStandsOrAppends) {
    std::vector<HookEntry> list{{"a", Json(1), nullptr}, {"b", Json(2), nullptr}};
    upsert_hook(list, {"a", Json(3), nullptr});
    upsert_hook(list, {"c", Json(4), nullptr});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_EQ(list[0].config, Json(3));
    EXPECT_EQ(list[2].name, "c");
}

// The first "team" entry wins, so its refill is 10 and not 99. The file's agents list overrides a
// template's own group: b asks for "other" but is put in "open", and "other" is not created.
// "fresh" is made from c's budget and then shared by d, which leaves three groups.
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
    auto fresh = kernel->budgets().group(*kernel->budgets().find_group_by_name("fresh"));
    // The group's available amount starts at the full bucket of 70 that agent c's budget gives.
    EXPECT_EQ(fresh->available().second, 70.0);

    // A reload with other limits gives them to the existing groups, which it does not make again.
    write("budgets.yaml", "budget_groups:\n  - {name: team, refill_per_sec: 1, max_bucket: 1}\n"
                         "agents:\n  - {template: b, group: open}\n");
    // Drops the first reload's "Created" records, which would otherwise fail the last check of
    // this test.
    logs->clear();
    reload();
    // "open" no longer has an entry under budget_groups, but the group made earlier stays, so the
    // count is still three.
    EXPECT_EQ(kernel->budgets().list_groups().size(), 3u);
    // The bucket of "team" held up to 100 before; the new limit of 1 applies to the existing group
    // at once.
    EXPECT_EQ(kernel->budgets().group(*kernel->budgets().find_group_by_name("team"))->available().second, 1.0);
    for (const auto& r : logs->records()) EXPECT_FALSE(r.message.starts_with("Created budget group")) << r.message;
}

// Follows one kernel through three states: no agent file, one that reads, and the same file
// broken.
TEST_F(Reload, EmptyConfigurationLoadsDefaultsThenKeepsTemplates) {
    fs::create_directories(dir.path() / "agents");
    log::ScopedCapture logs;
    // The returned list holds no built-in agent even though the kernel now has "assistant", so an
    // empty result does not mean that the kernel has no templates.
    EXPECT_TRUE(reload().empty());
    EXPECT_EQ(logs->count("No agent configs found in " + path("agents") + " — loading built-in defaults."), 1u);
    EXPECT_EQ(testkit::run(kernel->templates().names()), std::vector<std::string>{"assistant"});

    write("agents/a/agent.yaml", agent("a"));
    ASSERT_EQ(reload().size(), 1u);
    // The first agent file that reads replaces the built-in agent instead of joining it.
    EXPECT_EQ(testkit::run(kernel->templates().names()), std::vector<std::string>{"a"});

    // Template files that no longer parse keep the templates in force; budgets still load.
    write("agents/a/agent.yaml", "name: [broken\n");
    write("budgets.yaml", "budget_groups:\n  - {name: late, refill_per_sec: 1, max_bucket: 1}\n");
    logs->clear();
    // Empty again, but for another reason: no agent file parsed. The kernel goes on with "a", and
    // the budget group written beside the broken file is still created.
    EXPECT_TRUE(reload().empty());
    EXPECT_EQ(logs->count("Config reload parsed no agent templates — keeping the previous ones."), 1u);
    EXPECT_EQ(testkit::run(kernel->templates().names()), std::vector<std::string>{"a"});
    EXPECT_TRUE(kernel->budgets().find_group_by_name("late"));
}

// Each step records its name with the number of templates it was given, so "a1" means that step a
// ran with one template.
TEST_F(Reload, PlanRunsLaterStepsUnlessTemplatesWereKept) {
    std::vector<std::string> seen;
    auto step = [&](std::string name) -> brenlow::config::ReloadStep {
        // The closure is stored in the plan and runs later, so the name is captured by value. The
        // list is captured by reference and is declared before the plan, so it outlives it.
        return [&seen, name](const std::vector<AgentConfig>& t) -> boost::asio::awaitable<void> {
            seen.push_back(name + std::to_string(t.size()));
            co_return;
        };
    };
    // The steps run in the order listed. The flag set on "always" marks it as one that also runs
    // when the previous templates were kept.
    auto plan = brenlow::config::make_reload_plan(
        kernel, config::ConfigDir{dir.path()}, std::make_shared<ToolLoaders>(loaders),
        {step("a"), brenlow::config::PlanStep(step("always"), true), step("b")});
    fs::create_directories(dir.path() / "agents");
    testkit::run(plan.reload());  // defaults installed: the steps still run, with no templates
    write("agents/a/agent.yaml", agent("a"));
    testkit::run(plan.reload());
    write("agents/a/agent.yaml", "name: [broken\n");
    testkit::run(plan.reload());  // kept: only the step that needs no templates runs
    // The first two reloads run all three steps, with 0 and then 1 template. In the third the file
    // is broken, so a and b are left out and "always" is given an empty list.
    EXPECT_EQ(seen, (std::vector<std::string>{"a0", "always0", "b0", "a1", "always1", "b1", "always0"}));
}

// The chat session's variables an agent's instructions lack are said once
// per agent at each load, in one record, not once per session and variable.
TEST_F(Reload, SessionVariablesTheInstructionsLackAreSaidOncePerAgentAndLoad) {
    // This agent's instructions contain every session variable, so it must not be mentioned at
    // all.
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
    // The plain agent uses only __USER_ID__ and __DATE__, so the other six variables are named, in
    // alphabetical order and in a single record.
    ASSERT_EQ(said(), (std::vector<std::string>{
                          "Agent 'plain': its instructions use none of the session variables __ADMIN_TEMPLATES__, "
                          "__COUNTRY__, __COUNTRY_CODE__, __GEOIP__, __TIME__, __WEEKDAY__ (a new session writes its "
                          "value in place of each one that occurs)"}));
    // Checks every record of the reload and not just this message, so a warning from any other
    // part fails the test too.
    for (const auto& r : logs->records()) EXPECT_GT(r.level, log::Level::Warn) << r.message;
    logs->clear();
    ASSERT_EQ(reload().size(), 2u);
    // The message is not remembered between loads: after the clear, the next reload says it once
    // again.
    EXPECT_EQ(said().size(), 1u);
}

// One agent file of several broken at a reload: that agent goes on as it
// was (instructions, tools, hooks, cron jobs), the others take their new
// files, and the problem is kept with its line until the file reads again.
TEST_F(Reload, AnAgentFileThatStopsReadingKeepsItsPreviousVersion) {
    // The agent brings a tool file, a hook file and a cron job, so that each part it gets beyond
    // its instructions can be checked after the file breaks.
    const std::string shop = agent("shop", "tool_files: [search.yaml]\nhook_files: [greet.yaml]\n"
                                           "cron:\n  - {name: morning, schedule: \"0 0 8 * * *\", prompt: Sum up.}\n");
    write("agents/shop/agent.yaml", shop);
    write("agents/shop/search.yaml", "kind: alpha\nname: search\n");
    write("agents/shop/greet.yaml", "kind: inject\nname: greet\n");
    write("agents/desk/agent.yaml", agent("desk"));
    ASSERT_EQ(reload().size(), 2u);
    EXPECT_TRUE(problems().empty());

    // The unclosed list makes the whole file unreadable, although its first two lines are the same
    // as before.
    write("agents/shop/agent.yaml", "name: shop\ninstructions: Help.\ntools: [search\n");
    write("agents/desk/agent.yaml", "name: desk\ninstructions: Desk, new.\n");
    log::ScopedCapture logs;
    auto templates = reload();
    // The returned list holds the kept agent beside the one newly read, so later steps that work
    // from the list still see both.
    ASSERT_EQ(templates.size(), 2u);
    const AgentConfig& kept = find(templates, "shop");
    EXPECT_EQ(kept.instructions, "Help.");
    // The file never wrote this name in its tools; it was added from the tool file, so the kept
    // version includes what the earlier reload added.
    EXPECT_EQ(kept.tools, std::vector<std::string>{"search"});
    EXPECT_EQ(kept.hooks, std::vector<std::string>{"greet"});
    EXPECT_EQ(find(templates, "desk").instructions, "Desk, new.");
    auto names = template_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"desk", "shop"}));
    auto installed = testkit::run(kernel->templates().get("shop"));
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->instructions, "Help.");
    // Its cron job stays with the scheduler's configuration jobs.
    auto jobs = brenlow::config::collect_cron_jobs(templates, config::ConfigDir{dir.path()});
    // Only shop has a cron section, so the single job shows that the jobs are collected from the
    // kept template.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "morning");

    auto found = problems();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, config::ConfigFileKind::Agent);
    EXPECT_EQ(found[0].file, path("agents/shop/agent.yaml"));
    // Only a non-zero line is asked for, so the test does not depend on where the parser places an
    // unclosed list.
    EXPECT_NE(found[0].line, 0u);
    EXPECT_FALSE(found[0].error.empty());
    EXPECT_EQ(found[0].agents, std::vector<std::string>{"shop"});
    EXPECT_TRUE(found[0].kept_previous);
    // An agent that goes on with its previous version does not count as unread; that is for agents
    // which are not served.
    EXPECT_FALSE(kernel->templates().unread_agent("shop"));
    // The log names the file, the line and the error, and what became of the agent.
    const std::string said = "Agent file " + path("agents/shop/agent.yaml") + " did not read (line " +
                             std::to_string(found[0].line) + ": " + found[0].error +
                             ") — agent 'shop' keeps its previous version until the file reads";
    // The expected message is built from the problem's own line and error, so the log and the load
    // record have to agree without the test fixing the parser's wording.
    ASSERT_EQ(logs->count(said), 1u);
    EXPECT_EQ(logs->find(said)[0].level, log::Level::Error);
    EXPECT_EQ(logs->count("No agent configs parsed from " + path("agents/shop/agent.yaml")), 1u);

    // Still broken at the next reload: still the first version.
    write("agents/desk/agent.yaml", agent("desk"));
    // A second failure must not lose the kept version: the reload falls back on what the kernel
    // has in force, not on what the last read gave.
    ASSERT_EQ(reload().size(), 2u);
    EXPECT_EQ(testkit::run(kernel->templates().get("shop"))->instructions, "Help.");
    // Still one problem, because each load replaces the record and does not add to it.
    EXPECT_EQ(problems().size(), 1u);

    // Repaired: the new version, and no problem left.
    write("agents/shop/agent.yaml", "name: shop\ninstructions: Fixed.\n");
    ASSERT_EQ(reload().size(), 2u);
    EXPECT_EQ(testkit::run(kernel->templates().get("shop"))->instructions, "Fixed.");
    EXPECT_TRUE(problems().empty());
}

// A broken file at the first load: its agent is not served, neither by
// stand-in instructions nor by the built-in agent.
TEST_F(Reload, AFileBrokenFromTheStartIsNotStoodInFor) {
    // The YAML is well formed here, but a required key is misspelt, so the name can be read while
    // the template cannot.
    write("agents/shop/agent.yaml", "name: shop\ninstructons: Help.\n");
    write("agents/desk/agent.yaml", agent("desk"));
    log::ScopedCapture logs;
    ASSERT_EQ(reload().size(), 1u);
    EXPECT_EQ(template_names(), std::vector<std::string>{"desk"});
    auto found = problems();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 1u);
    // Searching from position 0 and expecting 0 tests that the error starts with this text;
    // whatever follows it is left open.
    EXPECT_EQ(found[0].error.rfind("missing field `instructions` at line 1 column 1", 0), 0u) << found[0].error;
    // No earlier reload had read this agent, so there is nothing to keep.
    EXPECT_FALSE(found[0].kept_previous);
    ASSERT_TRUE(kernel->templates().unread_agent("shop"));
    EXPECT_EQ(logs->count("Agent file " + path("agents/shop/agent.yaml") + " did not read (line 1: " + found[0].error +
                          ") — agent 'shop' is not served until the file reads"),
              1u);
    // Asking for the unserved agent returns an error that names it, and does not fall back on
    // another template.
    auto session = testkit::run(kernel->create_session("s1", "shop", std::string("u1"), std::nullopt));
    ASSERT_FALSE(session.ok());
    EXPECT_NE(session.error().to_string().find("agent 'shop' is not available"), std::string::npos);

    // Every agent file broken: no built-in agent takes their place.
    write("agents/desk/agent.yaml", "name: [desk\n");
    // With shop's folder gone, desk's broken file is the only agent file left.
    fs::remove_all(dir.path() / "agents/shop");
    auto fresh = std::make_shared<Kernel>();
    // The first kernel still holds a good desk template and would keep it. A new kernel has no
    // previous version, as at a first start.
    kernel = fresh;
    logs->clear();
    EXPECT_TRUE(reload().empty());
    EXPECT_TRUE(template_names().empty());
    // The built-in agent is for a folder without agent files; files that exist but do not read
    // must not bring it in.
    EXPECT_EQ(logs->count("No agent configs found in " + path("agents") + " — loading built-in defaults."), 0u);
    EXPECT_EQ(logs->count("No agent file in " + path("agents") +
                          " could be read — no agent is served until one reads (the built-in defaults are not "
                          "loaded while agent files exist)"),
              1u);
    ASSERT_TRUE(kernel->templates().unread_agent("desk"));  // the folder's name: the YAML does not read
    // Once it reads, it is served.
    write("agents/desk/agent.yaml", agent("desk"));
    ASSERT_EQ(reload().size(), 1u);
    EXPECT_FALSE(kernel->templates().unread_agent("desk"));
    EXPECT_TRUE(problems().empty());
}

// The built-in agent, loaded while there was no agent file, goes when agent
// files appear that do not read.
TEST_F(Reload, TheBuiltInAgentGoesWhenAgentFilesAppear) {
    // An empty agents folder makes the first reload install the built-in agent.
    fs::create_directories(dir.path() / "agents");
    EXPECT_TRUE(reload().empty());
    EXPECT_EQ(template_names(), std::vector<std::string>{"assistant"});
    write("agents/shop/agent.yaml", "name: shop\n");
    EXPECT_TRUE(reload().empty());
    // The built-in agent is not kept the way a template read from a file is. Since shop's file has
    // no instructions and no earlier version, no agent is left to serve.
    EXPECT_TRUE(template_names().empty());
    EXPECT_TRUE(kernel->templates().unread_agent("shop"));
}

// A tool file overwritten with something that does not read keeps the tool
// it gave, and its agents keep naming it; a session made while a tool file
// was broken gets the tool when the file is repaired.
TEST_F(Reload, ABrokenToolFileKeepsItsToolAndSessionsGetTheRepair) {
    // One file works at first and breaks later; the other has no name from the start. Together
    // they show the difference between a tool that is kept and one that never existed.
    write("agents/a/agent.yaml", agent("a", "tool_files: [double.yaml, other.yaml]\n"));
    write("agents/a/double.yaml", "kind: alpha\nname: double\ndescription: first\n");
    write("agents/a/other.yaml", "kind: beta\n");  // never read
    reload();
    ASSERT_EQ(testkit::run(kernel->templates().get("a"))->tools, std::vector<std::string>{"double"});

    // The kind still matches, so the factory claims the file and then fails on the missing name.
    write("agents/a/double.yaml", "kind: alpha\ndescription: broken\n");
    log::ScopedCapture logs;
    auto templates = reload();
    // The name came only from the tool file, so it has to be added to the template again although
    // that file no longer reads.
    EXPECT_EQ(find(templates, "a").tools, std::vector<std::string>{"double"});
    EXPECT_EQ(tool("double")->definition.description, "first");
    // This session is made while both files are broken. It is offered "double" from the kept
    // version and has no "other" yet.
    auto created = testkit::run(kernel->create_session("s1", "a", std::string("u1"), std::nullopt));
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(kernel->tool_offered_to(created->first, "double"));
    auto found = problems();
    ASSERT_EQ(found.size(), 2u);
    // Finds a problem by its file, so the test does not depend on the order of the list, and
    // returns a copy.
    auto of = [&](const std::string& file) {
        auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.file == file; });
        if (it == found.end()) throw std::runtime_error("no problem for " + file);
        return *it;
    };
    const auto broken = of(path("agents/a/double.yaml"));
    EXPECT_EQ(broken.kind, config::ConfigFileKind::Tool);
    EXPECT_EQ(broken.error, "alpha requires a non-empty 'name'");
    EXPECT_EQ(broken.agents, std::vector<std::string>{"a"});
    EXPECT_TRUE(broken.kept_previous);
    // This file never gave a tool, so its problem has no previous version to report.
    EXPECT_FALSE(of(path("agents/a/other.yaml")).kept_previous);
    EXPECT_EQ(logs->count("Failed to load tool config " + path("agents/a/double.yaml") +
                          ": alpha requires a non-empty 'name'"),
              1u);
    EXPECT_EQ(logs->count("Tool file " + path("agents/a/double.yaml") +
                          " did not read (alpha requires a non-empty 'name') — tool 'double' keeps its previous "
                          "version until the file reads"),
              1u);

    // A session made while the other file never read lacks its tool; the
    // reload that repairs the file gives it to that session.
    write("agents/a/other.yaml", "kind: beta\nname: other\n");
    write("agents/a/double.yaml", "kind: alpha\nname: double\ndescription: second\n");
    reload();
    // The same session, not a new one, has the tool after the reload that repairs the file.
    EXPECT_TRUE(kernel->tool_offered_to(created->first, "other"));
    // The process's own tool list has grown as well, with each name once.
    EXPECT_EQ(process_tools(created->first), (std::vector<std::string>{"double", "other"}));
    EXPECT_EQ(tool("double")->definition.description, "second");
    EXPECT_TRUE(problems().empty());
}

// The same for hook files: one that no longer reads keeps its hook in the
// agent's list.
TEST_F(Reload, AHookFileThatStopsReadingKeepsItsHook) {
    // notes.txt has no "key: value" line, so its kind is empty and the loaders pass it over
    // without an error.
    write("agents/a/agent.yaml", agent("a", "hook_files: [greet.yaml, notes.txt]\n"));
    write("agents/a/greet.yaml", "kind: inject\nname: greet\n");
    write("agents/a/notes.txt", "not a hook\n");
    reload();
    ASSERT_EQ(testkit::run(kernel->templates().get("a"))->hooks, std::vector<std::string>{"greet"});
    EXPECT_TRUE(problems().empty());  // a file no loader takes is not a broken hook

    // Deleting the file while the template still lists it counts as a file that does not read, so
    // the hook stays and the agent keeps naming it.
    fs::remove(dir.path() / "agents/a/greet.yaml");
    auto templates = reload();
    EXPECT_EQ(find(templates, "a").hooks, std::vector<std::string>{"greet"});
    auto found = problems();
    // Only the deleted file is reported; notes.txt still causes no problem.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, config::ConfigFileKind::Hook);
    EXPECT_EQ(found[0].file, path("agents/a/greet.yaml"));
    EXPECT_TRUE(found[0].kept_previous);
}

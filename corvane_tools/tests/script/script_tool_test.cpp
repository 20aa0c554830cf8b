#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane/script_engine/script.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/script/script_tool.hpp"
#include "support/script_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::script_tool;

namespace {

// `run` answers according to args.case, in both languages alike.
const char* kRhaiRun = R"src(
fn run(args, config) {
    let c = args.case;
    if c == "text" { return "ok"; }
    if c == "error" { return #{ error: "boom" }; }
    if c == "error_content" { return #{ error: "boom", content: "partial" }; }
    if c == "error_content_success" { return #{ error: "boom", content: "partial", success: true }; }
    if c == "success_text" { return #{ success: "yes" }; }
    if c == "number" { return 42; }
    if c == "null" { return (); }
    if c == "empty" { return #{}; }
    if c == "visual_null" { return #{ content: "c", visual: () }; }
    if c == "visual" { return #{ content: "c", visual: #{ type: "bar", data: [1, 2] }, other: 1 }; }
    if c == "empty_error" { return #{ error: "" }; }
    if c == "empty_content" { return #{ content: "", error: "e" }; }
    if c == "content_number" { return #{ content: 5 }; }
    if c == "array" { return [1, "two", #{ b: 2, a: 1 }]; }
    if c == "bool" { return false; }
    if c == "config" { return config.extra; }
    if c == "fail" { throw "broken on purpose"; }
    if c == "loop" { let n = 0; for i in 0..100000 { n += 1; } return n; }
    if c == "regex" { return matches("^(a+)+$", args.s); }
    if c == "grow" { let s = "x"; loop { s += s; } }
    "unknown"
}
)src";

const char* kJsRun = R"src(
function run(args, config) {
    switch (args.case) {
        case "text": return "ok";
        case "error": return { error: "boom" };
        case "error_content": return { error: "boom", content: "partial" };
        case "error_content_success": return { error: "boom", content: "partial", success: true };
        case "success_text": return { success: "yes" };
        case "number": return 42;
        case "null": return null;
        case "empty": return {};
        case "visual_null": return { content: "c", visual: null };
        case "visual": return { content: "c", visual: { type: "bar", data: [1, 2] }, other: 1 };
        case "empty_error": return { error: "" };
        case "empty_content": return { content: "", error: "e" };
        case "content_number": return { content: 5 };
        case "array": return [1, "two", { b: 2, a: 1 }];
        case "bool": return false;
        case "config": return config.extra;
        case "fail": throw new Error("broken on purpose");
        case "loop": { let n = 0; for (let i = 0; i < 100000; i++) n += 1; return n; }
        case "regex": return /^(a+)+$/.test(args.s);
        case "grow": { let s = "x"; for (;;) s += s; }
    }
    return "unknown";
}
)src";

struct Lang {
    const char* ext;
    const char* source;
};

class ScriptToolCalls : public ::testing::TestWithParam<Lang> {
protected:
    corvane::testkit::TempDir dir;

    LoadedScript load(const std::string& file, const std::string& extra = {}) {
        const std::string script = std::string("run.") + GetParam().ext;
        dir.write("tools/" + script, GetParam().source);
        auto loaded =
            script_tool::load_config(dir.write("tools/" + file, "kind: script_tool\nscript: " + script + "\nextra: hello\n" + extra)
                            .string());
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        return std::move(**loaded);
    }
    static ToolResult call(ScriptTool& tool, const std::string& which) {
        return corvane::testkit::run(tool.execute(Json{{"case", which}}));
    }
};

}  // namespace

TEST_P(ScriptToolCalls, ReturnValueTable) {
    ScriptTool tool(load("calc.yaml"));
    struct Case {
        const char* which;
        const char* content;
        bool success;
        std::optional<Json> visual;
    };
    const std::vector<Case> cases = {
        {"text", "ok", true, std::nullopt},
        {"error", "boom", false, std::nullopt},
        {"error_content", "partial", false, std::nullopt},
        {"error_content_success", "partial", true, std::nullopt},
        {"success_text", "", true, std::nullopt},
        {"number", "42", true, std::nullopt},
        {"null", "null", true, std::nullopt},
        {"empty", "", true, std::nullopt},
        {"visual_null", "c", true, Json(nullptr)},
        {"visual", "c", true, Json::parse(R"({"data":[1,2],"type":"bar"})")},
        {"empty_error", "", false, std::nullopt},
        {"empty_content", "e", false, std::nullopt},
        {"content_number", "", true, std::nullopt},
        {"array", R"([1,"two",{"a":1,"b":2}])", true, std::nullopt},
        {"bool", "false", true, std::nullopt},
        {"config", "hello", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        ToolResult r = call(tool, c.which);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.visual, c.visual);
        EXPECT_FALSE(r.data);
        EXPECT_EQ(r.cost, ToolCost{});
    }
}

TEST_P(ScriptToolCalls, RunTimeErrorsAndTheOperationLimit) {
    ScriptTool tool(load("calc.yaml"));
    // A run-time error is the engine's message unchanged.
    const auto& loaded = tool.loaded();
    script_engine::ScriptCallContext context;
    context.config = loaded.document;
    auto direct = loaded.script.call("run", {Json{{"case", "fail"}}}, context);
    ASSERT_FALSE(direct.ok());
    ToolResult failed = call(tool, "fail");
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.content, direct.error());
    EXPECT_NE(failed.content.find("broken on purpose"), std::string::npos);
    EXPECT_FALSE(failed.visual);

    EXPECT_EQ(call(tool, "loop").content, "100000");
    ScriptTool limited(load("limited.yaml", "max_operations: 1000\n"));
    ToolResult stopped = call(limited, "loop");
    EXPECT_FALSE(stopped.success);
    EXPECT_FALSE(stopped.content.empty());
    ScriptTool unlimited(load("unlimited.yaml", "max_operations: 0\n"));
    EXPECT_EQ(call(unlimited, "loop").content, "100000");
}

TEST_P(ScriptToolCalls, BacktrackingAndGrowingEndWithTheEnginesError) {
    const bool js = GetParam().ext != std::string("rhai");
    corvane::testkit::ScopedMemoryLimits limits({8u << 20, 1u << 20});
    ScriptTool tool(load("calc.yaml"));
    // JavaScript's matcher backtracks, and the operation limit ends it; Rhai's regular expressions take linear time.
    ToolResult regex = corvane::testkit::run(tool.execute(Json{{"case", "regex"}, {"s", std::string(40, 'a') + "b"}}));
    if (js) {
        EXPECT_FALSE(regex.success);
        EXPECT_NE(regex.content.find("Error: interrupted"), std::string::npos) << regex.content;
    } else {
        EXPECT_TRUE(regex.success) << regex.content;
        EXPECT_EQ(regex.content, "false");
    }
    ToolResult grown = call(tool, "grow");
    EXPECT_FALSE(grown.success);
    EXPECT_NE(grown.content.find(js ? "out of memory" : "Length of string too large"), std::string::npos)
        << grown.content;
    EXPECT_EQ(call(tool, "text").content, "ok");
}

TEST_P(ScriptToolCalls, StateStoreThroughHostFunctions) {
    const std::string ext = GetParam().ext;
    const bool js = ext != std::string("rhai");
    dir.write("tools/state." + ext,
              js ? "function run(args) { state_set('session', 'k', args.v); return 'stored ' + state_get('session', 'k'); }"
                 : "fn run(args) { state_set(\"session\", \"k\", args.v); \"stored \" + state_get(\"session\", \"k\") }");
    auto loaded = script_tool::load_config(dir.write("tools/state.yaml", "kind: script_tool\nscript: state." + ext + "\n").string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ScriptTool tool(std::move(**loaded));
    auto store = StateStore::open(dir.file("state.db"));
    ASSERT_TRUE(store.ok()) << store.error();
    ToolContext ctx;
    ctx.caller_pid = Pid::new_random();
    ctx.session_id = "s1";
    ctx.state_store = *store;
    ToolResult r = corvane::testkit::run(tool.execute_in_context(ctx, Json{{"v", "value"}}, {}));
    EXPECT_TRUE(r.success) << r.content;
    EXPECT_EQ(r.content, "stored value");
    auto kept = (*store)->get(StateScope{StateScope::Kind::Session, "s1"}, "k");
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, Json("value"));
    // Without a context there is no store.
    ToolResult bare = corvane::testkit::run(tool.execute(Json{{"v", "x"}}));
    EXPECT_FALSE(bare.success);
    EXPECT_NE(bare.content.find("state store not configured on this kernel"), std::string::npos) << bare.content;
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptToolCalls,
                         ::testing::Values(Lang{"rhai", kRhaiRun}, Lang{"mjs", kJsRun}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(ScriptToolLoading, NamesKindsAndErrors) {
    corvane::testkit::TempDir dir;
    dir.write("t/run.rhai", "fn run(args) { \"ok\" }");
    dir.write("t/run.mjs", "function run(args) { return 'ok'; }");
    dir.write("t/norun.rhai", "fn other(args) { 1 }");
    dir.write("t/norun.mjs", "function other(args) { return 1; }");
    dir.write("t/broken.rhai", "fn run(args) { let x = ; }");
    struct Case {
        std::string file, text, name, error;
        bool javascript = false;
    };
    const std::vector<Case> cases = {
        {"t/report.yaml", "kind: script_tool\nscript: run.rhai\n", "report", ""},
        {"t/report2.yaml", "kind: script_tool\nname: '  '\nscript: run.rhai\n", "report2", ""},
        {"t/kindless.yaml", "name: ' calc '\nscript: run.mjs\n", " calc ", "", true},
        {"t/abs.yaml", "kind: script_tool\nscript: " + dir.file("t/run.rhai") + "\n", "abs", ""},
        {"t/blank.yaml", "kind: script_tool\nname: b\nscript: '  '\n", "", "script_tool 'b': 'script' path is required"},
        {"t/noname.yaml", "kind: script_tool\n", "", "script_tool 'noname': 'script' path is required"},
        {"t/gone.yaml", "kind: script_tool\nscript: gone.rhai\n", "",
         "script_tool 'gone': No such file or directory (os error 2)"},
        {"t/bad.yaml", "kind: script_tool\nscript: broken.rhai\n", "",
         "script_tool 'bad': script '" + dir.file("t/broken.rhai") + "' compile error: "},
        {"t/nr.yaml", "kind: script_tool\nscript: norun.rhai\n", "", "script_tool 'nr': script does not define run(args)"},
        {"t/nrj.yaml", "kind: script_tool\nscript: norun.mjs\n", "", "script_tool 'nrj': script does not define run(args)"},
        {"t/ops.yaml", "kind: script_tool\nscript: run.rhai\nmax_operations: -5\n", "", "max_operations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = script_tool::load_config(dir.write(c.file, c.text).string());
        if (!c.error.empty()) {
            ASSERT_FALSE(loaded.ok());
            if (c.error.ends_with(": ") || c.error == "max_operations")
                EXPECT_TRUE(loaded.error().find(c.error) != std::string::npos) << loaded.error();
            else
                EXPECT_EQ(loaded.error(), c.error);
            continue;
        }
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_EQ((*loaded)->config.name, c.name);
        EXPECT_EQ((*loaded)->script.is_javascript(), c.javascript);
    }
    // Another kind yields nothing; bad YAML is the error.
    auto other = script_tool::parse_config("kind: shell_tool\nname: s\ncommand: ls\n", "x.yaml");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());
    EXPECT_FALSE(script_tool::parse_config("kind: [script_tool\n", "x.yaml").ok());
}

TEST(ScriptToolLoading, DefinitionAndTheWholeFileAsConfig) {
    corvane::testkit::TempDir dir;
    dir.write("run.rhai", "fn run(args) { \"ok\" }");
    auto loaded = script_tool::load_config(dir.write("calc.yaml",
                                        "kind: script_tool\nname: calc\ndescription: Adds.\nscript: run.rhai\n"
                                        "parameters: {type: object}\nui: {icon: x}\nextra: [1]\n")
                                  .string());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ToolDefinition def = definition(**loaded);
    EXPECT_EQ(def.name, "calc");
    EXPECT_EQ(def.description, "Adds.");
    EXPECT_EQ(def.parameters, Json::parse(R"({"type":"object"})"));
    EXPECT_EQ(def.ui, Json::parse(R"({"icon":"x"})"));
    EXPECT_EQ((*loaded)->document["extra"], Json::parse("[1]"));
    auto bare = script_tool::load_config(dir.write("bare.yaml", "kind: script_tool\nscript: run.rhai\n").string());
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(corvane::config::value_or_null(definition(**bare).parameters).is_null());
    EXPECT_FALSE(definition(**bare).ui);
}

TEST(ScriptToolLoading, TheFactoryTakesOnlyFilesThatNameTheKind) {
    corvane::testkit::TempDir dir;
    dir.write("run.rhai", "fn run(args) { \"ok\" }");
    auto factories = tool_factories();
    const auto& factory = factories[7];
    ASSERT_EQ(factory->kind(), "script_tool");
    auto made = factory->create(dir.write("report.yaml", "kind: script_tool\nscript: run.rhai\n").string());
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(made->has_value());
    EXPECT_EQ((*made)->definition.name, "report");
    EXPECT_TRUE(std::holds_alternative<ToolAccessPolicy::Open>((*made)->access.rule));
    EXPECT_EQ(corvane::testkit::run((*made)->handler->execute(Json::object())).content, "ok");
    // A file without a kind belongs to the web-fetch kind, not here.
    auto kindless = factory->create(dir.write("plain.yaml", "script: run.rhai\n").string());
    ASSERT_TRUE(kindless.ok());
    EXPECT_FALSE(kindless->has_value());
    auto failing = factory->create(dir.write("f.yaml", "kind: script_tool\nscript: none.rhai\n").string());
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error(), "script_tool 'f': No such file or directory (os error 2)");
}

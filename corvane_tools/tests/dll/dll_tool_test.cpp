// The DLL tool against the fixture plug-in (tests/dll/plugins/tool_fixture.cpp)
// and the plug-in host's own test plug-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/dll/dll_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::dll_tool;

namespace {

// The same path is used twice: load() writes it into the tool's YAML, and counter() opens the
// library by it, so the counts come from the very library the tools under test have loaded.
const std::string kFixture = CV_TOOL_FIXTURE_PATH;

// A counter of a loaded plug-in's.
int counter(const std::string& library, const char* name) {
    // RTLD_NOLOAD never brings a library in. If nobody has loaded it yet the handle is null and
    // the result is -1, where a fresh load would give a misleading 0.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return -1;
    // The dlclose below gives back only the reference taken by the dlopen above. The library was
    // already loaded by someone else, so it stays mapped for the call that follows. A missing
    // export also gives -1.
    auto* fn = reinterpret_cast<int (*)()>(::dlsym(handle, name));
    ::dlclose(handle);
    return fn ? fn() : -1;
}

// A snapshot of the fixture's counters. They run on for as long as the library is loaded, across
// tests, so a test compares two snapshots and never relies on absolute values.
struct Counts {
    int create, execute, destroy, null_config;
    static Counts now() {
        // Aggregate initialisation goes by position, so these calls must stay in the order of the
        // fields: create, execute, destroy, null_config. The expected counts in the test tables
        // rely on the same order.
        return {counter(kFixture, "cv_test_create_count"), counter(kFixture, "cv_test_execute_count"),
                counter(kFixture, "cv_test_destroy_count"), counter(kFixture, "cv_test_null_config_count")};
    }
    // With {3, 2, 2, 0} before and {4, 3, 3, 0} now, the result is {1, 1, 1, 0}: one complete
    // call.
    Counts since(const Counts& before) const {
        return {create - before.create, execute - before.execute, destroy - before.destroy,
                null_config - before.null_config};
    }
};

// GoogleTest builds a new fixture object for each test, so each has its own temporary directory.
// load() keeps the error for tests of failure, loaded() unwraps a tool that has to exist, and
// call() runs it without a caller context.
struct DllToolTest : ::testing::Test {
    corvane::testkit::TempDir dir;

    // The file's load result, the library given by absolute path unless the text names one.
    Result<std::optional<DllTool>, std::string> load(std::string yaml, const std::string& file = "tool.yaml") {
        // The search is for the text "path:" anywhere in the YAML. The path is added as a new last
        // line, so the given text must end where another top-level key may follow.
        if (yaml.find("path:") == std::string::npos) yaml += "\npath: " + kFixture;
        return load_config(dir.write(file, "kind: dll_tool\n" + yaml).string());
    }
    // ASSERT macros return from the function without a value and so cannot be used here. EXPECT
    // reports the load error as part of the test's output.
    DllTool loaded(const std::string& yaml) {
        auto tool = load(yaml);
        EXPECT_TRUE(tool.ok()) << (tool.ok() ? "" : tool.error());
        EXPECT_TRUE(tool.ok() && tool->has_value());
        return std::move(**tool);
    }
    static ToolResult call(DllTool& tool, Json args) { return corvane::testkit::run(tool.execute(std::move(args))); }
};

}  // namespace

TEST_F(DllToolTest, LoadErrorsAndDeclinedFiles) {
    struct Case {
        std::string yaml;
        std::string error;  // a prefix of it when it ends with "…"
    };
    // The rows follow the stages of loading: path check, dlopen, dlsym, registrations, lookup by
    // name, and the tool's functions. A path of blanks counts as missing, but a name is not
    // trimmed, so " echo_tool" finds nothing.
    const std::vector<Case> cases = {
        {"name: x\npath: \"  \"", "dll_tool 'x': 'path' is required"},
        {"path: \"\"", "dll_tool '': 'path' is required"},
        {"name: x\npath: no/such/library.so", "dll_tool 'x': dlopen failed…"},
        {"name: x\npath: " + std::string(CV_TEST_NO_EXPORT_PATH), "dll_tool 'x': dlsym failed…"},
        {"name: x\npath: " + std::string(CV_TEST_MINIMAL_PATH), "dll_tool 'x': plugin registered no tools"},
        {"name: missing", "dll_tool 'missing': no tool named 'missing' in plugin"},
        {"name: \" echo_tool\"", "dll_tool ' echo_tool': no tool named ' echo_tool' in plugin"},
        {"name: broken_tool",
         "dll_tool 'broken_tool': the plugin registered tool 'broken_tool' without its create, execute and destroy "
         "functions"},
        {"name: [unclosed", "…"},
    };
    for (const auto& c : cases) {
        auto tool = load(c.yaml);
        ASSERT_FALSE(tool.ok()) << c.yaml;
        if (c.error.ends_with("…")) {
            // The ellipsis takes three bytes in UTF-8, hence the 3. A lone ellipsis leaves an
            // empty prefix, which any error text matches, so the row with unclosed YAML only
            // demands that there is an error.
            EXPECT_TRUE(tool.error().starts_with(c.error.substr(0, c.error.size() - 3))) << tool.error();
        } else {
            EXPECT_EQ(tool.error(), c.error);
        }
    }
    // Another kind, or none, is not this kind's file.
    for (const char* text : {"kind: shell_tool\npath: x.so", "path: x.so", "kind: 5\npath: x.so"}) {
        // This calls parse_config directly because load() would put "kind: dll_tool" in front. A
        // declined file is a success without a tool, which keeps it apart from a broken one.
        auto tool = parse_config(text, dir.file("other.yaml"));
        ASSERT_TRUE(tool.ok()) << tool.error();
        EXPECT_FALSE(tool->has_value()) << text;
    }
}

TEST_F(DllToolTest, ChosenToolAndItsDefinition) {
    // Without a name: the first tool registered, named after its descriptor.
    DllTool first = loaded("");
    // The fixture registers this tool under "echo_tool", but its descriptor says "echo". Without a
    // name in the file the descriptor's name wins; with one, as below, the file's name is used.
    EXPECT_EQ(first.name(), "echo");
    EXPECT_EQ(first.registration().name, "echo_tool");
    ToolDefinition def = definition(first);
    EXPECT_EQ(def.name, "echo");
    EXPECT_EQ(def.description, "Echoes its text");
    // The fixture writes "type" before "properties"; the expected text has the keys sorted, since
    // it is parsed and dumped again.
    EXPECT_EQ(def.parameters->dump(), R"({"properties":{"text":{"type":"string"}},"type":"object"})");
    ASSERT_TRUE(def.ui);
    EXPECT_EQ(*def.ui, Json::parse(R"({"icon":"E"})"));

    DllTool named = loaded("name: echo_tool");
    EXPECT_EQ(named.name(), "echo_tool");

    // Parameters that are no JSON give an empty object; ui that is no JSON gives none.
    ToolDefinition plain = definition(loaded("name: plain_tool"));
    EXPECT_EQ(plain.name, "plain_tool");
    EXPECT_EQ(plain.parameters, Json::object());
    EXPECT_FALSE(plain.ui);
}

TEST_F(DllToolTest, CallTextsAndTheInstanceLifecycle) {
    struct Case {
        std::string config;  // YAML of the `config` key, empty for none
        Json args;
        std::string content;
        bool success;
        Counts calls;  // create, execute, destroy, null config
    };
    // In the first three rows create fails, so there is no instance and neither execute nor
    // destroy runs. Once create has succeeded, destroy runs exactly once, even when execute
    // returns an error or throws. Success bytes 2 and 3 differ in their lowest bit, giving failure
    // and success. A missing config and a YAML null both reach the plug-in as a null pointer.
    const std::vector<Case> cases = {
        {"{create_status: 7, create_message: bad config}", {{"mode", "x"}}, "tool create failed (7): bad config", false,
         {1, 0, 0, 0}},
        {"{create_status: -3, invalid_message: true}", {{"mode", "x"}}, "tool create failed (-3): ", false,
         {1, 0, 0, 0}},
        {"{create_throws: true}", {{"mode", "x"}}, "tool create panicked", false, {1, 0, 0, 0}},
        {"{label: L}", {{"mode", "fail"}, {"status", 2}}, "tool execute failed (2)", false, {1, 1, 1, 0}},
        {"{label: L}", {{"mode", "throw"}}, "tool execute panicked", false, {1, 1, 1, 0}},
        {"{label: L}", {{"mode", "flag"}, {"success", 2}}, "flag", false, {1, 1, 1, 0}},
        {"{label: L}", {{"mode", "flag"}, {"success", 3}}, "flag", true, {1, 1, 1, 0}},
        {"{label: L}", {{"mode", "invalid_utf8"}}, "a\xEF\xBF\xBD" "b", true, {1, 1, 1, 0}},
        {"{label: L}", {{"mode", "empty"}}, "", true, {1, 1, 1, 0}},
        {"", {{"mode", "empty"}}, "", true, {1, 1, 1, 1}},
        {"null", {{"mode", "empty"}}, "", true, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        DllTool tool = loaded("name: echo_tool" + (c.config.empty() ? "" : "\nconfig: " + c.config));
        // Taken after loading, so the difference covers the call alone and nothing that loading
        // may have done.
        const Counts before = Counts::now();
        ToolResult result = call(tool, c.args);
        const Counts calls = Counts::now().since(before);
        EXPECT_EQ(result.content, c.content) << c.config << " " << c.args.dump();
        EXPECT_EQ(result.success, c.success) << c.args.dump();
        EXPECT_EQ(calls.create, c.calls.create) << c.args.dump();
        EXPECT_EQ(calls.execute, c.calls.execute) << c.args.dump();
        EXPECT_EQ(calls.destroy, c.calls.destroy) << c.args.dump();
        EXPECT_EQ(calls.null_config, c.calls.null_config) << c.config;
        // A failed call carries only its text, whichever way it failed: no data, no visual and a
        // default cost.
        if (!result.success) {
            EXPECT_FALSE(result.data);
            EXPECT_FALSE(result.visual);
            EXPECT_EQ(result.cost, ToolCost{});
        }
    }
}

TEST_F(DllToolTest, ResultRecordBecomesTheToolResult) {
    DllTool tool = loaded("name: echo_tool\nconfig: {label: L}");
    ToolResult echo = call(tool, {{"mode", "echo"}, {"text", "hi"}});
    EXPECT_TRUE(echo.success);
    // The label comes from the file's config and the text from the call, joined by the fixture as
    // label, colon, text.
    EXPECT_EQ(echo.content, "L:hi");
    ASSERT_TRUE(echo.data);
    EXPECT_EQ(echo.data->dump(), R"({"a":[1,{"c":1,"d":0}],"b":2})");
    EXPECT_FALSE(echo.visual);
    // The order is monetary micros, token surcharge and duration in milliseconds, matching the
    // 1500, 7 and 42 that the fixture sets.
    EXPECT_EQ(echo.cost, (ToolCost{1500, 7, 42}));

    // Malformed data JSON is left out; the call still succeeds.
    ToolResult chart = call(tool, {{"mode", "visual"}});
    EXPECT_TRUE(chart.success);
    EXPECT_FALSE(chart.data);
    ASSERT_TRUE(chart.visual);
    EXPECT_EQ(chart.visual->dump(), R"({"data":[1,2],"type":"chart"})");
}

TEST_F(DllToolTest, CallerContextReachesTheHostCallbacks) {
    std::shared_ptr<StateStore> store = StateStore::open(dir.file("state.db")).value();
    DllTool tool = loaded("name: echo_tool\nconfig: {label: L}");
    ToolContext ctx;
    ctx.session_id = "s-7";
    ctx.state_store = store;
    // The fixture names only the scope "session"; the host fills in the id from the context. The
    // value is therefore read back from the store under "s-7".
    ToolResult stored = corvane::testkit::run(tool.execute_in_context(ctx, {{"mode", "state"}, {"value", "v"}}, {}));
    EXPECT_EQ(stored.content, "stored");
    EXPECT_EQ(store->get(StateScope{StateScope::Kind::Session, "s-7"}, "dll_key").value(), Json("v"));
    // Without a context there is no state store.
    ToolResult bare = call(tool, {{"mode", "state"}, {"value", "v"}});
    EXPECT_EQ(bare.content, "no state");
    EXPECT_FALSE(bare.success);
}

TEST_F(DllToolTest, TwoFilesNamingOneLibraryShareOneInit) {
    // A copy of its own, so this test sees the library's first load.
    std::filesystem::create_directories(dir.path() / "lib");
    std::filesystem::create_directories(dir.path() / "tools" / "deep");
    // The loader treats a copied file as a different library with its own static counters, so
    // loads made by other tests through kFixture do not show up in this init count.
    std::filesystem::copy_file(kFixture, dir.path() / "lib" / "tools.so");
    // Relative paths start at the directory of the YAML file, not the working directory. From
    // tools/ and from tools/deep/ the two different spellings lead to the same lib/tools.so.
    auto a = load("name: echo_tool\npath: ../lib/tools.so", "tools/a.yaml");
    auto b = load("name: plain_tool\npath: ../../lib/./tools.so", "tools/deep/b.yaml");
    ASSERT_TRUE(a.ok() && a->has_value()) << (a.ok() ? "" : a.error());
    ASSERT_TRUE(b.ok() && b->has_value()) << (b.ok() ? "" : b.error());
    // Comparing addresses shows that both tools hold one plug-in object, not two equal ones.
    EXPECT_EQ(&(*a)->plugin(), &(*b)->plugin());
    EXPECT_EQ(counter((dir.path() / "lib" / "tools.so").string(), "cv_test_init_count"), 1);
}

TEST_F(DllToolTest, FactoryLandsTheFileWithTheOpenAccessRule) {
    const auto path = dir.write("dll.yaml", "kind: dll_tool\nname: echo_tool\npath: " + kFixture +
                                                "\nwarnings:\n  - pattern: boom\n    message: careful\n");
    // Each factory is offered the file in turn. One of another kind has to answer with success and
    // no tool, because an error from it would fail the test before the right factory is reached.
    for (const auto& factory : tool_factories()) {
        auto outcome = factory->create(path.string());
        ASSERT_TRUE(outcome.ok()) << factory->kind() << ": " << outcome.error();
        if (!outcome->has_value()) continue;
        EXPECT_EQ(factory->kind(), "dll_tool");
        EXPECT_EQ((*outcome)->definition.name, "echo_tool");
        EXPECT_TRUE(std::holds_alternative<ToolAccessPolicy::Open>((*outcome)->access.rule));
        EXPECT_EQ((*outcome)->warning_rules.size(), 1u);
        ToolResult result = corvane::testkit::run((*outcome)->handler->execute({{"mode", "echo"}, {"text", "x"}}));
        // The file has no config, so the label is empty and only the colon and the text remain.
        EXPECT_EQ(result.content, ":x");
        return;
    }
    FAIL() << "no factory took the file";
}

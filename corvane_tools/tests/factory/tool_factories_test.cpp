/*
 * Checks which of the 23 tool factories takes a given tool file, and what comes out: a loaded
 * tool, an error or a refusal. Most tests write a small YAML file into a temporary folder and pass
 * its path to offer(), which asks the factories in list order and stops at the first that does not
 * decline. The position it returns is therefore part of the expected result, and reordering the
 * list changes these tables. The last two tests cover warning rules, which are read leniently: a
 * bad rule is dropped and the tool still loads.
 */
#include <gtest/gtest.h>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// The position (1-based) of the first factory that does not decline, and its outcome.
struct Landing {
    // Stays 0 when all factories decline, which cannot be mistaken for a hit because real
    // positions start at 1.
    std::size_t position = 0;
    LoaderOutcome<LoadedTool> outcome = std::optional<LoadedTool>();
};

Landing offer(const std::string& path) {
    auto factories = tool_factories();
    for (std::size_t i = 0; i < factories.size(); ++i) {
        auto outcome = factories[i]->create(path);
        // A false outcome is an error and counts as taking the file. Only success with an empty
        // optional lets the loop go on.
        if (!outcome || outcome->has_value()) return {i + 1, std::move(outcome)};
    }
    // The member defaults describe the refusal: position 0 and a successful outcome without a
    // tool.
    return {};
}

}  // namespace

TEST(ToolFactories, TwentyThreeInTheLoadersOrder) {
    auto factories = tool_factories();
    // The size is asserted first because the loop indexes kToolKinds with the same i and the line
    // after it reads element 15, which is position 16 in the tables below.
    ASSERT_EQ(factories.size(), 23u);
    for (std::size_t i = 0; i < factories.size(); ++i) EXPECT_EQ(factories[i]->kind(), kToolKinds[i]);
    EXPECT_EQ(factories[15]->kind(), "workflow_tool");
}

TEST(ToolFactories, EachBuiltKindLandsOnItsFactory) {
    corvane::testkit::TempDir dir;
    // calc.yaml refers to this script by its bare file name, so it has to lie in the same folder
    // before that case is loaded.
    dir.write("calc.rhai", "fn run(args) { 1 }");
    // Two rows leave out the name key: calc.yaml still yields a tool named calc, and geo.yaml
    // yields geo_tool, the text of its kind. The fetch.yaml row has no kind at all and lands on
    // position 1.
    struct Case {
        const char* file;
        const char* text;
        std::size_t position;
        const char* name;
    } cases[] = {
        {"shell.yaml", "kind: shell_tool\nname: lister\ncommand: ls\n", 20, "lister"},
        {"browser.yaml", "kind: browser_tool\nname: web\n", 19, "web"},
        {"office.yaml", "kind: tessfold\nname: office\noperation: extract\n", 21, "office"},
        {"flow.yaml", "kind: workflow_tool\nname: starter\nworkflow: nightly\n", 16, "starter"},
        {"calc.yaml", "kind: script_tool\nscript: calc.rhai\n", 8, "calc"},
        {"helper.yaml", "kind: subagent_tool\nname: helper\ninstructions: Help.\n", 14, "helper"},
        {"vk.yaml", "kind: vk_tool\nname: vk\n", 23, "vk"},
        {"mail.yaml", "kind: email_tool\nname: mail\nsmtp: {host: h, username: u, from: f@example.test}\n", 15,
         "mail"},
        {"geo.yaml", "kind: geo_tool\noperation: locate\n", 7, "geo_tool"},
        {"rss.yaml", "kind: rss_tool\nname: news\ndescription: d\nparameters: {}\n", 4, "news"},
        {"fetch.yaml", "name: pages\ndescription: d\nparameters: {}\nfetch: {url: 'http://127.0.0.1:1/'}\n"
                       "source: {type: json}\n", 1, "pages"},
        {"pdf.yaml", "kind: pdf_tool\nname: reader\ndescription: d\nparameters: {}\n"
                     "fetch: {url: 'http://127.0.0.1:1/'}\n", 2, "reader"},
        {"dll.yaml", "kind: dll_tool\nname: echo_tool\npath: " CV_TOOL_FIXTURE_PATH "\n", 9, "echo_tool"},
    };
    for (const auto& c : cases) {
        auto landing = offer(dir.write(c.file, c.text).string());
        EXPECT_EQ(landing.position, c.position) << c.file;
        ASSERT_TRUE(landing.outcome) << landing.outcome.error();
        ASSERT_TRUE(landing.outcome->has_value());
        const LoadedTool& tool = **landing.outcome;
        EXPECT_EQ(tool.definition.name, c.name);
        // None of these files has an access key, and the resulting policy is Open.
        EXPECT_TRUE(std::holds_alternative<ToolAccessPolicy::Open>(tool.access.rule));
        EXPECT_TRUE(tool.warning_rules.empty());
        EXPECT_TRUE(tool.handler);
    }
}

TEST(ToolFactories, DeclinedFilesAndErrors) {
    corvane::testkit::TempDir dir;
    // A kind no factory has: declined everywhere.
    EXPECT_EQ(offer(dir.write("f.yaml", "kind: teleport\nname: x\n").string()).position, 0u);
    // The office-documents kind's file without its required keys: that factory's error.
    auto office = offer(dir.write("f.yaml", "kind: tessfold\n").string());
    // The file has the right kind, so its factory takes it and reports the missing key. Declining
    // instead would end in position 0 and hide the reason from the user.
    EXPECT_EQ(office.position, 21u);
    ASSERT_FALSE(office.outcome);
    EXPECT_NE(office.outcome.error().find("missing field `name`"), std::string::npos) << office.outcome.error();
    // No kind, or a kind that is no text: the web-fetch kind's file.
    for (const char* text : {"name: x\n", "kind: 5\nname: x\n"}) {
        // A numeric kind is treated like a missing one, unlike the unknown text kind teleport
        // above, which no factory takes.
        auto landing = offer(dir.write("f.yaml", text).string());
        EXPECT_EQ(landing.position, 1u) << text;
        ASSERT_FALSE(landing.outcome) << text;
        EXPECT_NE(landing.outcome.error().find("missing field `description`"), std::string::npos)
            << landing.outcome.error();
    }
    auto parsed = parse_tool_file("kind: 5\n");
    ASSERT_TRUE(parsed);
    // The parsed file itself names the kind that takes it, and for a kind that is not text this is
    // the first entry of the list.
    EXPECT_EQ(parsed->taker(), std::optional<std::string_view>("pagedrift"));

    // Read and YAML failures are reported by the first factory.
    auto missing = offer(dir.file("absent.yaml"));
    // A file that cannot be read shows no kind to decline by, so the first factory asked returns
    // the error and the walk ends at position 1.
    EXPECT_EQ(missing.position, 1u);
    ASSERT_FALSE(missing.outcome);
    EXPECT_EQ(missing.outcome.error(), "No such file or directory (os error 2)");
    // The bracket is left open, so the YAML does not parse and the kind inside it is not
    // considered.
    auto bad_yaml = offer(dir.write("bad.yaml", "kind: [shell_tool\n").string());
    EXPECT_EQ(bad_yaml.position, 1u);
    EXPECT_FALSE(bad_yaml.outcome);

    // Names and commands made of blanks count as empty. The capture value is compared with its
    // letter case, so BOTH is refused although both is valid. The misspelt key instruction is not
    // reported itself; the error says that neither template nor instructions is there.
    struct Case {
        const char* text;
        std::size_t position;
        const char* error;
    } cases[] = {
        {"kind: workflow_tool\nname: '  '\n", 16, "workflow_tool requires a non-empty 'name'"},
        {"kind: shell_tool\nname: ' '\ncommand: ls\n", 20, "shell_tool requires a non-empty 'name'"},
        {"kind: shell_tool\nname: s\ncommand: '  '\n", 20, "shell_tool 's' requires a 'command'"},
        {"kind: shell_tool\nname: s\ncommand: ls\ncapture: BOTH\n", 20,
         "shell_tool 's': unknown capture 'BOTH' (stdout | stderr | both)"},
        {"kind: subagent_tool\nname: h\ninstruction: Help.\n", 14,
         "subagent_tool 'h' requires 'template' or 'instructions'"},
        {"kind: subagent_tool\nname: ' '\ntemplate: t\n", 14, "subagent_tool requires a non-empty 'name'"},
        {"kind: vk_tool\nname: ''\n", 23, "vk_tool requires a non-empty 'name'"},
        {"kind: browser_tool\nname: '  '\n", 19, "browser_tool requires a non-empty 'name'"},
        {"kind: email_tool\nname: ' '\nsmtp: {host: h, username: u, from: f}\n", 15,
         "email_tool requires a non-empty 'name'"},
    };
    for (const auto& c : cases) {
        auto landing = offer(dir.write("e.yaml", c.text).string());
        EXPECT_EQ(landing.position, c.position) << c.text;
        ASSERT_FALSE(landing.outcome) << c.text;
        EXPECT_EQ(landing.outcome.error(), c.error);
    }
    // An absent name fails while the keys are read, with another message than the blank name in
    // the table above, which fails a later check.
    auto nameless = offer(dir.write("n.yaml", "kind: workflow_tool\n").string());
    ASSERT_FALSE(nameless.outcome);
    EXPECT_NE(nameless.outcome.error().find("missing field `name`"), std::string::npos) << nameless.outcome.error();
    auto schemaless = offer(dir.write("r.yaml", "kind: rss_tool\nname: news\ndescription: d\n").string());
    EXPECT_EQ(schemaless.position, 4u);
    ASSERT_FALSE(schemaless.outcome);
    EXPECT_NE(schemaless.outcome.error().find("missing field `parameters`"), std::string::npos);
}

TEST(ToolFactories, WarningRulesNeverFailATool) {
    corvane::testkit::TempDir dir;
    // The second row has three entries, of which the plain text nonsense and the rule with failed:
    // 3 are dropped, leaving 1. The third row is a mapping instead of a list and gives 0, as does
    // a file without the key.
    struct Case {
        const char* warnings;
        std::size_t rules;
    } cases[] = {
        {"warnings:\n  - contains: oops\n    message: look\n  - failed: true\n    message: failed\n", 2},
        {"warnings:\n  - contains: oops\n    message: look\n  - nonsense\n  - {failed: 3}\n", 1},
        {"warnings:\n  contains: oops\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("kind: shell_tool\nname: s\ncommand: ls\naccess: {allow: [x]}\n") +
                                 c.warnings;
        auto path = dir.write("w.yaml", text).string();
        auto landing = offer(path);
        ASSERT_TRUE(landing.outcome) << landing.outcome.error();
        ASSERT_TRUE(landing.outcome->has_value()) << c.warnings;
        EXPECT_EQ((*landing.outcome)->warning_rules.size(), c.rules) << c.warnings;
        // The text carries an access key with an allow list, yet the loaded policy is Open: the
        // factory does not take access from the file.
        EXPECT_TRUE(std::holds_alternative<ToolAccessPolicy::Open>((*landing.outcome)->access.rule));
        // Reading the rules straight from the path must agree with what the loaded tool holds.
        EXPECT_EQ(parse_warning_rules(path).size(), c.rules);
    }
    // A missing file gives an empty list here, while loading the same path as a tool gives an
    // error.
    EXPECT_TRUE(parse_warning_rules(dir.file("absent.yaml")).empty());
}

TEST(ToolFactories, WarningRulesOfUnreadableFilesAndOfTheLatestText) {
    corvane::testkit::TempDir dir;
    const std::string rules = "warnings:\n  - empty_content: true\n    message: empty\n";
    // Not UTF-8, or a folder in place of a file: no rules.
    EXPECT_TRUE(parse_warning_rules(dir.write("latin1.yaml", "name: caf\xe9\n" + rules).string()).empty());
    std::filesystem::create_directories(dir.path() / "folder.yaml");
    EXPECT_TRUE(parse_warning_rules(dir.file("folder.yaml")).empty());
    EXPECT_EQ(warning_rules_from_text(rules).size(), 1u);
    // Unclosed YAML also ends in an empty list instead of an error.
    EXPECT_TRUE(warning_rules_from_text("warnings: [").empty());

    // A file edited after the kind's own reading: the loaded tool gets the
    // rules of the edited file.
    const auto path = dir.write("edited.yaml", "kind: k\n" + rules).string();
    // The callback stands in for a kind's own reading. It reads the file while it holds one rule,
    // then rewrites it with two before returning, so the number of rules on the loaded tool shows
    // which text the factory used.
    KindFactory factory("k", [&](const std::string& p) -> PrepareOutcome {
        auto text = read_tool_text(p);
        if (!text) return Err{text.error()};
        dir.write("edited.yaml", "kind: k\nwarnings:\n  - failed: true\n    message: one\n  - contains: x\n    message: two\n");
        PreparedTool tool;
        // No rules are set on the prepared tool. Those found on the loaded one were added by
        // KindFactory after the callback returned.
        tool.definition.name = "k";
        return std::optional<PreparedTool>(std::move(tool));
    });
    auto loaded = factory.create(path);
    ASSERT_TRUE(loaded && loaded->has_value());
    // Two rules mean the edited text was used; one would mean the text from before the callback's
    // write.
    ASSERT_EQ((*loaded)->warning_rules.size(), 2u);
    EXPECT_EQ((*loaded)->warning_rules[0].message, "one");
    EXPECT_EQ((*loaded)->warning_rules[1].message, "two");
    // Read twice, the same list.
    EXPECT_EQ(parse_warning_rules(path), parse_warning_rules(path));
}

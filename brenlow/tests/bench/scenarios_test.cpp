// Benchmark files of an agent folder, the assertion check and the preview.
#include <gtest/gtest.h>

#include "bench/literal_walk.hpp"
#include "brenlow/bench/agent_dir.hpp"
#include "brenlow/bench/scenarios.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::bench {
namespace {

// Checks how answers are judged against assertions, how markdown links are counted, how a preview
// is cut and how bench files are loaded from an agent's folder. The tests are mostly tables: each
// row holds an input and the expected result, and its label is printed on a mismatch. The loading
// test writes real files below a temporary folder, looks the agent's folder up first and passes
// the result to the loader. The tests share constants and small builders but no changing state.
struct AssertCase {
    const char* label;
    Assert assert_;
    std::string answer;
    std::vector<std::string> failures;
};

// Sets one assertion and leaves the others at their defaults, which the "no assertions" row shows
// to be off, so a failure in such a row comes from this list alone.
Assert contains(std::vector<std::string> entries) {
    Assert a;
    a.contains = std::move(entries);
    return a;
}
// Both numbers are minimums, and 0 is met by an answer without links, as the row with "plain"
// shows.
Assert links(std::uint64_t min_links, std::uint64_t min_urls) {
    Assert a;
    a.min_links = min_links;
    a.min_urls = min_urls;
    return a;
}
Assert valid_urls() {
    Assert a;
    a.valid_urls = true;
    return a;
}

TEST(BenchAssertions, GiveTheFailureTextsInOrder) {
    // Serves the last row, where a single answer meets one `contains` entry and breaks the rest,
    // so the order of the failure texts is visible.
    Assert all;
    all.contains = {"Кошка", "dog"};
    all.min_links = 2;
    all.min_urls = 3;
    all.valid_urls = true;
    const std::vector<AssertCase> cases = {
        {"no assertions", Assert{}, "anything", {}},
        {"cyrillic capitals found in small letters", contains({"КОШКА", ""}), "тут кошка", {}},
        {"missing entry keeps its capitals", contains({"СОБАКА", "кошка"}), "тут кошка", {"missing: \"СОБАКА\""}},
        {"https counts, ftp and spaced do not",
         links(2, 0),
         "[a](https://x.org) [b](ftp://y.org) [c] (http://z.org)",
         {"links 1 < 2"}},
        {"unclosed parenthesis", links(1, 0), "see [a](http://x.org", {"links 0 < 1"}},
        {"capital scheme is not a link", links(1, 0), "[a](HTTP://x.org)", {"links 0 < 1"}},
        {"brackets hold anything", links(1, 0), "[a [b\n c](http://x.org)", {}},
        {"both zero and no links", links(0, 0), "plain", {}},
        {"bare address is not a markdown link", links(0, 1), "go to https://x.org", {"URLs 0 < 1"}},
        {"valid urls words",
         valid_urls(),
         "(http://a.org), https://b.org. http:/c httpx HTTP://d.org",
         {"bad URLs: [\"http:/c\", \"httpx\"]"}},
        {"bare scheme letters", valid_urls(), "http", {"bad URLs: [\"http\"]"}},
        {"markdown link word not examined", valid_urls(), "[a](http:x)", {}},
        {"escaped list", valid_urls(), "http\"q http\\b", {"bad URLs: [\"http\\\"q\", \"http\\\\b\"]"}},
        {"every assertion in order",
         all,
         "Кошка [a](http://x) httpfoo",
         {"missing: \"dog\"", "links 1 < 2", "URLs 1 < 3", "bad URLs: [\"httpfoo\"]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check_assertions(c.assert_, c.answer), c.failures) << c.label;
}

TEST(BenchAssertions, LinkCountMatchesTheLiteralWalk) {
    // No counts are written down here: both functions must agree on each text, including nested
    // brackets, a second pair of parentheses and Cyrillic letters beside the brackets.
    const std::vector<std::string> answers = {
        "",   "[]",  "[a](",  "[a](h)", "[a](http)", "[[a](http://x)", "[a]](http://x)", "[a](http://x))",
        "[a](http://x)[b](https://y)", "[ы](httpы)", "ab[", "[a](http://x", "[[[[", "[a](b)(http://c)",
        "[a]\n(http://x) [b](http://y) [c](ftp://z) [d](https://w)",
        "ю[ю](httpю)ю", "[a](x)](http://y)"};
    for (const auto& a : answers) EXPECT_EQ(count_links(a), testing::literal_count_links(a)) << a;
    // Thousands of openings that never complete a link: a search running from each bracket to the
    // end of the text would take quadratic time.
    std::string hostile(5000, '[');
    EXPECT_EQ(count_links(hostile), testing::literal_count_links(hostile));
    std::string opened;
    for (int i = 0; i < 1000; ++i) opened += "[a](";
    EXPECT_EQ(count_links(opened), testing::literal_count_links(opened));
}

// The limit counts characters, not bytes: "я" takes two bytes, so 301 of them are 602 bytes and
// 600 are kept. The dots come on top of the 300, and a text of exactly 300 gets none.
TEST(BenchPreview, CutsAfterThreeHundredCharacters) {
    const std::string exact(300, 'a');
    EXPECT_EQ(preview(exact, 300), exact);
    std::string longer;
    for (int i = 0; i < 301; ++i) longer += "я";
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "я";
    EXPECT_EQ(preview(longer, 300), expected + "...");
    EXPECT_EQ(preview("", 300), "");
}

constexpr const char* kFile = "model: helper\nscenarios:\n  - name: first\n    turns:\n      - user: hi\n";

struct FolderCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // below agents/
    // Whether the loader returns a value at all, which differs from an empty scenario list: a
    // valid file without scenarios is still found.
    bool found;
    std::vector<std::string> scenarios;
    std::vector<std::string> keys;
};

TEST(BenchFiles, LoadTheTemplatesFilesOnly) {
    const std::string second = "model: helper\nscenarios:\n  - name: second\n  - name: third\n";
    // In the second row the files are written z first, yet m's scenarios lead, and the file whose
    // model is not the agent's name is dropped. The invalid files are a list left open, a missing
    // model and a scenario without a name.
    const std::vector<FolderCase> cases = {
        {"only the yaml extension",
         {{"h/bench/a.yaml", kFile}, {"h/bench/b.yml", kFile}, {"h/bench/c.YAML", kFile}},
         true,
         {"first"},
         {"a.yaml"}},
        {"two files concatenated by name, foreign left out",
         {{"h/bench/z.yaml", kFile}, {"h/bench/m.yaml", second}, {"h/bench/f.yaml", "model: other\nscenarios: []\n"}},
         true,
         {"second", "third", "first"},
         {"m.yaml", "z.yaml"}},
        {"no scenarios key", {{"h/bench/a.yaml", "model: helper\n"}}, true, {}, {"a.yaml"}},
        {"invalid files skipped",
         {{"h/bench/a.yaml", "model: [\n"},
          {"h/bench/b.yaml", "scenarios: []\n"},
          {"h/bench/c.yaml", "model: helper\nscenarios:\n  - turns: []\n"}},
         false,
         {},
         {}},
        {"no bench folder", {}, false, {}, {}},
    };
    for (const auto& c : cases) {
        corvane::testkit::TempDir dir;
        // The folder is `h` but the agent is `helper`, so the lookup has to go by the name inside
        // agent.yaml.
        dir.write("agents/h/agent.yaml", "name: helper\nmodel: x\n");
        for (const auto& [name, text] : c.files) dir.write("agents/" + name, text);
        const auto agents = dir.path() / "agents";
        auto folder = find_agent_dir(agents, "helper");
        ASSERT_EQ(folder, std::optional<std::string>("h")) << c.label;
        auto loaded = load_bench_files(agents, *folder, "helper");
        ASSERT_EQ(loaded.has_value(), c.found) << c.label;
        // Absence was expected here, and `loaded` must not be dereferenced.
        if (!loaded) continue;
        std::vector<std::string> names;
        for (const auto& s : loaded->scenarios) names.push_back(s.name);
        EXPECT_EQ(names, c.scenarios) << c.label;
        std::vector<std::string> keys;
        for (const auto& [key, value] : loaded->files.items()) {
            keys.push_back(key);
            EXPECT_TRUE(value.is_string());
        }
        EXPECT_EQ(keys, c.keys) << c.label;
    }
    EXPECT_FALSE(load_bench_files("/nonexistent", "", "helper"));
}

}  // namespace
}  // namespace brenlow::bench

/*
 * Checks how bench files are read from YAML and how they are found under a root folder. The
 * reading cases go through read_bench_file on text in memory; the discovery cases write a small
 * folder tree and count what discover_bench_files returns. The two differ on bad input: a bad text
 * gives the reader's caller a failure, while discovery leaves the file out and keeps the others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loadwren/bench_files.hpp"
#include "support/temp_dir.hpp"

using namespace loadwren;
namespace fs = std::filesystem;

namespace {

// A file whose one turn carries `turn_extra` lines (indented under the turn).
std::string file_with_turn(const std::string& turn_extra) {
    // Lines in `turn_extra` need eight spaces of indent to stand beside `user`, and deeper ones
    // for nested keys; otherwise they belong to another level or break the YAML.
    return "name: smoke\nmodel: shop\nscenarios:\n  - name: s1\n    turns:\n      - user: hi\n" + turn_extra;
}

}  // namespace

TEST(LoadwrenBenchFiles, ReadsAWholeFile) {
    // Unknown keys are passed over whatever their shape: the nested `description`, the `note`, and
    // `Name`, which is not `name`.
    auto f = read_bench_file(
        "name: smoke\nmodel: shop\ndescription: {nested: [1, 2]}\nscenarios:\n"
        "  - name: Refund\n    Name: ignored\n    turns:\n"
        "      - user: Where is my order?\n        assert:\n          contains: [order, Заказ]\n"
        "          min_links: 0x10\n          min_urls: +3\n          valid_urls: True\n          note: x\n"
        "      - user: 42\n");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "smoke");
    EXPECT_EQ(f->model, "shop");
    ASSERT_EQ(f->scenarios.size(), 1u);
    const auto& s = f->scenarios[0];
    EXPECT_EQ(s.name, "Refund");
    ASSERT_EQ(s.turns.size(), 2u);
    // The hexadecimal 0x10 is read as 16, +3 as 3, and True as a boolean.
    EXPECT_EQ(s.turns[0].assertions,
              (Assertions{{"order", "Заказ"}, 16, 3, true}));
    EXPECT_EQ(s.turns[1].user, "42");
    // A turn without `assert` equals one with default assertions.
    EXPECT_EQ(s.turns[1].assertions, Assertions{});
}

TEST(LoadwrenBenchFiles, ValueFormsAndRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Nothing after `assert:` is accepted, but a written `~`, `null` or empty text is not. Counts
    // must be plain, unquoted whole numbers: 0b11 passes, while 007, 2.5 and '2' fail, and
    // 18446744073709551616 is one more than 64 bits can hold. Booleans may be written FALSE, but
    // not yes or a quoted 'true'. Repeated known keys and a second YAML document make the whole
    // file invalid.
    const std::vector<Case> cases = {
        {file_with_turn(""), true},
        {"model: shop\nscenarios: []\n", false},                        // no name
        {"name: a\nscenarios: []\n", false},                            // no model
        {"name: a\nmodel: shop\n", false},                              // no scenarios
        {"Name: a\nmodel: shop\nscenarios: []\n", false},               // a key in another case is another key
        {"name: a\nmodel: shop\nscenarios:\n", true},                   // empty: no scenarios
        {"name: a\nmodel: shop\nscenarios:\n  - name: s\n", false},     // no turns
        {"name: a\nmodel: shop\nscenarios:\n  - name: s\n    turns:\n", true},
        {"name: a\nmodel: shop\nscenarios:\n  - turns: []\n", false},  // a scenario without a name
        {"name: a\nmodel: shop\nscenarios:\n  -\n", false},             // an empty scenario
        {"name: a\nmodel: shop\nscenarios:\n  - name: s\n    turns:\n      - assert: {}\n", false},  // no user
        {file_with_turn("        assert:\n"), true},
        {file_with_turn("        assert: ~\n"), false},
        {file_with_turn("        assert: null\n"), false},
        {file_with_turn("        assert: ''\n"), false},
        {file_with_turn("        assert: []\n"), false},
        {file_with_turn("        assert:\n          contains: order\n"), false},
        {file_with_turn("        assert:\n          contains: [order]\n"), true},
        {file_with_turn("        assert:\n          contains:\n            - order\n"), true},
        {file_with_turn("        assert:\n          contains:\n"), true},
        {file_with_turn("        assert:\n          min_links: -1\n"), false},
        {file_with_turn("        assert:\n          min_links: '2'\n"), false},
        {file_with_turn("        assert:\n          min_links: 2.5\n"), false},
        {file_with_turn("        assert:\n          min_links: 007\n"), false},
        {file_with_turn("        assert:\n          min_links: 18446744073709551616\n"), false},
        {file_with_turn("        assert:\n          min_links: 0b11\n"), true},
        {file_with_turn("        assert:\n          valid_urls: yes\n"), false},
        {file_with_turn("        assert:\n          valid_urls: 'true'\n"), false},
        {file_with_turn("        assert:\n          valid_urls: FALSE\n"), true},
        {file_with_turn("        user: again\n"), false},                 // a key twice
        {"name: a\nmodel: shop\nmodel: blog\nscenarios: []\n", false},
        {"name: a\nmodel: shop\nscenarios: []\n---\nname: b\nmodel: shop\nscenarios: []\n", false},
        {"", false},
        {"name: [a]\nmodel: shop\nscenarios: []\n", false},  // a list where a text goes
        {"name: a\nmodel: shop\nscenarios: 3\n", false},
        {"name: &n a\nmodel: *n\nscenarios: []\n", true},  // aliases resolve
        {"name: a\nmodel: shop\nscenarios: [\n", false},   // not YAML
    };
    for (const auto& c : cases) EXPECT_EQ(read_bench_file(c.text).has_value(), c.valid) << c.text;
}

TEST(LoadwrenBenchFiles, TextPositionsTakeScalarsAsWritten) {
    // Where a text is expected, the scalar keeps its spelling: `~` is not null, `true` is not a
    // boolean, and a missing value after `user:` is an empty text.
    auto f = read_bench_file("name: ~\nmodel: true\nscenarios:\n  - name: 123\n    turns:\n      - user:\n");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "~");
    EXPECT_EQ(f->model, "true");
    EXPECT_EQ(f->scenarios[0].name, "123");
    EXPECT_EQ(f->scenarios[0].turns[0].user, "");
    auto aliased = read_bench_file("name: &n a\nmodel: *n\nscenarios: []\n");
    ASSERT_TRUE(aliased);
    EXPECT_EQ(aliased->model, "a");
}

TEST(LoadwrenBenchFiles, DiscoveryTakesYamlFilesOfBenchFolders) {
    corvane::testkit::TempDir dir;
    // Parent folders are made on the way, and binary mode keeps the bytes as given, which the file
    // with the lone \xE9 byte relies on.
    auto write = [&](const fs::path& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel, std::ios::binary) << text;
    };
    const std::string good = "name: smoke\nmodel: shop\nscenarios:\n  - name: s\n    turns:\n      - user: a\n      - user: b\n";
    write("config/agents/a/bench/smoke.yaml", good);
    write("config/agents/a/bench/smoke.yml", good);
    write("config/agents/a/bench/smoke.YAML", good);
    write("config/agents/a/bench/.yaml", good);
    write("config/agents/a/bench/broken.yaml", "name: x\n");
    // The byte stands in a YAML comment, so the content is otherwise good; the file is refused
    // because its bytes are not valid UTF-8.
    write("config/agents/a/bench/latin1.yaml", good + "# \xE9\n");
    write("config/agents/b/agent.yaml", "name: b\n");
    write("config/agents/c/bench", "not a folder");
    write("config/agents/loose.yaml", good);
    const auto entries = discover_bench_files(dir.path());
    // Of the nine files one counts. The extension must be exactly .yaml, and a file named only
    // ".yaml" has no extension for std::filesystem. The broken file, the wrongly encoded one,
    // those outside a bench folder and the plain file named `bench` are passed over without an
    // error.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].model, "shop");
    ASSERT_EQ(entries[0].scenarios.size(), 1u);
    EXPECT_EQ(entries[0].scenarios[0].turns.size(), 2u);

    write("config/agents/d/bench/two.yaml", good);
    EXPECT_EQ(discover_bench_files(dir.path()).size(), 2u);  // same model twice: both kept
}

TEST(LoadwrenBenchFiles, MissingFolderGivesNothing) {
    corvane::testkit::TempDir dir;
    // A root without config/agents and a root that does not exist both give an empty list, not a
    // failure.
    EXPECT_TRUE(discover_bench_files(dir.path()).empty());
    EXPECT_TRUE(discover_bench_files(dir.path() / "nowhere").empty());
}

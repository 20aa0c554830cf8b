// The factories of the archive, JSON, state, DuckDB, SQL and file tools.
#include <gtest/gtest.h>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// 1-based positions in the loader's list.
constexpr std::size_t kArchive = 3, kJson = 5, kState = 10, kDuckDb = 17, kSql = 18, kFile = 22;

// Each test builds its own set, so files written by one test are not seen by another. Factories
// are addressed by 1-based position, and every lookup in the vector subtracts one: kJson = 5 reads
// factories[4].
struct DataTools {
    corvane::testkit::TempDir dir;
    std::vector<std::shared_ptr<const ToolFactory>> factories = tool_factories();

    // The archive body points at the kb folder, so the folder has to exist before body(kArchive)
    // is loaded. Without it, reading would end in the meta.json error that WarningRulesAndChecks
    // expects for a nonexistent folder.
    DataTools() {
        tools::testkit::CorpusDoc doc;
        doc.url = "u";
        doc.title = "T";
        doc.text = "words here";
        tools::testkit::write_archive(dir.path() / "kb", {doc});
    }

    // The body of a valid file of each kind, without its `kind`.
    std::string body(std::size_t position) const {
        // Each body ends with a newline, so callers can put a kind line in front of it and append
        // a warnings key behind it and still have valid YAML. The default branch answers for kFile
        // and for positions that have no case.
        switch (position) {
            case kArchive: return "name: kb\ndescription: d\nparameters: {}\narchive: {path: '" + dir.file("kb") + "'}\n";
            case kJson: return "name: find\ndescription: d\nparameters: {}\ndata: {l: []}\n";
            case kState: return "name: st\ndescription: d\nop: get\nscope: user\nkey: k\n";
            case kDuckDb: return "name: duck\npath: '" + dir.file("d/x.duckdb") + "'\n";
            case kSql: return "name: pg\ndialect: postgres\nurl: 'postgres://u:p@127.0.0.1:1/d'\n";
            default: return "name: give\n";
        }
    }
    static const char* kind(std::size_t position) {
        // The view's length is dropped here, so the entries of kToolKinds must be null-terminated
        // text for the returned pointer to be usable as a C string.
        return std::string_view(kToolKinds[position - 1]).data();
    }
    LoaderOutcome<LoadedTool> create(std::size_t position, const std::string& text) const {
        // Asks one chosen factory, whatever the others would say, while offer() walks the list as
        // a loader would.
        return factories[position - 1]->create(dir.write("t.yaml", text).string());
    }
    // The first factory in list order that does not decline, and its outcome.
    std::pair<std::size_t, LoaderOutcome<LoadedTool>> offer(const std::string& text) const {
        const std::string path = dir.write("o.yaml", text).string();
        for (std::size_t i = 0; i < factories.size(); ++i) {
            auto outcome = factories[i]->create(path);
            // An outcome has three states: an error, a loaded tool, or success with an empty
            // optional, which means declined. An error ends the walk just as a tool does, so a
            // broken file is reported by the factory that took it and is not passed on.
            if (!outcome || outcome->has_value()) return {i + 1, std::move(outcome)};
        }
        // Positions start at 1, which leaves 0 free to mean that all factories declined.
        return {0, std::optional<LoadedTool>()};
    }
};

// The names array in the first test runs parallel to this order, so a kind added or moved here
// needs the same change there.
const std::size_t kAll[] = {kArchive, kJson, kState, kDuckDb, kSql, kFile};

}  // namespace

TEST(DataToolFactories, EachKindLandsOnItsPosition) {
    DataTools t;
    const char* names[] = {"kb", "find", "st", "duck", "pg", "give"};
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        const std::size_t position = kAll[i];
        EXPECT_EQ(t.factories[position - 1]->kind(), DataTools::kind(position));
        // For position 5 the file starts with its kind line, followed by name: find. Landing on 5
        // also shows that the four factories before it declined.
        auto [landed, outcome] = t.offer("kind: " + std::string(DataTools::kind(position)) + "\n" + t.body(position));
        EXPECT_EQ(landed, position) << DataTools::kind(position);
        // The ASSERT lines stop the test before an error or an empty optional is dereferenced
        // below.
        ASSERT_TRUE(outcome) << outcome.error();
        ASSERT_TRUE(outcome->has_value());
        EXPECT_EQ((*outcome)->definition.name, names[i]);
        EXPECT_TRUE((*outcome)->handler);
        EXPECT_TRUE((*outcome)->warning_rules.empty());
    }
}

TEST(DataToolFactories, KindTable) {
    DataTools t;
    // Without a kind: archive, JSON and state take the file alone; DuckDB,
    // SQL and file decline it. In the full list the web-fetch factory
    // takes such a file first.
    for (std::size_t position : kAll) {
        for (std::size_t other : kAll) {
            auto outcome = t.create(other, t.body(position));
            // These three accept a missing kind, so the kindless table has three results:
            // declined, loaded (its own body), or failed while reading a body meant for another
            // kind.
            const bool takes_kindless = other == kArchive || other == kJson || other == kState;
            if (!takes_kindless) {
                ASSERT_TRUE(outcome) << DataTools::kind(other) << ": " << outcome.error();
                EXPECT_FALSE(outcome->has_value()) << DataTools::kind(other) << " took a file without a kind";
            } else if (other == position) {
                ASSERT_TRUE(outcome) << DataTools::kind(other) << ": " << outcome.error();
                EXPECT_TRUE(outcome->has_value()) << DataTools::kind(other);
            } else {
                // Another kind's file read as this kind's: its reading fails, it is not declined.
                EXPECT_TRUE(!outcome || outcome->has_value()) << DataTools::kind(other);
            }
        }
        // The list order decides for a kindless file: position 1 takes it before archive, JSON or
        // state are asked.
        EXPECT_EQ(t.offer(t.body(position)).first, 1u);
    }
    // A kind differing in letter case is no kind of the family.
    for (std::size_t position : kAll) {
        std::string kind = DataTools::kind(position);
        // The shift works for a lowercase ASCII first letter, as these kinds have: json_tool
        // becomes Json_tool.
        kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
        for (std::size_t other : kAll) {
            // Even the three factories that accept a missing kind decline here, so an unknown kind
            // is treated differently from an absent one.
            auto outcome = t.create(other, "kind: " + kind + "\n" + t.body(position));
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_FALSE(outcome->has_value()) << kind << " taken by " << DataTools::kind(other);
        }
    }
    // A missing file is an error, never a refusal.
    for (std::size_t position : kAll) {
        // Each factory is called directly, because offer() would stop at the first one's error and
        // leave the others untested.
        auto outcome = t.factories[position - 1]->create(t.dir.file("absent.yaml"));
        ASSERT_FALSE(outcome) << DataTools::kind(position);
        EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
    }
}

TEST(DataToolFactories, WarningRulesAndChecks) {
    DataTools t;
    for (std::size_t position : kAll) {
        const std::string kind = std::string("kind: ") + DataTools::kind(position) + "\n";
        // The warnings value is a mapping where a list is expected. The tool still loads, with no
        // rules, and the same rule inside a list, just below, counts as one.
        auto mapping = t.create(position, kind + t.body(position) + "warnings: {contains: oops, message: x}\n");
        ASSERT_TRUE(mapping && mapping->has_value()) << kind;
        EXPECT_TRUE((*mapping)->warning_rules.empty());
        auto listed = t.create(position, kind + t.body(position) + "warnings: [{contains: oops, message: x}]\n");
        ASSERT_TRUE(listed && listed->has_value()) << kind;
        EXPECT_EQ((*listed)->warning_rules.size(), 1u);
    }
    struct Case {
        std::size_t position;
        const char* text;
        const char* error;
    } cases[] = {
        {kSql, "kind: sql_tool\nname: ' '\ndialect: mysql\nurl: x\n", "sql_tool requires a non-empty 'name'"},
        {kDuckDb, "kind: duckdb_tool\nname: d\npath: ''\n", "duckdb_tool 'd' requires a 'path'"},
        {kFile, "kind: file_tool\nname: ' '\n", "file_tool requires a non-empty 'name'"},
        {kState, "kind: state_tool\nname: s\ndescription: d\nop: get\nscope: team\nkey: k\n",
         "state_tool 's': unknown scope 'team' (expected user | session | agent)"},
        {kJson, "kind: json_tool\nname: j\ndescription: d\nparameters: {}\ndata_file: /nonexistent/x.json\n",
         "Cannot read data file '/nonexistent/x.json': No such file or directory (os error 2)"},
        {kArchive, "kind: archive_tool\nname: a\ndescription: d\nparameters: {}\narchive: {path: /nonexistent/kb}\n",
         "meta.json: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Offering to the whole list, not to one factory, proves two things at once: the file
        // reaches the factory of its kind, and a failed check there is an error that ends the
        // search.
        auto [landed, outcome] = t.offer(c.text);
        EXPECT_EQ(landed, c.position) << c.text;
        ASSERT_FALSE(outcome) << c.text;
        EXPECT_EQ(outcome.error(), c.error);
    }
}

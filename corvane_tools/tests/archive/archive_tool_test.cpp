// The archive tool: construction, the cache, the five modes and their output.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

#include "corvane/log/log.hpp"
#include "corvane_tools/archive/archive_tool.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace tk = corvane::tools::testkit;

namespace {

namespace fs = std::filesystem;

// Both alpha chunks carry this meta. The Cyrillic genre checks that non-ASCII text reaches the
// output unescaped.
const Json kAlphaMeta = Json::parse(R"({"age":"12+","genre":"Настольная игра","players":"2-4","price":300,"year":2021})");

// Four chunks on three pages: alpha has two, beta and gamma one each. "alpha" occurs in the first
// three texts and "gamma" only in the last, which has no meta. Many expected counts below rest on
// this, so a changed text or price here shifts several tests.
std::vector<tk::CorpusDoc> corpus() {
    return {tk::corpus_doc(0, "https://ex.test/docs/alpha", "Alpha Guide", "Alpha rules.\n\nSecond line here", 0, 2, kAlphaMeta),
            tk::corpus_doc(1, "https://ex.test/docs/alpha", "Alpha Guide", "More about alpha", 1, 2, kAlphaMeta),
            tk::corpus_doc(2, "https://ex.test/docs/beta", "Beta Notes", "beta mentions alpha",
                0, 1, Json::parse(R"({"age":"6+","price":150,"year":2019.5})")),
            tk::corpus_doc(3, "https://ex.test/other/gamma", "Gamma", "gamma gamma", 0, 1)};
}

// Each fixture writes its own archive. dir must stay declared before archive, because members are
// initialised in that order and archive is built from dir's path.
struct Fixture {
    corvane::testkit::TempDir dir;
    fs::path archive = dir.path() / "kb";

    explicit Fixture(const std::vector<tk::CorpusDoc>& docs = corpus()) {
        tk::CorpusOptions options;
        // Stays 50 however many chunks are written; the rebuild test sets the same value.
        options.doc_count = 50;
        tk::write_archive(archive, docs, options);
    }

    // Builds a tool through the real parser. extra is appended as top-level YAML, so it must
    // consist of whole lines.
    archive_tool::ArchiveTool tool(const std::string& extra, const std::string& mode = "search") const {
        const std::string yaml = "kind: archive_tool\nname: kb\ndescription: Knowledge base\nparameters: {type: object}\n"
                                 "archive: {path: '" + archive.string() + "'}\nmode: " + mode + "\n" + extra;
        auto parsed = archive_tool::parse_config(yaml);
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
        EXPECT_TRUE(parsed && parsed->has_value());
        return **parsed;
    }
};

// The prefix lets one string comparison check both the success flag and the content.
std::string run(const archive_tool::ArchiveTool& tool, const Json& args) {
    auto r = archive_tool::execute(tool, args);
    return (r.success ? "" : "FAILED: ") + r.content;
}

}  // namespace

// Every mode gets the same arguments: the search modes work from query and the other three from
// url. The whole output string is compared, so key order and number formatting count too.
TEST(ArchiveTool, FiveModesByteForByte) {
    Fixture f;
    const Json args{{"query", "alpha"}, {"url", "https://ex.test/docs/alpha"}};
    const std::string input = R"("input":{"query":"alpha","url":"https://ex.test/docs/alpha"})";
    const std::string alpha_meta = R"({"age":"12+","genre":"Настольная игра","players":"2-4","price":300,"year":2021})";
    // Search returns one entry per page, represented by its best chunk: alpha appears once with
    // chunk 1, so count is 2 although three chunks match.
    const std::string search_results =
        R"("results":[{"chunk":1,"chunks":2,"meta":)" + alpha_meta +
        R"(,"name":"Alpha Guide","score":6.497753620147705,"snippet":"More about alpha","title":"Alpha Guide","url":"https://ex.test/docs/alpha"},)"
        R"({"chunk":0,"chunks":1,"meta":{"age":"6+","price":150,"year":2019.5},"name":"Beta Notes","score":3.60986328125,"snippet":"beta mentions alpha","title":"Beta Notes","url":"https://ex.test/docs/beta"}],"total":2})";
    // Grouped entries list every matched chunk, best score first, and carry no meta.
    const std::string grouped_results =
        R"("results":[{"chunk_info":"chunks 0-1 of 2","matched_chunks":[{"chunk":1,"score":6.497753620147705},{"chunk":0,"score":5.0493388175964355}],"score":6.497753620147705,"snippet":"More about alpha","title":"Alpha Guide","total_chunks":2,"url":"https://ex.test/docs/alpha"},)"
        R"({"chunk_info":"1 chunk","matched_chunks":[{"chunk":0,"score":3.60986328125}],"score":3.60986328125,"snippet":"beta mentions alpha","title":"Beta Notes","total_chunks":1,"url":"https://ex.test/docs/beta"}],"total":2})";
    const std::string body = R"("body":"Alpha rules.\n\nSecond line here\n\nMore about alpha",)";
    // total_chars is 30 + 16 = 46, the sum of the chunk texts; the blank line that joins them in
    // the body is not counted.
    const std::string page = R"("title":"Alpha Guide","total_chars":46,"total_chunks":2,"url":"https://ex.test/docs/alpha"})";
    const std::string outline_chunks =
        R"("chunks":[{"chars":30,"chunk":0,"preview":"Alpha rules."},{"chars":16,"chunk":1,"preview":"More about alpha"}],)";
    // templated has no opening brace because the loop puts "{" and the "_display" member in front
    // of it. With a template, lookup and read_chunks leave the body out, while the results and
    // chunks lists stay.
    struct Case {
        const char* mode;
        std::string plain;
        std::string display;  // "_display" of the template below
        std::string templated;
    } cases[] = {
        {"search", R"({"count":2,)" + input + R"(,"keyword":"alpha","query":"alpha",)" + search_results,
         R"({\"summary\":\"2 alpha  \"})",
         R"("count":2,)" + input + R"(,"keyword":"alpha","query":"alpha",)" + search_results},
        {"search_grouped", R"({"count":2,)" + input + R"(,"keyword":"alpha","query":"alpha",)" + grouped_results,
         R"({\"summary\":\"2 alpha  \"})",
         R"("count":2,)" + input + R"(,"keyword":"alpha","query":"alpha",)" + grouped_results},
        {"lookup", "{" + body + R"("meta":)" + alpha_meta + "," + page,
         R"({\"summary\":\"  Alpha Guide 46\"})", R"("meta":)" + alpha_meta + "," + page},
        {"outline", "{" + outline_chunks + page, R"({\"summary\":\"  Alpha Guide 46\"})", outline_chunks + page},
        {"read_chunks", "{" + body + R"("chunk_range":"0-1 of 2","title":"Alpha Guide","url":"https://ex.test/docs/alpha"})",
         R"({\"summary\":\"  Alpha Guide \"})",
         R"("chunk_range":"0-1 of 2","title":"Alpha Guide","url":"https://ex.test/docs/alpha"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(f.tool("", c.mode), args), c.plain) << c.mode;
        // Names that a mode does not supply render as nothing, but the spaces between them remain:
        // search has no title or total_chars and gives "2 alpha  ".
        auto templ = f.tool("output: {summary: '{{ count }} {{ query }} {{ title }} {{ total_chars }}'}\n", c.mode);
        EXPECT_EQ(run(templ, args), R"({"_display":")" + c.display + "\"," + c.templated) << c.mode;
    }
    // A text template is rendered from its JSON string literal; a template that does not compile leaves it out.
    EXPECT_EQ(run(f.tool("output: \"{{ title }}\\nok\"\n", "read_chunks"), args).rfind(R"({"_display":"\"Alpha Guide\\nok\"",)", 0),
              0u);
    // cases[3] is the outline case, so the order of the table matters here.
    EXPECT_EQ(run(f.tool("output: {x: '{% if %}'}\n", "outline"), args), cases[3].plain);
}

TEST(ArchiveTool, ConstructionAndDefinition) {
    Fixture f;
    const std::string path = f.archive.string();
    const std::string base = "name: kb\ndescription: d\nparameters: {type: object}\narchive: {path: '" + path + "'}\n";
    // The kind line may be left out: both texts must give the same tool with the same defaults.
    for (const std::string& text : {"kind: archive_tool\n" + base, base}) {
        auto parsed = archive_tool::parse_config(text);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_TRUE(parsed->has_value());
        const auto& tool = **parsed;
        EXPECT_EQ(tool.config.mode, "search");
        EXPECT_EQ(tool.config.archive.default_limit, 15u);
        EXPECT_TRUE(tool.config.filters.empty());
        EXPECT_FALSE(tool.config.sort || tool.config.output || tool.config.ui);
        EXPECT_EQ(archive_tool::definition(tool).to_json().dump(),
                  R"({"description":"d","name":"kb","parameters":{"type":"object"}})");
    }
    // Another kind is a success with an empty optional, which differs from a parse error.
    auto other = archive_tool::parse_config("kind: state_tool\n" + base);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    // parameters must be present, yet the next case shows that an explicit null is accepted and
    // passed on to the definition.
    auto no_params = archive_tool::parse_config("name: kb\ndescription: d\narchive: {path: '" + path + "'}\n");
    ASSERT_FALSE(no_params);
    EXPECT_EQ(no_params.error(), "missing field `parameters`");
    auto null_params = archive_tool::parse_config("name: kb\ndescription: d\nparameters: null\narchive: {path: '" + path +
                                                  "'}\nui: {icon: book}\nmode: Search\n");
    ASSERT_TRUE(null_params && null_params->has_value());
    EXPECT_EQ(archive_tool::definition(**null_params).to_json().dump(),
              R"({"description":"d","name":"kb","parameters":null,"ui":{"call_template":null,"icon":"book","result_template":null}})");
    // Mode names are case-sensitive, and an unknown one is reported when the tool runs, not when
    // it is parsed.
    EXPECT_EQ(run(**null_params, Json::object()), "FAILED: Unknown archive mode: Search");

    // The archive is opened during parsing, so a missing directory already fails here.
    auto missing = archive_tool::parse_config("name: kb\ndescription: d\nparameters: {}\narchive: {path: '" +
                                              (f.dir.path() / "nothing").string() + "'}\n");
    ASSERT_FALSE(missing);
    // rfind with position 0 is a starts-with test, which leaves the rest of the message free.
    EXPECT_EQ(missing.error().rfind("meta.json: No such file or directory", 0), 0u) << missing.error();
}

// Two spellings of one directory, "kb" and an absolute path ending in "/.", must lead to the same
// stored path and a single opening.
TEST(ArchiveTool, OneCacheEntryPerDirectory) {
    Fixture f;
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. It is changed only so that "kb"
    // resolves, and restored before the first ASSERT, which could leave the test early.
    fs::current_path(f.dir.path());
    // Must be in place before the first parse, since that is when the opening is logged.
    corvane::log::ScopedCapture capture;
    auto relative = archive_tool::parse_config("name: a\ndescription: d\nparameters: {}\narchive: {path: kb}\n");
    auto absolute = archive_tool::parse_config("name: b\ndescription: d\nparameters: {}\narchive: {path: '" +
                                               f.archive.string() + "/.'}\n");
    fs::current_path(cwd);
    ASSERT_TRUE(relative && relative->has_value());
    ASSERT_TRUE(absolute && absolute->has_value());
    EXPECT_EQ((*relative)->path, (*absolute)->path);
    std::size_t opened = 0;
    for (const auto& r : capture->records())
        if (r.message.rfind("Opened archive at ", 0) == 0) ++opened;
    EXPECT_EQ(opened, 1u);
    // Runs after the directory was restored, so the relative path must have been resolved at parse
    // time. Position 1 means that count is the first key after the brace.
    EXPECT_EQ(run(**relative, {{"query", "gamma"}}).find("\"count\":1"), 1u);
}

TEST(ArchiveTool, LookupFallbackAndLimit) {
    std::vector<tk::CorpusDoc> docs = corpus();
    // 100 and 50 characters in two chunks make 150 in total, and 152 once joined by a blank line.
    docs.push_back(tk::corpus_doc(10, "https://ex.test/long/page", "Long", std::string(100, 'a'), 0, 2));
    docs.push_back(tk::corpus_doc(11, "https://ex.test/long/page", "Long", std::string(50, 'b'), 1, 2));
    Fixture f(docs);
    auto tool = f.tool("", "lookup");
    // Returns the url of the page that was found, which may differ from the one asked for.
    auto url_of = [&](const std::string& url) {
        auto out = archive_tool::execute(tool, {{"url", url}});
        if (!out.success) return "FAILED: " + out.content;
        return Json::parse(out.content)["url"].get<std::string>();
    };
    EXPECT_EQ(url_of("https://ex.test/docs/alpha"), "https://ex.test/docs/alpha");
    EXPECT_EQ(url_of("http://elsewhere.test/x/gamma"), "https://ex.test/other/gamma");  // found by its last piece
    // The full url differs in case, so only the last piece matches. That comparison is
    // case-sensitive, as the "Gamma" case below shows.
    EXPECT_EQ(url_of("HTTPS://EX.TEST/OTHER/gamma"), "https://ex.test/other/gamma");
    EXPECT_EQ(url_of("https://ex.test/other/Gamma"), "FAILED: Document not found in archive.");
    // A trailing slash leaves an empty last piece, and a bare word has no slash to split at;
    // neither finds a page.
    EXPECT_EQ(url_of("https://ex.test/other/"), "FAILED: Document not found in archive.");
    EXPECT_EQ(url_of("gamma"), "FAILED: Document not found in archive.");
    // A missing, empty or non-text url and arguments that are no object must all give the same
    // error in the three modes that need a url.
    for (const Json& bad : {Json::object(), Json{{"url", ""}}, Json{{"url", 5}}, Json("text")}) {
        for (const char* mode : {"lookup", "outline", "read_chunks"})
            EXPECT_EQ(run(f.tool("", mode), bad), "FAILED: Error: 'url' is required") << mode;
    }

    // A null max leaves max_chars out of the call altogether.
    auto body_of = [&](const Json& max) {
        Json args{{"url", "https://ex.test/long/page"}};
        if (!max.is_null()) args["max_chars"] = max;
        return Json::parse(archive_tool::execute(tool, args).content);
    };
    const Json whole = body_of(nullptr);
    EXPECT_EQ(whole["total_chars"], 150);
    EXPECT_EQ(whole["total_chunks"], 2);
    EXPECT_EQ(whole["body"].get<std::string>().size(), 152u);
    // The limit applies to the joined body of 152 characters: 151 keeps 100 a's, two newlines and
    // 49 b's. The total in the note is total_chars, which is 150.
    EXPECT_EQ(body_of(151)["body"], std::string(100, 'a') + "\n\n" + std::string(49, 'b') +
                                        "\n\n[TRUNCATED: showing first 151 of 150 chars. Use ostrel_read_chunks to read more.]");
    // 152 fits exactly. Zero, a negative number, a fraction and a string all leave the body uncut.
    for (const Json& keeps : {Json(152), Json(0), Json("10"), Json(500.5), Json(-3)}) EXPECT_EQ(body_of(keeps), whole) << keeps;
}

TEST(ArchiveTool, PreviewsAndChunkRanges) {
    using archive_tool::chunk_preview;
    // Leading blank lines are skipped, but the indentation of the first line with text is kept.
    EXPECT_EQ(chunk_preview("\n\n  two words\nnext"), "  two words");
    // A line of spaces, tabs and a carriage return counts as blank, and the carriage return at the
    // end of the chosen line is dropped.
    EXPECT_EQ(chunk_preview(" \t\r\nline\r\nmore"), "line");
    // 80 characters are the limit; one more is replaced by an ellipsis.
    EXPECT_EQ(chunk_preview(std::string(81, 'x')), std::string(80, 'x') + "…");
    std::string eighty, eighty_one;
    for (int i = 0; i < 80; ++i) eighty += "я";
    eighty_one = eighty + "ы";
    EXPECT_EQ(chunk_preview(eighty + "\nrest"), eighty);  // characters, not bytes
    EXPECT_EQ(chunk_preview(eighty_one), eighty + "…");
    EXPECT_EQ(chunk_preview("\n \n"), "");
    EXPECT_EQ(chunk_preview(""), "");

    std::vector<tk::CorpusDoc> docs;
    for (std::uint32_t i = 0; i < 10; ++i)
        docs.push_back(tk::corpus_doc(i, "u/book", "Book", "part " + std::to_string(i), i, 10));
    Fixture f(docs);
    // Chunk 4 cannot be read: its record has no title.
    std::vector<std::pair<std::uint32_t, std::string>> records;
    for (const auto& d : docs)
        records.emplace_back(d.id, d.id == 4 ? R"({"id":4,"url":"u/book","chunk":4,"chunks":10,"text":"x","token_count":1})"
                                             : tk::doc_json(d));
    // Replaces only the documents file, and before the tool is built, so the tool opens the
    // archive with the broken record in it.
    tk::write_file(f.archive / "docs.bin", tk::docs_bin(records));
    auto tool = f.tool("", "read_chunks");
    // Returns "range | body" on success and the bare error text otherwise.
    auto range = [&](Json args) {
        args["url"] = "u/book";
        auto out = archive_tool::execute(tool, args);
        if (!out.success) return out.content;
        const Json j = Json::parse(out.content);
        return j["chunk_range"].get<std::string>() + " | " + j["body"].get<std::string>();
    };
    // The unreadable chunk is left out of the body, while the range still names the bounds asked
    // for.
    EXPECT_EQ(range({{"start_chunk", 3}, {"end_chunk", 5}}), "3-5 of 10 | part 3\n\npart 5");
    EXPECT_EQ(range({{"end_chunk", 0}}), "0-0 of 10 | part 0");
    // An end beyond the last chunk is clamped: 4294967295, the largest 32-bit value, becomes 9.
    EXPECT_EQ(range({{"start_chunk", 8}, {"end_chunk", 4294967295ull}}), "8-9 of 10 | part 8\n\npart 9");
    EXPECT_EQ(range({{"start_chunk", 12}}), "No chunks found for URL: u/book");
    EXPECT_EQ(range({{"start_chunk", 5}, {"end_chunk", 3}}), "No chunks found for URL: u/book");
    // 4294967296 is 2^32. Cut to 32 bits it would become 0 and return the whole book, so the test
    // expects no chunks.
    EXPECT_EQ(range({{"start_chunk", 4294967296ull}}), "No chunks found for URL: u/book");
    // A string and a fraction are ignored and the defaults apply, which cover the whole page.
    EXPECT_EQ(range({{"start_chunk", "3"}, {"end_chunk", 1.5}}).substr(0, 9), "0-9 of 10");

    auto outline = archive_tool::execute(f.tool("", "outline"), {{"url", "u/book"}});
    // Outline counts the chunks it could read, so it reports 9 where the range above says "of 10".
    EXPECT_EQ(Json::parse(outline.content)["total_chunks"], 9);
    EXPECT_EQ(archive_tool::execute(f.tool("", "outline"), {{"url", "u/none"}}).content, "No chunks found for URL: u/none");
}

TEST(ArchiveTool, SearchArgumentsLimitsAndFilters) {
    Fixture f;
    auto tool = f.tool("");
    auto results = [&](const Json& args) { return Json::parse(archive_tool::execute(tool, args).content); };
    // keyword stands in for a missing query and is reported as both.
    const Json by_keyword = results({{"keyword", "beta"}});
    EXPECT_EQ(by_keyword["query"], "beta");
    EXPECT_EQ(by_keyword["keyword"], "beta");
    EXPECT_EQ(by_keyword["count"], 1);
    // A query that is present but null blocks the fallback to keyword: the search runs with an
    // empty query and finds nothing.
    const Json null_query = results({{"query", nullptr}, {"keyword", "beta"}});
    EXPECT_EQ(null_query["query"], "");
    EXPECT_EQ(null_query["count"], 0);
    // Zero is a real limit and yields no results, unlike the values below, which fall back to the
    // default.
    EXPECT_EQ(results({{"query", "alpha"}, {"limit", 0}})["count"], 0);
    EXPECT_EQ(results({{"query", "alpha"}, {"limit", 1}})["count"], 1);
    for (const Json& fallback : {Json("1"), Json(2.5), Json(-1)})
        EXPECT_EQ(results({{"query", "alpha"}, {"limit", fallback}})["count"], 2);

    // The better chunk of a page decides for the page: failing the filter
    // drops the page, even though its other chunk would pass.
    std::vector<tk::CorpusDoc> docs = corpus();
    // docs[1] is alpha's better chunk. Raising it to 18+ while chunk 0 stays at 12+ makes the two
    // chunks give different answers to the filter.
    docs[1].meta = Json{{"age", "18+"}};
    Fixture g(docs);
    // With a minimum of 16, chunk 1 (18+) keeps alpha although chunk 0 (12+) would fail, and beta
    // (6+) is dropped.
    auto adults = g.tool("filters:\n  - {field: age, op: age_min, value: 16}\n");
    EXPECT_EQ(Json::parse(archive_tool::execute(adults, {{"query", "alpha"}}).content)["results"].size(), 1u);
    EXPECT_EQ(Json::parse(archive_tool::execute(adults, {{"query", "alpha"}}).content)["results"][0]["url"],
              "https://ex.test/docs/alpha");
    // param takes the threshold from the call's arguments, where value above fixes it in the file.
    auto grouped = g.tool("filters:\n  - {field: age, op: age_min, param: age}\n", "search_grouped");
    const Json g_out = Json::parse(archive_tool::execute(grouped, {{"query", "alpha"}, {"age", 10}}).content);
    ASSERT_EQ(g_out["results"].size(), 1u);  // the page's chunk 0 (12+) passes; beta (6+) does not
    EXPECT_EQ(g_out["results"][0]["url"], "https://ex.test/docs/alpha");
}

// Each row runs one filter against one meta. The age, players and contains filters, as well as an
// unknown op, let an entry pass when there is nothing usable to compare. The ordering ops treat a
// missing field as smallest: gte 2020 fails and lt 2020 passes. eq compares JSON values with their
// number type, so 2 and 2.0 differ.
TEST(ArchiveTool, FilterTable) {
    struct Case {
        const char* filter;  // YAML of one FilterDef
        const char* meta;    // JSON of the document's meta, or "" for none
        const char* args;
        bool passes;
    } cases[] = {
        {"{field: age, op: age_min, param: age}", R"({"age":"12+"})", R"({"age":10})", true},
        {"{field: age, op: age_min, param: age}", R"({"age":"6+"})", R"({"age":10})", false},
        {"{field: age, op: age_min, param: age}", R"({"age":"+6"})", R"({"age":10})", true},
        {"{field: age, op: age_min, param: age}", "", R"({"age":10})", true},
        {"{field: age, op: age_min, param: age}", R"({"age":"6+"})", "{}", true},
        {"{field: age, op: age_min, param: age}", R"({"age":"6+"})", R"({"age":"10"})", true},  // a text counts as 0
        {"{field: players, op: players_min, value: 3}", R"({"players":"2-4"})", "{}", false},
        {"{field: players, op: players_min, value: 3}", R"({"players":"3-6"})", "{}", true},
        {"{field: players, op: players_max, value: 4}", R"({"players":"2-4"})", "{}", true},
        {"{field: players, op: players_max, value: 4}", R"({"players":"2-6"})", "{}", false},
        {"{field: players, op: players_max, value: 4}", R"({"players":"2"})", "{}", true},
        {"{field: players, op: players_max, value: 4}", R"({"players":"9"})", "{}", false},
        {"{field: players, op: players_max, value: 4}", R"({"players":" 2 - 6 "})", "{}", false},
        {"{field: players, op: players_max, value: 4}", R"({"players":"2-6 people"})", "{}", true},
        {"{field: year, op: gte, value: 2020}", R"({"year":2021})", "{}", true},
        {"{field: year, op: gte, value: 2020}", R"({"year":2020})", "{}", true},
        {"{field: year, op: gte, value: 2020}", R"({"year":2019.5})", "{}", false},
        {"{field: year, op: gte, value: 2020}", R"({"year":"2021"})", "{}", true},
        {"{field: year, op: gte, value: 2020}", R"({})", "{}", false},
        {"{field: year, op: lt, value: 2020}", R"({})", "{}", true},
        {"{field: name, op: gt, value: b}", R"({"name":"ba"})", "{}", true},
        {"{field: name, op: lte, value: b}", R"({"name":"B"})", "{}", true},
        {"{field: n, op: eq, value: 2}", R"({"n":2.0})", "{}", false},
        {"{field: n, op: neq, value: 2}", R"({"n":2.0})", "{}", true},
        {"{field: n, op: eq, value: 2}", R"({"n":2})", "{}", true},
        {"{field: n, op: eq, value: {a: 1, b: [1, x]}}", R"({"n":{"b":[1,"x"],"a":1}})", "{}", true},
        {"{field: n, op: neq, value: 2}", "", "{}", true},
        {"{field: n, op: eq, param: n}", R"({"n":null})", R"({"n":null})", true},
        {"{field: genre, op: contains, param: g}", R"({"genre":"Настольная игра для всех"})", R"({"g":"ИГРА"})", true},
        {"{field: genre, op: contains, param: g}", R"({"genre":["игра"]})", R"({"g":"ИГРА"})", false},
        {"{field: genre, op: contains, param: g}", R"({"genre":"x"})", R"({"g":""})", true},
        {"{field: genre, op: contains, param: g}", R"({"genre":"x"})", R"({"g":5})", true},
        {"{field: genre, op: like, value: zzz}", R"({"genre":"x"})", "{}", true},
    };
    for (const auto& c : cases) {
        // Reads the filter from YAML as a tool file would, so value gets its type from the same
        // parser.
        auto def = read_tool_yaml<FilterDef>(c.filter);
        ASSERT_TRUE(def) << c.filter;
        // An empty string in the table means no meta at all, passed on as a null pointer; "{}" is
        // meta without the field.
        const std::optional<Json> meta = *c.meta ? std::optional<Json>(Json::parse(c.meta)) : std::nullopt;
        EXPECT_EQ(archive_tool::apply_filters(std::vector<FilterDef>{*def}, meta ? &*meta : nullptr, Json::parse(c.args)), c.passes)
            << c.filter << " " << c.meta << " " << c.args;
    }
    // With no filters even an entry without meta passes.
    EXPECT_TRUE(archive_tool::apply_filters(std::vector<FilterDef>{}, nullptr, Json::object()));
}

TEST(ArchiveTool, ResultOrder) {
    // Entries "meta" as given, in ranked order; the sort field is "v".
    auto order = [](std::vector<const char*> metas, const char* direction) {
        std::vector<Json> entries;
        for (std::size_t i = 0; i < metas.size(); ++i) {
            // rank records the starting position, so the returned list shows where each entry came
            // from: {1, 2, 0} means that the second entry is now first.
            Json e{{"rank", i}};
            if (*metas[i]) e["meta"] = Json::parse(metas[i]);
            entries.push_back(e);
        }
        archive_tool::sort_results(entries, SortDef{"v", direction});
        std::vector<std::size_t> out;
        for (const auto& e : entries) out.push_back(e["rank"].get<std::size_t>());
        return out;
    };
    using Ranks = std::vector<std::size_t>;
    // A missing field sorts before any value in ascending order and, as the next line shows, last
    // in descending order.
    EXPECT_EQ(order({R"({"v":300})", R"({})", R"({"v":150})"}, "asc"), (Ranks{1, 2, 0}));
    EXPECT_EQ(order({R"({"v":300})", R"({})", R"({"v":150})"}, "desc"), (Ranks{0, 2, 1}));
    // Only the exact word "asc" sorts upwards; "ASC" and the empty string below both sort
    // downwards.
    EXPECT_EQ(order({R"({"v":300})", R"({})", R"({"v":150})"}, "ASC"), (Ranks{0, 2, 1}));
    // Numbers compare by value across integer and fraction; as text, "100" would come before
    // "9.5".
    EXPECT_EQ(order({R"({"v":10})", R"({"v":9.5})", R"({"v":100})"}, "asc"), (Ranks{1, 0, 2}));
    EXPECT_EQ(order({R"({"v":10})", R"({"v":9.5})", R"({"v":100})"}, ""), (Ranks{2, 0, 1}));
    // Text compares by byte, so both capitals come before "a".
    EXPECT_EQ(order({R"({"v":"B"})", R"({"v":"a"})", R"({"v":"A"})"}, "asc"), (Ranks{2, 0, 1}));
    EXPECT_EQ(order({R"({"v":"5"})", R"({"v":3})"}, "asc"), (Ranks{0, 1}));  // text against number: equal
    // Equal values keep their ranked order: the two entries with 1 stay as 0, then 1.
    EXPECT_EQ(order({R"({"v":1})", R"({"v":1})", R"({"v":0})"}, "asc"), (Ranks{2, 0, 1}));
    // An absent meta and one that is no object both count as a missing field, and these two keep
    // their order at the end.
    EXPECT_EQ(order({"", R"({"v":1})", R"("not an object")", R"({"v":2})"}, "desc"), (Ranks{3, 1, 0, 2}));
    EXPECT_EQ(order({R"({"v":null})", R"({})", R"({"v":1})"}, "asc"), (Ranks{1, 0, 2}));  // null is present
    // Mixed kinds do not order transitively; every entry stays, once.
    auto mixed = order({R"({"v":"b"})", R"({"v":2})", R"({"v":"a"})", R"({"v":1})", R"({"v":true})", R"({})"}, "asc");
    // Sorted before comparing because only the set of entries is promised here, not their order.
    std::sort(mixed.begin(), mixed.end());
    EXPECT_EQ(mixed, (Ranks{0, 1, 2, 3, 4, 5}));

    using archive_tool::compare_meta;
    const Json a = 1, b = 2.5, t = "x";
    // A null pointer stands for a missing field: equal to another missing one and less than any
    // value.
    EXPECT_EQ(compare_meta(nullptr, nullptr), std::weak_ordering::equivalent);
    EXPECT_EQ(compare_meta(nullptr, &a), std::weak_ordering::less);
    EXPECT_EQ(compare_meta(&a, nullptr), std::weak_ordering::greater);
    EXPECT_EQ(compare_meta(&a, &b), std::weak_ordering::less);
    EXPECT_EQ(compare_meta(&t, &a), std::weak_ordering::equivalent);

    // Through the tool: grouped entries have no meta and keep their rank.
    Fixture f;
    // Without a direction the sort is ascending: beta at 150 moves ahead of alpha at 300, although
    // alpha scores higher.
    auto by_price = f.tool("sort: {field: price}\n");
    const Json out = Json::parse(archive_tool::execute(by_price, {{"query", "alpha"}}).content);
    EXPECT_EQ(out["results"][0]["url"], "https://ex.test/docs/beta");
    auto grouped = f.tool("sort: {field: price}\n", "search_grouped");
    EXPECT_EQ(Json::parse(archive_tool::execute(grouped, {{"query", "alpha"}}).content)["results"][0]["url"],
              "https://ex.test/docs/alpha");
}

TEST(ArchiveTool, RebuiltArchivesAreOpenedAnew) {
    Fixture f;
    // Built once and used to the end: each new title must show up without parsing the tool file
    // again.
    auto tool = f.tool("", "lookup");
    // A failed call returns its error text, so it appears in the mismatch message.
    auto title = [&] {
        auto out = archive_tool::execute(tool, {{"url", "https://ex.test/other/gamma"}});
        return out.success ? Json::parse(out.content)["title"].get<std::string>() : out.content;
    };
    EXPECT_EQ(title(), "Gamma");

    // A rebuild that renames new files over the old ones.
    auto docs = corpus();
    docs[3].title = "Gamma, rebuilt";
    docs[3].text = "gamma gamma gamma and more words here";
    tk::CorpusOptions options;
    options.doc_count = 50;
    // Written to a sibling directory first, then moved over file by file with the tool still in
    // use.
    tk::write_archive(f.dir.path() / "next", docs, options);
    for (const char* name : {"meta.json", "terms.bin", "docs.bin"})
        fs::rename(f.dir.path() / "next" / name, f.archive / name);
    EXPECT_EQ(title(), "Gamma, rebuilt");

    // Rewrites in place while calls run: no crash, and the last state wins.
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    // Must exist before the threads start and outlive them, since they capture it, tool and stop
    // by reference.
    auto search_tool = f.tool("");
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            while (!stop) {
                (void)archive_tool::execute(search_tool, {{"query", "gamma alpha"}});
                (void)archive_tool::execute(tool, {{"url", "https://ex.test/docs/alpha"}});
            }
        });
    }
    // Only this thread touches docs and writes files. The text grows by seven characters a round,
    // from 6 in round 0 to 139 in round 19, so the data differs each time.
    for (int round = 0; round < 20; ++round) {
        docs[3].title = "Gamma " + std::to_string(round);
        docs[3].text = std::string(static_cast<std::size_t>(round) * 7, 'g') + " gamma";
        tk::write_archive(f.archive, docs, options);
    }
    stop = true;
    // Joining before the last check leaves no caller running. By then the writes are finished too,
    // so the title must be that of round 19.
    for (auto& t : callers) t.join();
    EXPECT_EQ(title(), "Gamma 19");
}

// Ranked search: scores in single precision, expansion, boost, snippets, grouping.
#include <gtest/gtest.h>

#include "corvane_tools/archive/archive_search.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::archive;
namespace tk = corvane::tools::testkit;
using tk::CorpusDoc;

namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// opening it returns null, so callers must check the pointer before searching.
std::shared_ptr<ArchiveReader> open_corpus(const corvane::testkit::TempDir& dir, const std::vector<CorpusDoc>& docs,
                                           const tk::CorpusOptions& options = {}, const std::string& name = "a") {
    tk::write_archive(dir.path() / name, docs, options);
    auto r = open_index(dir.path() / name);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
}

// An archive whose terms and postings are given as they are.
std::shared_ptr<ArchiveReader> open_raw(const corvane::testkit::TempDir& dir,
                                        const std::map<std::string, std::vector<tk::RawPosting>>& terms,
                                        std::uint32_t doc_count, const std::map<std::string, std::string>& abbrs,
                                        const std::string& name) {
    // doc_count is set by hand and may be far larger than the one record written below. That lets
    // a test choose the collection size and how many documents hold a term without creating them.
    tk::CorpusOptions options;
    options.doc_count = doc_count;
    options.avg_doc_len = 3;
    options.abbreviations = abbrs;
    const fs::path p = dir.path() / name;
    tk::write_file(p / "meta.json", tk::meta_json(options, doc_count, 3));
    tk::write_file(p / "terms.bin", tk::terms_bin(terms));
    // Just id 0 gets a record. Its title "zzz" matches none of the queries used with this helper,
    // so no title boost disturbs the scores.
    tk::write_file(p / "docs.bin",
                        tk::docs_bin({{0, tk::doc_json(tk::corpus_doc(0, "u/0", "zzz", "one two three"))}}));
    auto r = open_index(p);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
}

// The count is in copies of the piece, not bytes: a Cyrillic letter takes two bytes in UTF-8 but
// is one character for the snippet tests.
std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

// Scores are compared exactly, with no tolerance, so a change of precision or of the order of
// operations in the scoring can fail this test.
TEST(ArchiveSearch, ScoresInSinglePrecision) {
    corvane::testkit::TempDir dir;
    auto r = open_corpus(dir, {tk::corpus_doc(0, "u/a", "Cats", "cat cat dog"), tk::corpus_doc(1, "u/b", "Birds", "dog bird bird bird"),
                               tk::corpus_doc(2, "u/c", "Fish", "fish fish")});
    ASSERT_TRUE(r);
    auto cat = search(*r, "cat", 10);
    ASSERT_EQ(cat.size(), 1u);
    EXPECT_EQ(cat[0].url, "u/a");
    // The boost is a factor of 1.8: 2.0078073 * 1.8 gives about 3.614053.
    EXPECT_EQ(cat[0].score, 3.6140530109405518f);  // 2.0078073 boosted by the title "Cats"

    auto dog = search(*r, "Dog", 10);
    ASSERT_EQ(dog.size(), 2u);
    EXPECT_EQ(dog[0].doc_id, 0u);
    // Both documents contain "dog" once, but this one has three words and the other four, so the
    // shorter text ranks first. The capital in the query makes no difference.
    EXPECT_EQ(dog[0].score, 0.5945349335670471f);
    EXPECT_EQ(dog[1].score, 0.5169869065284729f);

    // bird + dog + the pair dog_bird (weight 1.3), then the boost of "Birds".
    auto pair = search(*r, "dog bird", 10);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].doc_id, 1u);
    EXPECT_EQ(pair[0].score, 7.682448863983154f);
    // Same score as for "dog" alone: this document has neither "bird" nor the pair, so the extra
    // query terms add nothing.
    EXPECT_EQ(pair[1].score, 0.5945349335670471f);

    EXPECT_TRUE(search(*r, "dog", 0).empty());
    // None of these words leaves a term to score, and the result is empty rather than an error.
    EXPECT_TRUE(search(*r, "и в the , a", 10).empty());
    EXPECT_TRUE(search(*r, "zebra", 10).empty());
}

TEST(ArchiveSearch, IdfCutWeightsAndZeroCounts) {
    corvane::testkit::TempDir dir;
    std::vector<tk::RawPosting> p73, p74;
    // The two lists differ by a single document, ids 0 to 72 against 0 to 73, to sit on either
    // side of the cut.
    for (std::uint32_t i = 0; i < 74; ++i) {
        if (i < 73) p73.push_back({i, 1});
        p74.push_back({i, 1});
    }
    auto r = open_raw(dir,
                      {{"aaa", p73}, {"bbb", p74}, {"a_b_c", {{0, 1}}}, {"uni", {{0, 1}}}, {"uni_bi", {{0, 1}}},
                       {"§unigr", {{0, 1}}}, {"zero", {{0, 0}}}},
                      100, {{"trio", "a_b_c"}}, "n100");
    ASSERT_TRUE(r);
    EXPECT_EQ(search(*r, "aaa", 100).size(), 73u);  // N = 100: df 73 counts
    EXPECT_TRUE(search(*r, "bbb", 100).empty());    // df 74 does not
    // Postings of ids without a record score as the empty record.
    auto missing = search(*r, "aaa", 100);
    // One of the 72 hits with no record behind it. It is kept in the results, with empty texts and
    // a chunk total of 1.
    EXPECT_EQ(missing[5].url, "");
    EXPECT_EQ(missing[5].snippet, "");
    EXPECT_EQ(missing[5].chunks, 1u);

    // With ten documents and one posting per term the scores share one base, about 2.609438, so
    // the remaining differences come from the term weights.
    auto r10 = open_raw(dir, {{"a_b_c", {{0, 1}}}, {"uni", {{0, 1}}}, {"uni_bi", {{0, 1}}}, {"§unigr", {{0, 1}}},
                              {"zero", {{0, 0}}}},
                        10, {{"trio", "a_b_c"}}, "n10");
    ASSERT_TRUE(r10);
    // "trio" is no term itself; the whole score comes from its expansion to a_b_c: 2.609438 * 1.6
    // is about 4.1751.
    EXPECT_EQ(search(*r10, "trio", 5).at(0).score, 4.175100803375244f);     // two "_": 1.6
    // "bi" alone has no postings. "uni" and the pair "uni_bi" add up to a weight of 2.3, and
    // 2.609438 * 2.3 is about 6.0017.
    EXPECT_EQ(search(*r10, "uni bi", 5).at(0).score, 6.001707077026367f);   // 1.0 + 1.3
    EXPECT_EQ(search(*r10, "unigram", 5).at(0).score, 2.609437942504883f);  // a window: 1.0
    auto zero = search(*r10, "zero", 5);
    // A posting with a count of zero still yields a hit, with score 0, rather than being dropped.
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].score, 0.0f);
}

// Calls the expansion directly, with no archive. The query terms stay in front and the added words
// follow; an expansion is split at any run of spaces or tabs.
TEST(ArchiveSearch, AbbreviationExpansion) {
    using Terms = std::vector<std::string>;
    // Exact: every word, repeats included; partial: the first matching key
    // in byte order, new words only.
    EXPECT_EQ(expand_terms({"ндс"}, {{"ндс", "налог  налог\tдобавленная"}}),
              (Terms{"ндс", "налог", "налог", "добавленная"}));
    // There is no exact key, and both keys are contained in the term. "нд" sorts before "ндф", so
    // its words are taken and "физлиц" is not; the repeated "налог" is added once.
    EXPECT_EQ(expand_terms({"ндфл"}, {{"нд", "налог налог доход"}, {"ндф", "физлиц"}}),
              (Terms{"ндфл", "налог", "доход"}));
    EXPECT_EQ(expand_terms({"§ндфл"}, {{"ндфл", "налог"}}), (Terms{"§ндфл", "налог"}));  // windows too
    EXPECT_EQ(expand_terms({"ab"}, {{"xabx", "wide"}}), (Terms{"ab", "wide"}));          // the key contains the term
    // An exact key adds its words even when the query already has them, so "налог" appears twice.
    EXPECT_EQ(expand_terms({"налог", "ндс"}, {{"ндс", "налог"}}), (Terms{"налог", "ндс", "налог"}));
}

TEST(ArchiveSearch, TitleBoost) {
    corvane::testkit::TempDir dir;
    // Documents 0 and 1 share one text, as do 2 and 3, so within each pair the title alone can
    // change the score.
    auto r = open_corpus(dir, {tk::corpus_doc(0, "u/0", "Налоговый кодекс", "налогам плательщиков"),
                               tk::corpus_doc(1, "u/1", "Прочее", "налогам плательщиков"),
                               tk::corpus_doc(2, "u/2", "Котлета", "кот пришёл"), tk::corpus_doc(3, "u/3", "Пёс", "кот пришёл")});
    ASSERT_TRUE(r);
    auto tax = search(*r, "налогам", 5);
    ASSERT_EQ(tax.size(), 2u);
    EXPECT_EQ(tax[0].doc_id, 0u);
    // "налогам" and "Налоговый" are different words that share a beginning, so the title match
    // needs neither the whole word nor the same case.
    EXPECT_EQ(tax[0].score, tax[1].score * 1.8f);
    auto cat = search(*r, "кот", 5);
    ASSERT_EQ(cat.size(), 2u);
    EXPECT_EQ(cat[0].doc_id, 2u);
    EXPECT_EQ(cat[0].score, cat[1].score * 1.8f);
}

TEST(ArchiveSearch, Snippets) {
    const std::vector<std::string> target{"target"};
    const std::string t300 = repeat("a", 300);
    // Exactly 300 characters still fit, so the text comes back whole and without an ellipsis.
    EXPECT_EQ(snippet(t300, target), t300);
    // 301 characters, the match at 250: the one window k = 0.
    const std::string t301 = repeat("б", 250) + "target" + repeat("в", 45);
    // The first 300 characters are 250 + 6 + 44, which leaves one letter out and adds the closing
    // ellipsis. Counting bytes would cut these two-byte letters much earlier.
    EXPECT_EQ(snippet(t301, target), repeat("б", 250) + "target" + repeat("в", 44) + "…");
    // 400 characters, the match at 350: no window holds it, the anchor does.
    const std::string t400 = repeat("x", 350) + "target" + repeat("y", 44);
    // The anchor starts 150 characters before the match, at 200. The text ends at 400, so the
    // remaining 200 characters are returned with an ellipsis in front only.
    EXPECT_EQ(snippet(t400, target), "…" + repeat("x", 150) + "target" + repeat("y", 44));
    // The window with the most tokens wins; a later one must have strictly more.
    const std::string many = repeat("q", 150) + "one" + repeat("q", 147) + repeat("z", 100) + "one two" + repeat("z", 400);
    const std::string s = snippet(many, {"one", "two"});
    EXPECT_EQ(s.rfind("…", 0), 0u);
    EXPECT_NE(s.find("one two"), std::string::npos);
    // No token anywhere: the start.
    EXPECT_EQ(snippet(t400, {"absent"}), repeat("x", 300) + "…");
}

TEST(ArchiveSearch, GroupsAskForThreeTimesTheirLimit) {
    corvane::testkit::TempDir dir;
    std::vector<CorpusDoc> docs;
    // Two matches in a two-word text score above one match in three words, so the chunks of this
    // page fill the top of the ranking before any other page.
    for (std::uint32_t i = 0; i < 120; ++i) docs.push_back(tk::corpus_doc(i, "u/big", "Big", "needle needle", i, 120));
    for (std::uint32_t i = 0; i < 5; ++i)
        docs.push_back(tk::corpus_doc(200 + i, "u/other" + std::to_string(i), "Other", "needle filler filler"));
    tk::CorpusOptions many;
    many.doc_count = 1000;  // "needle" is in every document given, which would drop it otherwise
    auto r = open_corpus(dir, docs, many);
    ASSERT_TRUE(r);
    auto ten = search_grouped(*r, "needle", 10);  // 30 hits, all of the big page
    ASSERT_EQ(ten.size(), 1u);
    // The limit applies to hits before grouping, so one page can use up all 30 and the caller gets
    // a single group instead of ten.
    EXPECT_EQ(ten[0].chunk_hits.size(), 30u);
    // Three times 40 would be 120, but the number of hits is capped at 100.
    auto forty = search_grouped(*r, "needle", 40);  // 100 hits
    ASSERT_EQ(forty.size(), 1u);
    EXPECT_EQ(forty[0].chunk_hits.size(), 100u);
    // The total comes from the record, not from the number of hits in the group.
    EXPECT_EQ(forty[0].chunks, 120u);

    // A second directory is needed because open_corpus uses the same default folder name again.
    corvane::testkit::TempDir dir2;
    auto two = open_corpus(dir2, {tk::corpus_doc(0, "u/p", "P", "word filler filler", 0, 2), tk::corpus_doc(1, "u/p", "P", "word word", 1, 2),
                                  tk::corpus_doc(2, "u/q", "Q", "word filler filler filler")}, many);
    auto groups = search_grouped(*two, "word", 5);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].url, "u/p");
    ASSERT_EQ(groups[0].chunk_hits.size(), 2u);
    // Hits inside a group are ordered by score, not by chunk number: "word word" in chunk 1 beats
    // chunk 0.
    EXPECT_EQ(groups[0].chunk_hits[0].chunk, 1u);
    // The group takes the score of its best hit, not a sum, so a page does not rise merely by
    // having many matching chunks.
    EXPECT_EQ(groups[0].score, groups[0].chunk_hits[0].score);
    EXPECT_EQ(groups[0].best_snippet, "word word");
}

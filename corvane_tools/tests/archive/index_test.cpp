// Opening archives and reading their records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/log/log.hpp"
#include "corvane_tools/archive/archive_index.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::archive;
namespace tk = corvane::tools::testkit;
using tk::CorpusDoc;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, with no newline translation, which matters
// because terms.bin is compared byte for byte. A file that cannot be opened gives an empty string
// rather than an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A complete meta.json that tests reuse or damage by text edits, so its exact spelling matters.
// Its doc_count of 2 is not checked against docs.bin: archives below open with this text and no
// records.
const char* kMeta = R"({"source":"s","version":1,"doc_count":2,"avg_doc_len":3,"chunk_size":1,"chunk_overlap":0,"created":"c"})";

// The title is derived from the id ("T7" for id 7) and the page is declared to have 3 chunks,
// however many the test really writes.
std::string record(std::uint32_t id, const std::string& url, std::uint32_t chunk, const std::string& text = "t") {
    return tk::doc_json(tk::corpus_doc(id, url, "T" + std::to_string(id), text, chunk, 3));
}

// An archive made of the three texts as given.
fs::path write_raw(const corvane::testkit::TempDir& dir, const std::string& meta, const std::string& terms,
                   const std::string& docs, const std::string& name = "a") {
    // The name becomes a subfolder, so one temporary directory can hold several archives without
    // one overwriting another.
    const fs::path p = dir.path() / name;
    tk::write_file(p / "meta.json", meta);
    tk::write_file(p / "terms.bin", terms);
    tk::write_file(p / "docs.bin", docs);
    return p;
}

// Builds the 16-byte start of terms.bin by hand, for layouts the normal builder would not write.
// The last argument is the position in the file where the postings block starts.
std::string header(std::uint32_t magic, std::uint32_t version, std::uint32_t count, std::uint32_t postings) {
    std::string out;
    // Each value goes out lowest byte first, whatever the byte order of the host: version 1
    // becomes 01 00 00 00.
    for (std::uint32_t v : {magic, version, count, postings})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Turns the result into plain text, so a file that opens against expectation shows up as "opened"
// in the failed comparison instead of needing a separate check.
std::string error_of(const fs::path& dir) {
    auto r = open_index(dir);
    return r ? std::string("opened") : r.error();
}

}  // namespace

TEST(ArchiveIndex, GoldenTermsFileLoads) {
    const fs::path golden = fs::path(CORVANE_TOOLS_TEST_DIR) / "archive/golden/terms.bin";
    // The test builder writes the same 58 bytes for the same terms.
    const std::string built = tk::terms_bin({{"cat", {{0, 2}, {1, 1}}}, {"dog", {{1, 3}}}});
    EXPECT_EQ(built, read_all(golden));
    // 16 bytes of header, two entries of 12 (one length byte, three letters, eight bytes for
    // offset and count) and three postings of 6 make 58.
    ASSERT_EQ(built.size(), 58u);

    corvane::testkit::TempDir dir;
    // The stored golden bytes are opened here, not the freshly built ones, so the reader is tested
    // against the fixed file.
    const auto p = write_raw(dir, kMeta, read_all(golden),
                             tk::docs_bin({{0, record(0, "u/a", 0)}, {1, record(1, "u/b", 0)}}));
    auto reader = open_index(p);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ((*reader)->term_count(), 2u);
    EXPECT_EQ((*reader)->term(0), "cat");
    // Offsets count from the start of the postings block, not of the file. The two postings of
    // "cat" take 6 bytes each, so "dog" starts at 12.
    EXPECT_EQ((*reader)->term_entry(1).offset, 12u);
    auto cat = (*reader)->postings("cat");
    ASSERT_TRUE(cat);
    ASSERT_EQ(cat->size(), 2u);
    EXPECT_EQ((*cat)[0].doc_id, 0u);
    EXPECT_EQ((*cat)[0].tf, 2u);
    EXPECT_EQ((*cat)[1].tf, 1u);
    auto dog = (*reader)->postings("dog");
    ASSERT_TRUE(dog);
    EXPECT_EQ((*dog)[0].doc_id, 1u);
    EXPECT_EQ((*dog)[0].tf, 3u);
    // Lookup needs the whole term: neither a prefix of "cat" nor a longer word starting with it
    // may match.
    EXPECT_FALSE((*reader)->postings("ca"));
    EXPECT_FALSE((*reader)->postings("cats"));
    EXPECT_EQ((*reader)->url_index.size(), 2u);

    // Version 2 reads the same; 0 and 3 do not.
    std::string v2 = read_all(golden);
    // Byte 4 is the low byte of the version, right after the four magic bytes.
    v2[4] = 2;
    const auto p2 = write_raw(dir, kMeta, v2, tk::docs_bin({}), "v2");
    EXPECT_EQ(error_of(p2), "opened");
}

// Each table case damages one of the three files and keeps the other two valid, so the reported
// text can come from that damage alone. The second half removes whole files instead.
TEST(ArchiveIndex, BrokenFilesGiveTheirTexts) {
    corvane::testkit::TempDir dir;
    const std::string good_terms = tk::terms_bin({{"cat", {{0, 1}}}});
    const std::string good_docs = tk::docs_bin({{0, record(0, "u", 0)}});
    std::string zip = good_terms;
    // The first four bytes are read as a little-endian number, so 50 4B 03 04 is reported as
    // 0x04034B50.
    zip.replace(0, 4, "PK\x03\x04");
    std::string v0 = good_terms, v3 = good_terms;
    v0[4] = 0;
    v3[4] = 3;
    // Five terms announced, three present.
    std::string three = tk::terms_bin({{"a1", {}}, {"b2", {}}, {"c3", {}}});
    // Byte 8 is the low byte of the term count. The three entries take 11 bytes each and there are
    // no postings, so the file ends at byte 49 and reading the length of a fourth term fails.
    three[8] = 5;
    std::string docs_short = tk::docs_bin({{0, record(0, "u", 0)}, {1, record(1, "u", 1)}});
    // The case below also cuts the text to 33 bytes: 4 for the count, 24 for two 12-byte entries
    // and 5 more, too few for the third entry.
    docs_short[0] = 3;  // three directory entries announced, two present, then the records
    const std::string long_record = [] {
        std::string d = tk::docs_bin({{0, "{}"}});
        // Byte 16 follows the 4-byte count and the single 12-byte directory entry, so it belongs
        // to the length stored before the record.
        d[16] = '\x7f';  // a record length far beyond the file
        return d;
    }();
    std::string bad_utf8 = tk::terms_bin({{"ab", {}}});
    // Byte 16 holds the term's length and byte 17 its first letter. The value FF cannot occur in
    // valid UTF-8.
    bad_utf8[17] = '\xff';
    // An empty error means that just the "meta.json parse: " prefix is compared, because the rest
    // of that message is not fixed by this test.
    struct Case {
        const char* name;
        std::string meta, terms, docs;
        std::string error;
    } cases[] = {
        {"zip magic", kMeta, zip, good_docs, "bad magic: 0x04034B50"},
        {"ten bytes", kMeta, good_terms.substr(0, 10), good_docs, "read terms header: unexpected end of file"},
        {"term count too large", kMeta, three, good_docs, "term len: unexpected end of file"},
        {"version 0", kMeta, v0, good_docs, "unsupported version: 0"},
        {"version 3", kMeta, v3, good_docs, "unsupported version: 3"},
        {"term not utf-8", kMeta, bad_utf8, good_docs, "utf8: invalid utf-8 sequence in term 0"},
        {"meta without created",
         R"({"source":"s","version":1,"doc_count":2,"avg_doc_len":3,"chunk_size":1,"chunk_overlap":0})", good_terms,
         good_docs, "meta.json parse: missing field `created`"},
        {"meta key twice", std::string(kMeta).insert(1, R"("source":"x",)"), good_terms, good_docs,
         "meta.json parse: duplicate field `source`"},
        {"meta version 3.0",
         R"({"source":"s","version":3.0,"doc_count":2,"avg_doc_len":3,"chunk_size":1,"chunk_overlap":0,"created":"c"})",
         good_terms, good_docs, "meta.json parse: invalid value for `version`: expected an integer from 0 to 4294967295"},
        {"meta negative count",
         R"({"source":"s","version":3,"doc_count":-2,"avg_doc_len":3,"chunk_size":1,"chunk_overlap":0,"created":"c"})",
         good_terms, good_docs, "meta.json parse: invalid value for `doc_count`: expected an integer from 0 to 4294967295"},
        {"meta text after the object", std::string(kMeta) + " x", good_terms, good_docs, ""},
        {"docs without count", kMeta, good_terms, "\x01\x00", "docs header: unexpected end of file"},
        {"directory short", kMeta, good_terms, docs_short.substr(0, 4 + 24 + 5), "offset entry: unexpected end of file"},
        {"record past the end", kMeta, good_terms, long_record, "read json: unexpected end of file"},
    };
    for (const auto& c : cases) {
        // The case name doubles as the folder name, so names in the table must stay unique and
        // usable as a path.
        const auto p = write_raw(dir, c.meta, c.terms, c.docs, c.name);
        const std::string error = error_of(p);
        if (c.error.empty()) {
            // Searching backwards from position 0 can match at the very start or nowhere, which
            // makes this a "starts with" check.
            EXPECT_EQ(error.rfind("meta.json parse: ", 0), 0u) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }

    // Files that are missing.
    const auto none = dir.path() / "none";
    // The folder itself exists, so the error is about the file inside it. Adding one file at a
    // time then moves the error on and shows the order of opening: meta.json, terms.bin, docs.bin.
    fs::create_directories(none);
    EXPECT_EQ(error_of(none).rfind("meta.json: No such file or directory", 0), 0u) << error_of(none);
    tk::write_file(none / "meta.json", kMeta);
    EXPECT_EQ(error_of(none), "open " + (none / "terms.bin").string() + ": No such file or directory");
    tk::write_file(none / "terms.bin", good_terms);
    EXPECT_EQ(error_of(none), "open " + (none / "docs.bin").string() + ": No such file or directory");
}

TEST(ArchiveIndex, RecordsAndTheirDirectory) {
    corvane::testkit::TempDir dir;
    CorpusDoc untitled;  // JSON with a url but no title
    const std::string no_title = R"({"id":4,"url":"u/page","chunk":1,"chunks":3,"text":"x","token_count":1})";
    // The records are out of id order on purpose, id 5 appears twice, and doc_count says 9
    // although the directory has seven entries. The unknown key "extra" must not stop the opening.
    const auto p = write_raw(
        dir, R"({"source":"src","version":7,"doc_count":9,"avg_doc_len":312.7,"chunk_size":1,"chunk_overlap":0,"created":"c","extra":1})",
        tk::terms_bin({}),
        tk::docs_bin({{7, record(7, "u/page", 2, "second")},
                           {0, record(0, "u/page", 0, "first")},
                           {4, no_title},
                           {5, record(5, "u/old", 0)},
                           {5, R"({"id":5,"url":"u/new","title":"n","chunk":0,"chunks":1,"text":"later","token_count":1,"lang":"ru","meta":null})"},
                           {6, "not json at all"},
                           {3, record(3, "u/page", 0, "another first")}}));
    // The capture has to exist before open_index, because the summary line is logged while
    // opening.
    corvane::log::ScopedCapture capture;
    auto opened = open_index(p);
    ASSERT_TRUE(opened) << opened.error();
    const ArchiveReader& r = **opened;
    EXPECT_FLOAT_EQ(r.avg_doc_len, 312.7f);
    // The count comes from meta.json, not from the number of directory entries.
    EXPECT_EQ(r.doc_count, 9u);
    EXPECT_TRUE(r.abbreviations.empty());
    // Without this flag the loop would pass silently if the line were never logged.
    bool logged = false;
    for (const auto& rec : capture->records()) {
        if (rec.target == "corvane_tools::archive") {
            // The average 312.7 is printed rounded to 313. The two urls are u/page and u/new.
            EXPECT_EQ(rec.message, "ArchiveReader(src): 9 docs, 0 terms, dict ~0.0 MB, avg_doc_len=313, abbrs=0, urls=2");
            logged = true;
        }
    }
    EXPECT_TRUE(logged);

    // The url index: ids in ascending order, the JSON that is no record included.
    EXPECT_EQ(r.url_index.at("u/page"), (std::vector<std::uint32_t>{0, 3, 4, 7}));
    EXPECT_FALSE(r.url_index.contains("u/old"));  // id 5 reads its later entry
    EXPECT_EQ(read_doc(r, 5)->text, "later");
    EXPECT_FALSE(read_doc(r, 5)->meta.has_value());
    EXPECT_EQ(read_doc(r, 1).error(), "doc 1 not found");
    // Id 8 lies below doc_count but has no directory entry, so the directory decides what exists.
    EXPECT_EQ(read_doc(r, 8).error(), "doc 8 not found");
    EXPECT_EQ(read_doc(r, 4).error(), "json: missing field `title`");
    EXPECT_EQ(read_doc(r, 6).error().rfind("json: parse error", 0), 0u) << read_doc(r, 6).error();

    // Pages.
    auto texts = [](const std::vector<ArchiveDoc>& docs) {
        std::vector<std::string> out;
        for (const auto& d : docs) out.push_back(d.text);
        return out;
    };
    // Order is by chunk and then by id: ids 0 and 3 are both chunk 0, id 7 is chunk 2. Id 4 is in
    // the url index but cannot be read without a title, so it is left out.
    EXPECT_EQ(texts(chunks_by_url(r, "u/page")), (std::vector<std::string>{"first", "another first", "second"}));
    EXPECT_EQ(texts(chunks_by_url(r, "u/page", 2)), (std::vector<std::string>{"second"}));
    // The upper bound is exclusive, so a range from 2 to 2 holds nothing.
    EXPECT_TRUE(chunks_by_url(r, "u/page", 2, 2).empty());
    EXPECT_TRUE(chunks_by_url(r, "u/Page").empty());
    EXPECT_TRUE(chunks_by_url(r, "u/page/").empty());
    ASSERT_TRUE(find_by_url(r, "u/page"));
    EXPECT_EQ(find_by_url(r, "u/page")->text, "first");  // the lower of two chunk-0 ids
    EXPECT_FALSE(find_by_url(r, "u/absent"));

    // A page whose chunk 0 is missing is not found, though its other chunks exist.
    const auto q = write_raw(dir, kMeta, tk::terms_bin({}), tk::docs_bin({{1, record(1, "u/x", 1)}}), "b");
    // The reader lives in a temporary that lasts until the end of the full expression, long enough
    // for the call. Do not split this into a stored reference.
    EXPECT_FALSE(find_by_url(**open_index(q), "u/x"));
    EXPECT_EQ(chunks_by_url(**open_index(q), "u/x").size(), 1u);
}

TEST(ArchiveIndex, EmptyDirectoryAndSmallAverage) {
    corvane::testkit::TempDir dir;
    for (const char* avg : {"0.25", "0"}) {
        std::string meta = kMeta;
        // 15 is the length of the replaced text, the quoted key with its colon and the digit 3.
        meta.replace(meta.find("\"avg_doc_len\":3"), 15, std::string("\"avg_doc_len\":") + avg);
        const auto p = write_raw(dir, meta, tk::terms_bin({}), tk::docs_bin({}), avg);
        auto r = open_index(p);
        ASSERT_TRUE(r) << r.error();
        // Averages below one are raised to one, so both 0.25 and 0 read as 1.0.
        EXPECT_EQ((*r)->avg_doc_len, 1.0f);
        EXPECT_EQ(read_doc(**r, 0).error(), "doc 0 not found");
        EXPECT_TRUE((*r)->url_index.empty());
    }
}

TEST(ArchiveIndex, PostingsBeyondTheBlockAreAbsent) {
    corvane::testkit::TempDir dir;
    // A postings block that starts at the end of the file.
    std::string terms = tk::terms_bin({{"", {}}, {"ab", {{0, 1}}}});
    // Drops the 16-byte header and the single 6-byte posting of "ab", leaving the two term entries
    // (9 and 11 bytes).
    const std::string entries = terms.substr(16, terms.size() - 16 - 6);
    std::string at_end = header(0x56435241, 1, 2, static_cast<std::uint32_t>(16 + entries.size())) + entries;
    const auto p = write_raw(dir, kMeta, at_end, tk::docs_bin({}));
    auto r = open_index(p);
    ASSERT_TRUE(r) << r.error();
    // The entry for "ab" still announces one posting, but its bytes would begin where the file
    // ends. Opening succeeds and the lookup reports absence.
    EXPECT_FALSE((*r)->postings("ab"));
    auto empty_term = (*r)->postings("");  // the empty term is a valid entry with no postings
    ASSERT_TRUE(empty_term);
    EXPECT_TRUE(empty_term->empty());

    // A terms.bin cut short after opening loses the postings it no longer holds.
    const auto q = write_raw(dir, kMeta, tk::terms_bin({{"ab", {{0, 1}}}, {"cd", {{0, 2}}}}), tk::docs_bin({}), "cut");
    auto cut = open_index(q);
    ASSERT_TRUE(cut);
    // Proves that "cd" was readable first, so its later absence is due to the cut.
    ASSERT_TRUE((*cut)->postings("cd"));
    // Three bytes are half of the last posting, which belongs to "cd"; the posting of "ab" before
    // it stays whole. Lookups must therefore see the file as it is now, not a copy made on
    // opening.
    fs::resize_file(q / "terms.bin", fs::file_size(q / "terms.bin") - 3);
    EXPECT_TRUE((*cut)->postings("ab"));
    EXPECT_FALSE((*cut)->postings("cd"));
}

// The PDF tool against PDFs served by the scripted site.
#include <gtest/gtest.h>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/pdf/pdf_text.hpp"
#include "corvane_tools/pdf/pdf_tool.hpp"
#include "pdf/pdf_fixture.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pdf_tool;
using corvane::tools::testkit::shared_stream_pdf;
using corvane::tools::testkit::text_pdf;

namespace {

// The header is shared by the sites' PDF answers; FailureTexts serves HTML under another type to
// show what the tool makes of it.
const std::vector<std::pair<std::string, std::string>> kPdfType = {{"Content-Type", "application/pdf"}};

// GoogleTest builds this fixture anew for every test, so the site starts with no pages and its
// request list counts one test's downloads.
struct PdfToolTest : ::testing::Test {
    corvane::testkit::FixtureSite site;

    // A tool reading `url` (default: the site's /doc.pdf) with the given extra YAML.
    PdfTool tool(const std::string& extra = "pdf: {chars_per_page: 10}\n", const std::string& url = {}) {
        // `extra` follows the fetch section and is passed as whole top-level sections. Tests that
        // need more keys inside fetch, such as cache_ttl_secs or query, therefore write out their
        // own config text.
        const std::string text = "kind: pdf_tool\nname: reader\ndescription: Reads a PDF\nparameters: {type: object}\n"
                                 "fetch:\n  url: \"" + (url.empty() ? site.url("/doc.pdf") : url) + "\"\n" + extra;
        auto loaded = parse_config(text);
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        // Loading has two layers: a result that may be an error, and inside it an optional that is
        // empty when the text names another kind. Both are checked before the double dereference
        // below.
        EXPECT_TRUE(loaded.ok() && loaded->has_value());
        return PdfTool(std::move(**loaded));
    }
    // Sets a PDF with one entry of `pages` per page, and replaces whatever the site held at that
    // path.
    void serve(const std::vector<std::vector<std::string>>& pages, const std::string& path = "/doc.pdf") {
        site.set(path, {200, kPdfType, text_pdf(pages)});
    }
    // Takes the tool by reference, so several calls on one tool share the documents it keeps. The
    // helper runs the task that execute returns through to its result.
    static ToolResult call(PdfTool& tool, Json args = Json::object()) {
        return corvane::testkit::run(tool.execute(std::move(args)));
    }
    // Takes the tool by value, so a tool made in the call expression can be passed directly; it
    // lives until the result is ready, and nothing it kept reaches a later call.
    static ToolResult call_once(PdfTool tool, Json args = Json::object()) { return call(tool, std::move(args)); }
};

}  // namespace

// Lines are trimmed at both ends and blank ones dropped, which also removes the final line feed.
// Blank includes the no-break space and the em space, written here as UTF-8 bytes, and a carriage
// return before the line feed goes as well.
TEST(PdfText, NormalisedLines) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t \n\n  \r\n", ""},
        {"  indented\r\nnext  \n\n\t\tlast", "indented\nnext\nlast"},
        {"one\n \xC2\xA0\xE2\x80\x83 \ntwo\n", "one\ntwo"},
        {"no break", "no break"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_text(c.in), c.out) << c.in;
}

// Pages are counted in characters and rounded up, with a minimum of one: 0 and 5 characters at 5 a
// page give one page, 6 give two.
TEST(PdfText, PagesOfCharacters) {
    EXPECT_EQ(page_count(0, 5), 1u);
    EXPECT_EQ(page_count(5, 5), 1u);
    EXPECT_EQ(page_count(6, 5), 2u);
    const std::string text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x";  // five é, then x
    // The first page is five characters but ten bytes; a count by bytes would cut the third é in
    // half.
    EXPECT_EQ(page_text(text, 1, 5), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(page_text(text, 2, 5), "x");
    EXPECT_EQ(page_text(text, 3, 5), "");
    // The start of such a page, (page - 1) * 5, does not fit in 64 bits. The result must still be
    // empty and not text from a wrapped offset.
    EXPECT_EQ(page_text(text, UINT64_MAX, 5), "");
}

// Real PDFs are built in memory and read back, which pins how pages are joined: one line feed
// between texts and none at the end.
TEST(PdfText, DocumentsPopplerReads) {
    auto two = extract_text(text_pdf({{"First page"}, {"Second (page)"}}));
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->text, "First page\nSecond (page)");
    EXPECT_EQ(two->cut, TextCut::none);
    EXPECT_EQ(two->pages_read, 2u);
    EXPECT_EQ(two->document_pages, 2u);
    auto empty = extract_text(text_pdf({{}}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->text, "");
    // Pages without text add no empty line between the others.
    auto gaps = extract_text(text_pdf({{" one "}, {"  "}, {}, {"\ttwo"}}));
    ASSERT_TRUE(gaps.ok());
    // Of the four pages two have no text, yet one line feed separates the others, and each line is
    // trimmed as in normalise_text.
    EXPECT_EQ(gaps->text, "one\ntwo");
    auto junk = extract_text("<html>not a pdf</html>");
    ASSERT_FALSE(junk.ok());
    // Bytes that are no PDF give an error value with a kind and a message, not an empty text that
    // would look like a blank document.
    EXPECT_EQ(junk.error().kind, PdfFailure::Kind::extraction);
    EXPECT_FALSE(junk.error().message.empty());
}

// A document whose 2000 pages draw one stream of 20 lines of 50 letters
// (1019 letters a page): each limit stops the
// reading at its page, the text never longer than the letters allowed.
TEST(PdfText, ExtractionStopsAtEachLimit) {
    const std::string line(50, 'x');
    // The pages share one content stream, so the file stays small while its full text would be
    // about two million bytes.
    const std::string hostile = shared_stream_pdf(2000, line, 20);
    // Twenty lines of 50 letters with 19 line feeds between them make 1019. Pages are joined by
    // one more line feed, so n whole pages take n * 1019 + n - 1 bytes.
    constexpr std::uint64_t kPage = 20 * 50 + 19;
    // For 10000 letters, nine pages take 9 * 1019 + 8 = 9179, so the limit falls in page 10. In
    // the second case the limit of 3059 is exactly three pages; page 4 still counts as read, as it
    // is the one that shows there is more text. Five whole pages take 5 * 1019 + 4 = 5099. The
    // limits are listed as pages, letters, deadline.
    struct Case {
        const char* name;
        ExtractLimits limits;
        TextCut cut;
        std::uint64_t pages_read, text_bytes;
    } cases[] = {
        {"letters", {UINT64_MAX, 10000, platform::MonoInstant::max()}, TextCut::letters, 10, 10000},
        {"letters at a page's end", {UINT64_MAX, 3 * kPage + 2, platform::MonoInstant::max()}, TextCut::letters, 4,
         3 * kPage + 2},
        {"pages", {5, UINT64_MAX, platform::MonoInstant::max()}, TextCut::pages, 5, 5 * kPage + 4},
        // Past its deadline the extraction ends after the page under way.
        {"time", {UINT64_MAX, UINT64_MAX, platform::mono_now()}, TextCut::time, 1, kPage},
    };
    for (const auto& c : cases) {
        auto read = extract_text(hostile, c.limits);
        // A cut text is a success: the reason is carried in `cut`, not as an error.
        ASSERT_TRUE(read.ok()) << c.name;
        EXPECT_EQ(read->cut, c.cut) << c.name;
        EXPECT_EQ(read->pages_read, c.pages_read) << c.name;
        // The document's own page count is reported in full even when reading stopped early, which
        // lets the tool's note name both figures.
        EXPECT_EQ(read->document_pages, 2000u) << c.name;
        EXPECT_EQ(read->text.size(), c.text_bytes) << c.name;
        EXPECT_EQ(read->text.substr(0, 51), line + "\n") << c.name;
    }

    // Limits the document stays within cut nothing.
    const std::string small = shared_stream_pdf(3, line, 20);
    // Both limits equal what the document holds, 3 pages and 3059 bytes. Reaching a limit is not a
    // cut; there must be something left beyond it.
    auto whole = extract_text(small, {3, 3 * kPage + 2, platform::MonoInstant::max()});
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->cut, TextCut::none);
    EXPECT_EQ(whole->pages_read, 3u);
    EXPECT_EQ(whole->text.size(), 3 * kPage + 2);

    // A cut never splits a character: é is two bytes.
    auto accented = extract_text(text_pdf({{"\xE9\xE9\xE9"}}), {UINT64_MAX, 5, platform::MonoInstant::max()});
    ASSERT_TRUE(accented.ok());
    EXPECT_EQ(accented->cut, TextCut::letters);
    // The limit counts bytes: the three é take six, and five would end inside the last one, so the
    // text stops at four.
    EXPECT_EQ(accented->text, "\xC3\xA9\xC3\xA9");
}

// The hostile document at the tool: every answer, from the cache too, says
// where the text was cut and why; the whole document is not read.
TEST_F(PdfToolTest, ADocumentPastItsLimitsIsCutAndSaysSo) {
    site.set("/shared.pdf", {200, kPdfType, shared_stream_pdf(2000, std::string(50, 'x'), 20)});
    const std::string url = site.url("/shared.pdf");
    // The note begins with a line feed and is appended to the finished answer, so it follows both
    // page texts and error texts.
    const std::string letters_note =
        "\n(text cut at 10000 letters (pdf.max_text_bytes) in page 10 of the document's 2000 pages; the rest was not "
        "read)";
    // Written out here because cache_ttl_secs belongs inside the fetch section, which the
    // fixture's helper does not open to its callers.
    auto loaded = parse_config("kind: pdf_tool\nname: r\ndescription: d\nparameters: {}\nfetch:\n  url: \"" + url +
                               "\"\n  cache_ttl_secs: 600\npdf: {chars_per_page: 3000, max_text_bytes: 10000}\n");
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    PdfTool reader(std::move(**loaded));
    ToolResult first = call(reader);
    EXPECT_TRUE(first.success);
    // The 10000 letters kept make four pages of 3000, the last one short. The total counts what
    // was read, not the document's 2000 pages.
    EXPECT_TRUE(first.content.starts_with("=== Page 1/4 ===\n\nxxxx")) << first.content.substr(0, 40);
    EXPECT_TRUE(first.content.ends_with("Use page=2 for next page." + letters_note)) << first.content;
    EXPECT_TRUE(call(reader, {{"page", 4}}).content.ends_with(letters_note));
    // Page 5 may exist in the document but not in the text that was kept, so the refusal carries
    // the note too.
    ToolResult past = call(reader, {{"page", 5}});
    EXPECT_FALSE(past.success);
    EXPECT_EQ(past.content, "Page 5 out of range. Document has 4 page(s)." + letters_note);
    // The three calls, the refused one included, came from one download, so the cut is remembered
    // along with the text.
    EXPECT_EQ(site.requests().size(), 1u);

    // A cut by pages has its own wording: it falls after a whole page, where a cut by letters
    // falls within one.
    PdfTool pages = tool("pdf: {max_pages: 3}\n", url);
    EXPECT_TRUE(call(pages).content.ends_with(
        "\n(text cut after page 3 of the document's 2000 pages (pdf.max_pages); the rest was not read)"));
    PdfTool record = tool("pdf: {max_text_bytes: 10000}\noutput: {t: '{{ extracted.total_chars }}'}\n", url);
    // With an output template the note still follows the rendered record, so a cut answer as a
    // whole is not a JSON document.
    EXPECT_EQ(call(record).content, R"({"t":"10000"})" + letters_note);
}

// Page 2 starts with the eleventh character, the line feed between the two PDF pages. That is why
// its expected text has three line feeds after the heading: two from the layout and one from the
// document.
TEST_F(PdfToolTest, PageArgumentsAndTheFixedLayout) {
    serve({{"abcdefghij"}, {"klm"}});  // 10 + 1 line feed + 3 = 14 characters: two pages of 10
    PdfTool reader = tool();
    const std::string first = "=== Page 1/2 ===\n\nabcdefghij\n\n---\nUse page=2 for next page.";
    // A page that is missing, zero, negative, fractional, a string or null is read as page 1 and
    // not refused. Even "2" as text gives the first page.
    for (const Json& args : {Json::object(), Json{{"page", 0}}, Json{{"page", -3}}, Json{{"page", 1.5}},
                             Json{{"page", "2"}}, Json{{"page", nullptr}}, Json{{"page", 1}}}) {
        ToolResult result = call(reader, args);
        EXPECT_TRUE(result.success) << args.dump();
        EXPECT_EQ(result.content, first) << args.dump();
        // The answer is text alone: reading a document reports no cost and attaches neither data
        // nor a visual.
        EXPECT_EQ(result.cost, ToolCost{});
        EXPECT_FALSE(result.data);
        EXPECT_FALSE(result.visual);
    }
    // The last page names a next page all the same; the one after it is out of range.
    EXPECT_EQ(call(reader, {{"page", 2}}).content, "=== Page 2/2 ===\n\n\nklm\n\n---\nUse page=3 for next page.");
    ToolResult past = call(reader, {{"page", 3}});
    // A whole number past the end is the one page argument here that fails, and the message states
    // how many pages there are.
    EXPECT_FALSE(past.success);
    EXPECT_EQ(past.content, "Page 3 out of range. Document has 2 page(s).");
}

// Both documents are paged at 5 characters. Five é fill one page although they take ten bytes, and
// one letter more opens a second page.
TEST_F(PdfToolTest, PageBoundariesCountCharacters) {
    // Latin-1 é in the PDF arrives as a two-byte character.
    serve({{"\xE9\xE9\xE9\xE9\xE9"}}, "/five.pdf");
    serve({{"\xE9\xE9\xE9\xE9\xE9x"}}, "/six.pdf");
    PdfTool five = tool("pdf: {chars_per_page: 5}\n", site.url("/five.pdf"));
    EXPECT_EQ(call(five).content, "=== Page 1/1 ===\n\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n\n---\nUse page=2 for next page.");
    PdfTool six = tool("pdf: {chars_per_page: 5}\n", site.url("/six.pdf"));
    EXPECT_EQ(call(six, {{"page", 2}}).content, "=== Page 2/2 ===\n\nx\n\n---\nUse page=3 for next page.");
}

// Both pages hold blanks alone, which normalise to an empty text. That still makes one page, so
// the call succeeds with an empty body and is not out of range.
TEST_F(PdfToolTest, AnEmptyDocumentHasOnePage) {
    serve({{"   ", "\t"}});
    PdfTool reader = tool();
    EXPECT_EQ(call(reader).content, "=== Page 1/1 ===\n\n\n\n---\nUse page=2 for next page.");
}

// With an output template the fixed layout gives way to the rendered record. The two differ at the
// end: the record's next_page is 0 on the last page, where the layout goes on to name a next one.
TEST_F(PdfToolTest, OutputTemplateSeesThePageRecord) {
    serve({{"abcdefghij"}, {"klm"}});
    PdfTool record = tool("pdf: {chars_per_page: 10}\noutput: {p: '{{ extracted.page }}', n: '{{ extracted.next_page }}',"
                          " t: '{{ extracted.total_pages }}/{{ extracted.total_chars }}/{{ extracted.chars_per_page }}',"
                          " q: '{{ input.q }}'}\n");
    // The total 14 is 10 letters, one line feed and 3 letters. Values stay strings in the output,
    // such as "2" for next_page; numbers in the template are not retyped.
    EXPECT_EQ(call(record, {{"q", "x"}}).content, R"({"n":"2","p":"1","q":"x","t":"2/14/10"})");
    // The call gives no q, and the missing input renders as empty text instead of failing.
    EXPECT_EQ(call(record, {{"page", 2}}).content, R"({"n":"0","p":"2","q":"","t":"2/14/10"})");

    // A text template keeps its JSON quotes.
    PdfTool text = tool("pdf: {chars_per_page: 10}\noutput: 'Text: {{ extracted.text }}'\n");
    EXPECT_EQ(call(text).content, "\"Text: abcdefghij\"");

    PdfTool broken = tool("output: '{{ extracted.text | no_such_filter }}'\n");
    // The unknown filter does not stop the config from loading; the error comes out when the tool
    // is called.
    ToolResult failed = call(broken);
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.content.starts_with("Error rendering output: ")) << failed.content;
}

// Two tools read the same URL, one with a lifetime for its documents and one without, and the
// site's request count tells them apart.
TEST_F(PdfToolTest, OneDownloadPerLifetime) {
    serve({{"abcdefghij"}, {"klm"}});
    // With no cache_ttl_secs nothing is kept, so each call downloads the document again.
    PdfTool kept = tool("pdf: {chars_per_page: 10}\n", site.url("/doc.pdf"));
    // cache_ttl_secs lives in the fetch section.
    PdfTool keeping = [&] {
        auto loaded = parse_config("kind: pdf_tool\nname: r\ndescription: d\nparameters: {}\nfetch:\n  url: \"" +
                                   site.url("/doc.pdf") + "\"\n  cache_ttl_secs: 600\npdf: {chars_per_page: 10}\n");
        return PdfTool(std::move(**loaded));
    }();
    EXPECT_TRUE(call(keeping, {{"page", 1}}).success);
    EXPECT_TRUE(call(keeping, {{"page", 2}}).success);
    EXPECT_FALSE(call(keeping, {{"page", 9}}).success);
    // Three calls cost one request: turning pages, or asking for one past the end, works on the
    // text already kept.
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_TRUE(call(kept, {{"page", 1}}).success);
    EXPECT_TRUE(call(kept, {{"page", 2}}).success);
    // One earlier request and one for each of the two calls just made.
    EXPECT_EQ(site.requests().size(), 3u);
}

// The query carries n, so each value makes a different URL and a cache entry of its own, though
// the site answers with the same PDF.
TEST_F(PdfToolTest, TheCacheKeepsAtMost256Documents) {
    serve({{"doc"}});
    auto loaded = parse_config("kind: pdf_tool\nname: r\ndescription: d\nparameters: {}\nfetch:\n  url: \"" +
                               site.url("/doc.pdf") + "\"\n  query: {n: '{{ input.n }}'}\n  cache_ttl_secs: 600\n");
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    PdfTool reader(std::move(**loaded));
    // The values 0 to 256 are 257 documents, one more than the cache keeps, so the last call
    // pushes one out.
    for (int n = 0; n <= 256; ++n) ASSERT_TRUE(call(reader, {{"n", n}}).success) << n;
    EXPECT_EQ(site.requests().size(), 257u);
    // Asked before n = 0 on purpose: that call downloads again and would itself change what is
    // kept.
    EXPECT_TRUE(call(reader, {{"n", 256}}).success);  // still kept
    EXPECT_EQ(site.requests().size(), 257u);
    EXPECT_TRUE(call(reader, {{"n", 0}}).success);  // the least recently used went first
    // Each value was used once, so 0 was the oldest; its return costs one request more.
    EXPECT_EQ(site.requests().size(), 258u);
}

// Each stage has its own message: building the URL, reaching the host, the status, and reading the
// PDF. The checks use a new tool each time, so no kept document can hide a failure.
TEST_F(PdfToolTest, FailureTexts) {
    site.set("/forbidden.pdf", {403, {}, "no"});
    site.set("/page.pdf", {200, {{"Content-Type", "text/html"}}, "<html><body>a page</body></html>"});
    const std::string locked = tools::testkit::encrypted_pdf(text_pdf({{"secret text"}}), "user-secret");
    // The helper returns an empty string when qpdf is absent or fails; stopping here names that
    // cause before the empty body could fail a later check.
    ASSERT_FALSE(locked.empty()) << "qpdf did not encrypt the fixture";
    site.set("/locked.pdf", {200, kPdfType, locked});
    serve({{"after"}});

    EXPECT_EQ(call_once(tool("", site.url("/forbidden.pdf"))).content, "HTTP 403 Forbidden");
    // The site was given no such path and answers 404 by itself.
    EXPECT_EQ(call_once(tool("", site.url("/missing.pdf"))).content, "HTTP 404 Not Found");
    ToolResult html = call_once(tool("", site.url("/page.pdf")));
    EXPECT_FALSE(html.success);
    // The HTML page comes with status 200 and is handed to the extraction in spite of its content
    // type, so the error is one of reading, not of fetching.
    EXPECT_TRUE(html.content.starts_with("PDF extraction error: ")) << html.content;
    EXPECT_TRUE(html.content.ends_with(". The PDF may be scanned or image-based.")) << html.content;

    // The encrypted document fails alone: the next call reads its document.
    ToolResult encrypted = call_once(tool("", site.url("/locked.pdf")));
    EXPECT_FALSE(encrypted.success);
    // A document that needs a password has a fixed text of its own, without the hint about scanned
    // files.
    EXPECT_EQ(encrypted.content, "PDF parsing failed (internal error).");
    EXPECT_TRUE(call_once(tool()).content.find("after") != std::string::npos);

    // Port 1 on the loopback address is expected to have no listener, so the connection is refused
    // without leaving the machine.
    ToolResult offline = call_once(tool("", "http://127.0.0.1:1/doc.pdf"));
    EXPECT_FALSE(offline.success);
    EXPECT_TRUE(offline.content.starts_with("Network error: ")) << offline.content;

    // The URL template uses an unknown filter, so the call ends before there is an address to
    // request.
    ToolResult bad_url = call_once(tool("", "{{ input.x | no_such_filter }}"));
    EXPECT_FALSE(bad_url.success);
    EXPECT_TRUE(bad_url.content.starts_with("Error building URL: ")) << bad_url.content;
}

// A document URL the call's arguments choose goes through the address guard.
TEST_F(PdfToolTest, ADocumentTheArgumentsChooseMustPassTheAddressGuard) {
    serve({{"inside"}});
    // The whole URL comes from the arguments. The other tests put the site's address in the
    // config, and those loopback addresses are read without being admitted.
    const std::string chosen = "{{ input.url }}";
    ToolResult refused = call_once(tool("", chosen), {{"url", site.url("/doc.pdf")}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.content,
              "Network error: ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)");
    // The refusal comes before any connection: the site has seen no request.
    EXPECT_TRUE(site.requests().empty());

    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    // Admitting the host is the single change between the refused and the accepted call; the
    // config and the arguments are the same.
    reach.addresses.admit_hosts = {"127.0.0.1"};
    // Set before the second tool is made and called, so that the call runs under this reach.
    ScopedToolReach admitted(std::move(reach));
    ToolResult read = call_once(tool("", chosen), {{"url", site.url("/doc.pdf")}});
    EXPECT_TRUE(read.success) << read.content;
    EXPECT_NE(read.content.find("inside"), std::string::npos) << read.content;
}

// The result of parse_config has three outcomes, each checked here: a config, an empty optional
// for a file of another kind, and an error for a broken one.
TEST(PdfToolLoading, KindsPageSizeAndDefinition) {
    const std::string body = "name: reader\ndescription: Reads\nparameters: {type: object}\nfetch: {url: 'http://127.0.0.1:1/'}\n";
    // A missing kind and one that is not a string are both accepted as this tool's; what turns a
    // file away is a string naming something else.
    for (const std::string& kind : {std::string(), std::string("kind: pdf_tool\n"), std::string("kind: 7\n")}) {
        auto loaded = parse_config(kind + body);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        ASSERT_TRUE(loaded->has_value()) << kind;
        EXPECT_EQ((*loaded)->config.pdf.chars_per_page, 3000u);
        EXPECT_EQ((*loaded)->config.pdf.max_pages, 2000u);
        EXPECT_EQ((*loaded)->config.pdf.max_text_bytes, 2000000u);
        EXPECT_EQ((*loaded)->config.pdf.max_extract_secs, 20u);
    }
    auto other = parse_config("kind: pdf\n" + body);
    // Another kind is no error, so a caller can go on and offer the file elsewhere.
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->has_value());
    auto missing = parse_config("kind: pdf_tool\nname: reader\n");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `description`"), std::string::npos) << missing.error();

    // Opened before the config below is parsed, because the warnings about zero values are logged
    // during parsing.
    log::ScopedCapture logs;
    auto zero = parse_config("kind: pdf_tool\n" + body +
                             "pdf: {chars_per_page: 0, max_pages: 0, max_text_bytes: 0, max_extract_secs: 0}\n");
    ASSERT_TRUE(zero.ok() && zero->has_value());
    // A zero limit does not mean "none" or "unlimited": each is replaced by its default, so the
    // section equals a default one, and each replacement is logged once with the tool's name.
    EXPECT_EQ((*zero)->config.pdf, PdfConfig{});
    EXPECT_EQ(logs->count("pdf_tool 'reader': chars_per_page 0 read as 3000"), 1u);
    EXPECT_EQ(logs->count("pdf_tool 'reader': max_pages 0 read as 2000"), 1u);
    EXPECT_EQ(logs->count("pdf_tool 'reader': max_text_bytes 0 read as 2000000"), 1u);
    EXPECT_EQ(logs->count("pdf_tool 'reader': max_extract_secs 0 read as 20"), 1u);
    // Values other than zero are taken as written, however small.
    auto set = parse_config(body + "pdf: {max_pages: 7, max_text_bytes: 8, max_extract_secs: 9}\n");
    ASSERT_TRUE(set.ok() && set->has_value());
    EXPECT_EQ((*set)->config.pdf.max_pages, 7u);
    EXPECT_EQ((*set)->config.pdf.max_text_bytes, 8u);
    EXPECT_EQ((*set)->config.pdf.max_extract_secs, 9u);

    ToolDefinition plain = definition(**zero);
    EXPECT_EQ(plain.name, "reader");
    EXPECT_EQ(plain.description, "Reads");
    EXPECT_EQ(plain.parameters, Json::parse(R"({"type":"object"})"));
    // Without a ui section the definition has none, rather than one filled with nulls.
    EXPECT_FALSE(plain.ui);
    auto with_ui = parse_config(body + "ui: {icon: P}\n");
    ASSERT_TRUE(with_ui.ok() && with_ui->has_value());
    // Once a ui section is given, the keys it leaves out appear as null.
    EXPECT_EQ(definition(**with_ui).ui->dump(), R"({"call_template":null,"icon":"P","result_template":null})");
}

// The factory is stricter than parse_config: the text without a kind, which loads above, is
// declined here, so a file has to name pdf_tool to be taken.
TEST(PdfToolLoading, FactoryTakesOnlyFilesNamingTheKind) {
    corvane::testkit::TempDir dir;
    const std::string body = "name: reader\ndescription: d\nparameters: {}\nfetch: {url: 'http://127.0.0.1:1/'}\n";
    const auto named = dir.write("named.yaml", "kind: pdf_tool\n" + body).string();
    const auto bare = dir.write("bare.yaml", body).string();
    auto factories = tool_factories();
    // Pins the factory's place in the list as well, as the rest of the test goes through this
    // index; a fatal check keeps it from asking another factory.
    ASSERT_EQ(factories[1]->kind(), "pdf_tool");
    auto taken = factories[1]->create(named);
    ASSERT_TRUE(taken.ok()) << taken.error();
    ASSERT_TRUE(taken->has_value());
    EXPECT_EQ((*taken)->definition.name, "reader");
    // With no access rule in the file, the tool is open.
    EXPECT_TRUE(std::holds_alternative<ToolAccessPolicy::Open>((*taken)->access.rule));
    auto declined = factories[1]->create(bare);
    ASSERT_TRUE(declined.ok());
    // Declining is an empty success, not an error, just as for a file of another kind.
    EXPECT_FALSE(declined->has_value());
}

// A document the arguments choose is read up to the body limit and no further:
// one that goes on past it fails, saying it was cut; the operator's own is whole.
TEST_F(PdfToolTest, AChosenDocumentIsReadUpToTheBodyLimit) {
    const std::string document = text_pdf({{"a long document"}});
    site.set("/endless.pdf", {200, kPdfType, document + std::string(4096, ' '), true});
    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    reach.addresses.admit_hosts = {"127.0.0.1"};
    // The limit is exactly the length of the PDF. The whole document would therefore arrive, and
    // the call must still fail because the body goes on after it.
    reach.max_body_bytes = document.size();
    ScopedToolReach admitted(std::move(reach));
    ToolResult cut = call_once(tool("", "{{ input.url }}"), {{"url", site.url("/endless.pdf")}});
    EXPECT_FALSE(cut.success);
    EXPECT_EQ(cut.content, "Error reading response: response cut at " + std::to_string(document.size()) +
                               " bytes (tools.max_body_bytes); the rest was not read");
    serve({{"whole"}}, "/small.pdf");
    // This document has a shorter text and so fewer bytes than the limit, and it is read as usual
    // under the same reach.
    ToolResult small = call_once(tool("", "{{ input.url }}"), {{"url", site.url("/small.pdf")}});
    EXPECT_TRUE(small.success) << small.content;
}

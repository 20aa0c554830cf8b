/*
 * Writes small site folders into a temporary directory, loads them with load_site and checks the
 * resulting site, the error text and the warnings logged on the way. A test first writes its files
 * and then calls the load helper, which returns both the result and the warnings of that one call.
 * What lies in the folder decides the outcome: index.md describes cards and extra pages, their
 * sources become rendered pages, and top-level .html files are taken as they are. Link rewriting
 * and Markdown conversion are also tested alone, on plain strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "brenlow/site/site.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/path_guard.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::site;
namespace fs = std::filesystem;

namespace {

// Listed in the order in which they are logged; MissingFolderWarnsForEachTemplateThenFails
// compares the whole sequence.
constexpr const char* kTemplateWarnings[] = {
    "site: index.tpl.html not found — using built-in template",
    "site: page.tpl.html not found — using built-in template",
    "site: doc.tpl.html not found — using built-in template",
};

// Keeps the outcome and the warnings of one call together, since a load can succeed and still warn
// about parts it left out.
struct Loaded {
    corvane::Result<Site, std::string> site;
    std::vector<std::string> warnings;
};

Loaded load(const fs::path& dir) {
    // The capture must exist before load_site runs, or the records would be missed.
    corvane::log::ScopedCapture capture;
    auto site = load_site(dir);
    std::vector<std::string> warnings;
    // Keeps only warnings logged under the site's own target, so messages from other parts of the
    // program cannot upset the counts. The texts are copied out because the capture ends with this
    // function.
    for (const auto& r : capture->records())
        if (r.target == kLogTarget && r.level == corvane::log::Level::Warn) warnings.push_back(r.message);
    return {std::move(site), std::move(warnings)};
}

// Each test gets its own temporary directory. The site folder sits one level below it, which
// leaves room for files beside the site that must not be served.
struct SiteDir : ::testing::Test {
    corvane::testkit::TempDir tmp;
    // Members are initialised in the order of declaration, so this must stay after tmp. It only
    // forms the path: the folder appears with the first write, and one test relies on it being
    // absent.
    fs::path dir = tmp.path() / "web";
    void write(const std::string& rel, const std::string& text) { tmp.write("web/" + rel, text); }
    // Call this when a test checks warnings: without the three files, each load adds three
    // warnings about built-in templates. The different first letters show which template was read.
    void templates() {
        write("index.tpl.html", "I{content}");
        write("page.tpl.html", "P{content}");
        write("doc.tpl.html", "D{content}");
    }
};

}  // namespace

TEST_F(SiteDir, FailuresGiveTheirTextsInOrderOfTheChecks) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        // Compared as a prefix because the text after "bad front matter: " comes from the parser.
        std::string error;  // prefix; "$DIR" stands for the site folder
    };
    // The rows follow the checks. First there must be index.md or a page, then front matter
    // between two exact "---" lines, then YAML that fits the configuration, and last at least one
    // card. An indented or a longer closing line does not end the front matter. An empty block is
    // valid YAML and so gets as far as the check for cards.
    const std::vector<Case> cases = {
        {"no index.md and no page", {{"style.css", "x"}}, "no site content: $DIR/index.md (nor any .html pages in $DIR)"},
        {"empty index.md", {{"index.md", ""}}, "index.md: missing YAML front matter (--- ... ---)"},
        {"no opening line", {{"index.md", "title: x\n---\n"}}, "index.md: missing YAML front matter (--- ... ---)"},
        {"no closing line", {{"index.md", "---\ntitle: x\n"}}, "index.md: missing YAML front matter (--- ... ---)"},
        {"indented closing line", {{"index.md", "---\ntitle: x\n ---\n"}},
         "index.md: missing YAML front matter (--- ... ---)"},
        {"longer closing line", {{"index.md", "---\ntitle: x\n----\n"}},
         "index.md: missing YAML front matter (--- ... ---)"},
        {"title twice", {{"index.md", "---\ntitle: a\ntitle: b\n---\n"}}, "index.md: bad front matter: "},
        {"a card as text", {{"index.md", "---\ncards:\n  - guide\n---\n"}}, "index.md: bad front matter: "},
        {"empty front matter", {{"index.md", "---\n---\nbody\n"}}, "index.md: 'cards' is empty — nothing to build"},
        {"cards given empty", {{"index.md", "---\ncards: []\n---\n"}}, "index.md: 'cards' is empty — nothing to build"},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt for each case; otherwise a file left by one row, such as style.css
        // of the first, would still be there for the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        templates();
        for (const auto& [name, text] : c.files) write(name, text);
        auto loaded = load(dir);
        // A fatal check, because the lines below read the error, which exists only after a failed
        // load.
        ASSERT_FALSE(loaded.site) << c.name;
        std::string expected = c.error;
        // Repeats until no marker is left, since the first case names the folder twice.
        for (std::size_t at; (at = expected.find("$DIR")) != std::string::npos;) expected.replace(at, 4, dir.string());
        EXPECT_EQ(loaded.site.error().substr(0, expected.size()), expected) << c.name << ": " << loaded.site.error();
        EXPECT_TRUE(loaded.warnings.empty()) << c.name;
    }
}

// The error must help the person who edits index.md: it has to name the repeated key, or the type
// that was expected where a card was written as plain text.
TEST_F(SiteDir, BadFrontMatterNamesWhatIsWrong) {
    templates();
    write("index.md", "---\ntitle: a\ntitle: b\n---\n");
    auto twice = load(dir);
    ASSERT_FALSE(twice.site);
    EXPECT_NE(twice.site.error().find("title"), std::string::npos) << twice.site.error();
    write("index.md", "---\ncards:\n  - guide\n---\n");
    auto text = load(dir);
    ASSERT_FALSE(text.site);
    EXPECT_NE(text.site.error().find("struct Card"), std::string::npos) << text.site.error();
}

// Templates are looked up before the content check, so all three warnings are logged even though
// the load then fails.
TEST_F(SiteDir, MissingFolderWarnsForEachTemplateThenFails) {
    auto loaded = load(dir);
    ASSERT_FALSE(loaded.site);
    EXPECT_EQ(loaded.site.error(),
              "no site content: " + (dir / "index.md").string() + " (nor any .html pages in " + dir.string() + ")");
    EXPECT_EQ(loaded.warnings, std::vector<std::string>(std::begin(kTemplateWarnings), std::end(kTemplateWarnings)));
}

TEST_F(SiteDir, OnlyHandMadePagesLoadWithAnEmptyConfiguration) {
    write("about.html", "<p>about</p>");
    // None of the next three may become a page: a name ending in .tpl.html is a template, the
    // ending is matched in lower case only, and a folder is not a file whatever its name.
    write("notes.tpl.html", "not a page");
    write("Page.HTML", "not a page either");
    fs::create_directories(dir / "sub.html");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    const Site& site = *loaded.site;
    EXPECT_EQ(site.html_pages, (std::map<std::string, std::string>{{"about.html", "<p>about</p>"}}));
    // Without index.md these texts stay empty. The defaults belong to a configuration that was
    // read, as the next test shows.
    EXPECT_EQ(site.config.cases_title, "");
    EXPECT_EQ(site.config.dev_href, "");
    EXPECT_EQ(site.config.dev_icon, "");
    EXPECT_TRUE(site.pages.empty());
    EXPECT_EQ(site.index_html, "");
    EXPECT_EQ(site.style, "");
    EXPECT_EQ(site.index_template, builtin_index_template());
    // One for each missing template. The absent style.css and index.md add no warning here.
    EXPECT_EQ(loaded.warnings.size(), 3u);
}

// The same front matter without cards fails when it stands alone. A hand-made index.html supplies
// the home page, so the empty list is accepted.
TEST_F(SiteDir, HandMadeIndexLetsAConfigurationWithoutCardsLoad) {
    templates();
    write("index.html", "<h1>home</h1>");
    write("index.md", "---\n---\n");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    // The title comes from the defaults, because index.md exists even though it sets nothing.
    EXPECT_EQ(loaded.site->config.cases_title, "Кейсы внедрения");
    EXPECT_TRUE(loaded.site->pages.empty());
}

TEST_F(SiteDir, ByteOrderMarkAndCrlfReadLikePlainText) {
    templates();
    write("pages/guide.md", "# Guide\n");
    write("index.md", "---\ntitle: Site\ncards:\n  - title: Guide\n    href: guide.html\n---\nHello\n\n---\n\nAfter\n");
    auto plain = load(dir);
    // The closing line ends in two carriage returns and must still count as "---". The hex escape
    // of the byte order mark stops at the hyphen, which is no hex digit, so the literal needs no
    // split.
    write("index.md", "\xEF\xBB\xBF---\r\ntitle: Site\r\ncards:\r\n  - title: Guide\r\n    href: guide.html\r\n---\r\r\n"
                      "Hello\r\n\r\n---\r\n\r\nAfter\r\n");
    auto marked = load(dir);
    ASSERT_TRUE(plain.site) << plain.site.error();
    ASSERT_TRUE(marked.site) << marked.site.error();
    // Configuration and rendered body must both be equal, so neither the mark nor any carriage
    // return may survive into a value or the HTML.
    EXPECT_EQ(plain.site->config, marked.site->config);
    EXPECT_EQ(plain.site->index_html, marked.site->index_html);
    // The second "---" is a line of the body: a thematic break.
    EXPECT_EQ(plain.site->index_html, "<p>Hello</p>\n<hr />\n<p>After</p>\n");
    EXPECT_EQ(plain.site->config.title, "Site");
    EXPECT_TRUE(plain.warnings.empty());
}

TEST_F(SiteDir, TemplatesStylesheetAndPagesComeFromTheFolder) {
    templates();
    write("style.css", "body{}");
    // Links are resolved by the stem of the file name. setup.md#install becomes
    // doc-setup.html#install, and pages/intro.md becomes start.html although the card's source is
    // docs/intro.md, because the folder is ignored.
    write("pages/guide.md", "Read [setup](setup.md#install) and [start](pages/intro.md).");
    write("docs/intro.md", "Intro");
    // A card without src reads pages/<stem>.md, so guide.html comes from pages/guide.md. The card
    // with a full address goes through the same rule, and no such file exists.
    write("index.md",
          "---\ncards:\n  - title: Guide\n    href: guide.html\n  - title: Start\n    href: start.html\n"
          "    src: docs/intro.md\n  - title: Other site\n    href: https://example.invalid/x.html\n"
          "extra_pages:\n  - title: Setup\n    href: doc-setup.html\n    src: pages/setup.md\n"
          "  - title: Listed only\n    href: doc-listed.html\n---\nSee [guide](guide.md).\n");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    const Site& site = *loaded.site;
    EXPECT_EQ(site.style, "body{}");
    EXPECT_EQ(site.index_template, "I{content}");
    EXPECT_EQ(site.doc_template, "D{content}");
    EXPECT_EQ(site.index_html, "<p>See <a href=\"guide.html\">guide</a>.</p>\n");
    EXPECT_EQ(site.pages.at("guide.html"),
              "<p>Read <a href=\"doc-setup.html#install\">setup</a> and <a href=\"start.html\">start</a>.</p>\n");
    EXPECT_EQ(site.pages.at("start.html"), "<p>Intro</p>\n");
    // Only guide.html and start.html could be read. The extra page without src gives neither a
    // page nor a warning: it is merely listed.
    EXPECT_EQ(site.pages.size(), 2u);
    // The unreadable sources are skipped with the system's reason.
    ASSERT_EQ(loaded.warnings.size(), 2u);
    // Cards are handled before extra pages, which fixes the order of the two warnings. The check
    // stops before the system's reason.
    EXPECT_EQ(loaded.warnings[0].rfind("site: skipping 'https://example.invalid/x.html' "
                                       "(pages/https://example.invalid/x.md): ",
                                       0),
              0u)
        << loaded.warnings[0];
    EXPECT_EQ(loaded.warnings[1].rfind("site: skipping 'doc-setup.html' (pages/setup.md): No such file or directory", 0),
              0u)
        << loaded.warnings[1];
}

// In YAML '' is an empty string and ~ is null. Null counts as not given, so b.html falls back to
// pages/b.md. The empty string is taken as a path and leads to the folder, so a.html is skipped
// although pages/a.md exists.
TEST_F(SiteDir, QuotedEmptySourceNamesTheFolderItself) {
    templates();
    write("pages/a.md", "A");
    write("index.md", "---\ncards:\n  - title: A\n    href: a.html\n    src: ''\n  - title: B\n    href: b.html\n"
                      "    src: ~\n---\n");
    write("pages/b.md", "B");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    EXPECT_EQ(loaded.site->pages, (std::map<std::string, std::string>{{"b.html", "<p>B</p>\n"}}));
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0].rfind("site: skipping 'a.html' (): ", 0), 0u) << loaded.warnings[0];
}

TEST_F(SiteDir, FilesThatLeadOutOfTheFolderOrToSecretsAreRefused) {
    templates();
    tmp.write("outside.md", "OUTSIDE");
    tmp.write(".env", "SECRET=outside");
    tmp.write("kept/token", "TOKEN");
    // Has to come before the load. The reason passed here returns word for word in the warning for
    // token.html.
    corvane::platform::protect_path(tmp.path() / "kept", corvane::platform::SecretPath::Covers::folder,
                                    "it is in the server's data folder");
    write("pages/real.md", "Real");
    write("pages/secret.md", "x");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // pages/real.md.
    fs::create_symlink("real.md", dir / "pages/alias.md");                    // stays inside: served
    fs::create_symlink(tmp.path() / "outside.md", dir / "pages/out.md");      // a link out
    fs::create_symlink("/proc/self/environ", dir / "environ.html");          // the server's environment
    fs::create_symlink(tmp.path() / ".env", dir / "dotenv.html");            // an environment file
    fs::create_symlink(tmp.path() / "kept/token", dir / "token.html");       // a protected folder
    fs::create_symlink(tmp.path() / "outside.md", dir / "style.css");
    // The file written by templates() must go first, since create_symlink fails when the path
    // already exists.
    fs::remove(dir / "page.tpl.html");
    fs::create_symlink(tmp.path() / "outside.md", dir / "page.tpl.html");
    write("about.html", "<p>about</p>");
    write("index.md", "---\ncards:\n  - title: Alias\n    href: alias.html\n    src: pages/alias.md\n"
                      "  - title: Out\n    href: out.html\n    src: pages/out.md\n"
                      "extra_pages:\n  - title: Up\n    href: doc-up.html\n    src: ../outside.md\n"
                      "  - title: Env\n    href: doc-env.html\n    src: ../.env\n"
                      "---\nHome\n");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    const Site& site = *loaded.site;
    // Only alias.html is there: real.md and secret.md lie in pages/ but no entry names them, and a
    // source is loaded only through an entry.
    EXPECT_EQ(site.pages, (std::map<std::string, std::string>{{"alias.html", "<p>Real</p>\n"}}));
    EXPECT_EQ(site.html_pages, (std::map<std::string, std::string>{{"about.html", "<p>about</p>"}}));
    EXPECT_EQ(site.style, "");
    // A refused template is treated like a missing one and replaced by the built-in text, so the
    // load still succeeds.
    EXPECT_EQ(site.page_template, builtin_page_template(mermaid_url()));
    std::vector<std::string> warnings = loaded.warnings;
    // Both lists are sorted because the order in which a directory is read is not fixed.
    std::sort(warnings.begin(), warnings.end());
    // "Refusing" is used for files found by name in the folder, "skipping" for entries of
    // index.md, with their source in brackets. The more specific reason wins: .env also lies
    // outside the site folder, yet it is reported as an environment file.
    std::vector<std::string> expected = {
        "site: refusing 'dotenv.html': it is an environment file",
        "site: refusing 'environ.html': it is under /proc or /sys",
        "site: refusing 'page.tpl.html': it leads outside the site folder — using built-in template",
        "site: refusing 'style.css': it leads outside the site folder",
        "site: refusing 'token.html': it is in the server's data folder",
        "site: skipping 'doc-env.html' (../.env): it is an environment file",
        "site: skipping 'doc-up.html' (../outside.md): it leads outside the site folder",
        "site: skipping 'out.html' (pages/out.md): it leads outside the site folder",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
    for (const auto& [name, text] : site.html_pages) EXPECT_EQ(text.find("SECRET"), std::string::npos) << name;
}

TEST(SiteLinks, RewritingCases) {
    // Keys are file stems without .md, values are the addresses to link to. The third value holds
    // an ampersand to show that it is escaped inside the attribute.
    const LinkMap links = {{"guide", "guide.html"}, {"intro", "start.html"}, {"amp", "a&b.html"}};
    struct Case {
        const char* html;
        const char* expected;
    };
    // The last part of the path gives the stem: ../x/intro.md looks up intro and becomes
    // start.html. An unknown stem just changes .md to .html and keeps the rest, even in an
    // absolute address. The ending must be lower-case and may be followed by an anchor; with a
    // query after it the link stays as it was.
    const Case cases[] = {
        {R"(<a href="guide.md#install">)", R"(<a href="guide.html#install">)"},
        {R"(<a href="intro.md">)", R"(<a href="start.html">)"},
        {R"(<a href="pages/intro.md">)", R"(<a href="start.html">)"},
        {R"(<a href="../x/intro.md">)", R"(<a href="start.html">)"},
        {R"(<a href="other.md">)", R"(<a href="other.html">)"},
        {R"(<a href="https://example.invalid/readme.md">)", R"(<a href="https://example.invalid/readme.html">)"},
        {R"(<a href="Other.MD">)", R"(<a href="Other.MD">)"},
        {R"(<a href="other.md?x=1">)", R"(<a href="other.md?x=1">)"},
        {R"(<a href="amp.md">)", R"(<a href="a&amp;b.html">)"},
        {R"(<a href="a.md">1</a> <a href="guide.md">2</a>)", R"(<a href="a.html">1</a> <a href="guide.html">2</a>)"},
        {"no links at all", "no links at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_links_in_html(c.html, links), c.expected) << c.html;
}

TEST_F(SiteDir, LaterEntriesWinInTheLinkMapAndInThePages) {
    templates();
    write("a/same.md", "first");
    write("b/same.md", "second");
    write("pages/link.md", "[x](same.md)");
    write("index.md", "---\ncards:\n  - title: One\n    href: one.html\n    src: a/same.md\n"
                      "  - title: Link\n    href: link.html\n"
                      "extra_pages:\n  - title: Two\n    href: two.html\n    src: b/same.md\n"
                      "  - title: Again\n    href: one.html\n    src: b/same.md\n---\n");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    // Three entries share the stem "same" and point in turn to one.html, two.html and one.html;
    // the last of them decides.
    EXPECT_EQ(loaded.site->pages.at("link.html"), "<p><a href=\"one.html\">x</a></p>\n");
    // one.html is filled twice, from a/same.md and then from b/same.md, and the later text
    // replaces the earlier one.
    EXPECT_EQ(loaded.site->pages.at("one.html"), "<p>second</p>\n");
}

// The link map is built from the entries of index.md and not from the pages that loaded. A link to
// missing.md therefore leads to gone.html even though that page was skipped with a warning.
TEST_F(SiteDir, UnreadableSourceStillMapsItsStem) {
    templates();
    write("pages/link.md", "[x](missing.md)");
    write("index.md", "---\ncards:\n  - title: Gone\n    href: gone.html\n    src: pages/missing.md\n"
                      "  - title: Link\n    href: link.html\n---\n");
    auto loaded = load(dir);
    ASSERT_TRUE(loaded.site) << loaded.site.error();
    EXPECT_EQ(loaded.site->pages.at("link.html"), "<p><a href=\"gone.html\">x</a></p>\n");
    EXPECT_FALSE(loaded.site->pages.contains("gone.html"));
    EXPECT_EQ(loaded.warnings.size(), 1u);
}

// Pins the exact output of the converter, so a change of its options or of the library behind it
// shows up here. Raw HTML is replaced by a comment while the text between inline tags stays, and
// straight quotes and double hyphens are not prettified.
TEST(SiteMarkdown, ConversionRules) {
    struct Case {
        const char* name;
        const char* markdown;
        const char* html;
    };
    // An anchor is the heading in lower case, with punctuation dropped and spaces turned into
    // hyphens; Cyrillic letters, underscores and the text of inline code are kept. Repeats get a
    // number: the second "A" becomes a-1, so the later heading "A-1" finds its own anchor taken
    // and becomes a-1-1. A mermaid block remains an escaped code block, marked only by its class.
    const Case cases[] = {
        {"raw block", "<div>x</div>\n", "<!-- raw HTML omitted -->\n"},
        {"raw inline", "a <b>x</b>", "<p>a <!-- raw HTML omitted -->x<!-- raw HTML omitted --></p>\n"},
        {"heading", "## Hello, World!",
         "<h2><a href=\"#hello-world\" aria-hidden=\"true\" class=\"anchor\" id=\"hello-world\"></a>Hello, World!</h2>\n"},
        {"repeated headings", "# A\n# A\n# A-1",
         "<h1><a href=\"#a\" aria-hidden=\"true\" class=\"anchor\" id=\"a\"></a>A</h1>\n"
         "<h1><a href=\"#a-1\" aria-hidden=\"true\" class=\"anchor\" id=\"a-1\"></a>A</h1>\n"
         "<h1><a href=\"#a-1-1\" aria-hidden=\"true\" class=\"anchor\" id=\"a-1-1\"></a>A-1</h1>\n"},
        {"cyrillic heading", "# Привет мир_2 `код`",
         "<h1><a href=\"#привет-мир_2-код\" aria-hidden=\"true\" class=\"anchor\" id=\"привет-мир_2-код\"></a>Привет "
         "мир_2 <code>код</code></h1>\n"},
        {"task list", "- [ ] todo\n- [x] done",
         "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n"
         "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n</ul>\n"},
        {"autolinks", "see www.example.invalid and mail@example.invalid",
         "<p>see <a href=\"http://www.example.invalid\">www.example.invalid</a> and "
         "<a href=\"mailto:mail@example.invalid\">mail@example.invalid</a></p>\n"},
        {"mermaid block", "```mermaid\ngraph TD; A-->B\n```",
         "<pre><code class=\"language-mermaid\">graph TD; A--&gt;B\n</code></pre>\n"},
        {"strikethrough", "~~gone~~", "<p><del>gone</del></p>\n"},
        {"no smart punctuation", "\"quoted\" -- dash", "<p>&quot;quoted&quot; -- dash</p>\n"},
        {"table", "| a |\n|---|\n| 1 |",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n</tr>\n</tbody>\n</table>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown_to_html(c.markdown), c.html) << c.name;
}

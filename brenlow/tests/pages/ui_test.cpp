/*
 * Sends requests through the router in process and checks the pages, scripts and styles that come
 * back: status, headers, body and escaping. UiFixture holds one application state per test, and
 * get() builds a router over it for each request, so a test changes the state first and asks
 * afterwards. DemoFixture adds a temporary working directory, since the demo tabs are read from a
 * path relative to it. Other tests call the page functions directly to pin the escaping of chosen
 * inputs. Counts of placeholders and markup are taken from the template, so editing it does not
 * break them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "brenlow/app/api_router.hpp"
#include "brenlow/pages/settings.hpp"
#include "brenlow/pages/ui.hpp"
#include "brenlow/pages/web_assets.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;
using brenlow::pages::DemoTab;
namespace fs = std::filesystem;

namespace {

struct UiFixture : ::testing::Test {
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    // The kernel and the route table must be in place before the first get(), which hands the
    // state to build_router. DemoFixture inherits this step.
    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
    }
    // Opens no socket: the request goes straight to the handler, with a loopback peer filled in by
    // hand, and run() waits for the answer. The 11 is HTTP/1.1. As the router is built anew for
    // each call, a test may change the state between two requests.
    listener::HttpResponse get(std::string target, http::verb method = http::verb::get) {
        listener::HttpRequest req{method, target, 11};
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), info));
    }
};

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The searched text must not be
// empty, or the search would never move on.
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The first event handler attribute (onclick="…" and the like) in a tag of
// the page, with the tag's text before it; empty when there is none.
std::string handler_attribute(std::string_view html) {
    // Changes ASCII letters only and does not depend on the locale, so the bytes of the Cyrillic
    // page texts pass through as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (auto open = html.find('<'); open != std::string_view::npos; open = html.find('<', open + 1)) {
        // Without a closing bracket find gives npos, and min turns that into the end of the page,
        // so an unfinished last tag is still looked at.
        const auto close = std::min(html.find('>', open), html.size());
        const std::string_view tag = html.substr(open, close - open);
        // Starts at 1 because the character before i is read, and stops while there is room for
        // "on", one more letter and the equals sign.
        for (std::size_t i = 1; i + 3 < tag.size(); ++i) {
            // The space in front marks the start of an attribute name: in data-once the "on"
            // follows a hyphen and is passed over.
            if (!space(tag[i - 1]) || lower(tag[i]) != 'o' || lower(tag[i + 1]) != 'n') continue;
            std::size_t j = i + 2;
            while (j < tag.size() && lower(tag[j]) >= 'a' && lower(tag[j]) <= 'z') ++j;
            while (j < tag.size() && space(tag[j])) ++j;
            // At least one letter must follow "on", and spaces before the equals sign are allowed.
            // For the tag text <a onclick="x" the name starts at i = 3, j stops at 10, and the
            // first 11 characters are returned, up to and including the equals sign.
            if (j > i + 2 && j < tag.size() && tag[j] == '=') return std::string(tag.substr(0, j + 1));
        }
    }
    return {};
}

// Runs the test in a fresh directory, the working directory restored afterwards.
class ScopedWorkingDir {
public:
    // The old directory is stored before the change. If the change throws, the destructor does not
    // run, and the working directory is still the old one.
    explicit ScopedWorkingDir(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedWorkingDir() { fs::current_path(before_); }
    // A copy would restore the directory a second time, at a moment of its own. The working
    // directory belongs to the whole process, so only one object may answer for it.
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    fs::path before_;
};

struct DemoFixture : UiFixture {
    // The order of these two members matters: cwd needs the path of dir, and as members are
    // destroyed in reverse, the process leaves the directory before dir is destroyed.
    corvane::testkit::TempDir dir;
    ScopedWorkingDir cwd{dir.path()};
    void write(std::string_view yaml) { dir.write("config/demo.yaml", yaml); }
};

}  // namespace

TEST_F(UiFixture, EveryPageAndAssetAnswersWithItsHeaders) {
    struct Row {
        const char* path;
        const char* content_type;
        const char* cache_control;  // nullptr: no header
        bool shipped;               // part of this build's own web files; the rest come with the widget library
        const char* title;          // pages: their <title>
    };
    constexpr const char* kJs = "application/javascript";
    constexpr const char* kCss = "text/css";
    constexpr const char* kHtml = "text/html; charset=utf-8";
    // The table is compared with static_assets() in both directions: each row must have an asset,
    // and at the end the two sets of paths must be equal. A new asset therefore needs a row here.
    const Row rows[] = {
        {"/widget.js", "application/javascript; charset=utf-8", "public, max-age=3600", true, nullptr},
        {"/dist/widget.js", kJs, "no-cache", false, nullptr},
        {"/dist/widget.css", kCss, "no-cache", false, nullptr},
        {"/dist/markdown.js", kJs, "no-cache", false, nullptr},
        {"/dist/table.js", kJs, "no-cache", false, nullptr},
        {"/dist/table.css", kCss, "no-cache", false, nullptr},
        {"/dist/tree.js", kJs, "no-cache", false, nullptr},
        {"/dist/tree.css", kCss, "no-cache", false, nullptr},
        {"/dist/datasource.js", kJs, "no-cache", false, nullptr},
        {"/dist/popup.js", kJs, "no-cache", false, nullptr},
        {"/dist/popup.css", kCss, "no-cache", false, nullptr},
        {"/dist/chart.js", kJs, "no-cache", true, nullptr},
        {"/dist/vendor/highlight.min.js", kJs, "public, max-age=86400", true, nullptr},
        {"/dist/vendor/highlight-dark.min.css", kCss, "public, max-age=86400", true, nullptr},
        {"/dist/console.js", kJs, "no-cache", true, nullptr},
        {"/dist/console.css", kCss, "no-cache", true, nullptr},
        {"/dist/pages/widget_frame.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/dashboard.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/sessions.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/budgets.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/cron.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/workflows.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/agent.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/demo.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/demo_overlay.js", kJs, "no-cache", true, nullptr},
        {"/dist/pages/login.js", kJs, "no-cache", true, nullptr},
        {"/login", kHtml, nullptr, true, "Corvane — Login"},
        {"/dashboard", kHtml, nullptr, true, "Corvane — Дашборд"},
        {"/sessions", kHtml, nullptr, true, "Corvane — Сессии"},
        {"/budgets", kHtml, nullptr, true, "Corvane — Бюджеты"},
        {"/cron", kHtml, nullptr, true, "Corvane — Cron"},
        {"/workflows", kHtml, nullptr, true, "Corvane — Workflows"},
        {"/demo", kHtml, nullptr, true, "Corvane — Demo"},
    };
    std::set<std::string> expected_paths;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        expected_paths.insert(row.path);
        // The address is used after the loop has ended, so static_assets() has to give out entries
        // that live on after the call.
        const auto* asset = [&]() -> const pages::StaticAsset* {
            for (const auto& a : pages::static_assets())
                if (a.path == row.path) return &a;
            return nullptr;
        }();
        ASSERT_NE(asset, nullptr);
        const auto text = pages::find(asset->asset);
        // Our own files must be present. A widget library file may be absent from the build; its
        // route then answers 404 with "not found", and the remaining checks of the row are
        // skipped.
        if (row.shipped) {
            ASSERT_TRUE(text);
        }
        auto res = get(row.path);
        if (!text) {
            EXPECT_EQ(static_cast<int>(res.status), 404);
            EXPECT_EQ(res.body, "not found");
            continue;
        }
        EXPECT_EQ(static_cast<int>(res.status), 200);
        EXPECT_EQ(std::string(res.headers[http::field::content_type]), row.content_type);
        if (row.cache_control) {
            EXPECT_EQ(std::string(res.headers[http::field::cache_control]), row.cache_control);
        } else {
            // Counts the header instead of comparing its value, since an empty header would look
            // the same as none.
            EXPECT_EQ(res.headers.count(http::field::cache_control), 0u);
        }
        EXPECT_EQ(res.body, *text);
        if (row.title) {
            EXPECT_NE(res.body.find(std::string("<title>") + row.title + "</title>"), std::string::npos);
        }
        // HEAD: the same headers, no body.
        auto head = get(row.path, http::verb::head);
        EXPECT_EQ(static_cast<int>(head.status), 200);
        EXPECT_EQ(std::string(head.headers[http::field::content_type]), row.content_type);
        EXPECT_TRUE(head.body.empty());
    }
    // Catches what the loop cannot see: an asset that is served but has no row in the table.
    std::set<std::string> served;
    for (const auto& a : pages::static_assets()) served.insert(std::string(a.path));
    EXPECT_EQ(served, expected_paths);
}

TEST_F(UiFixture, TheLoginPageAndItsScript) {
    auto page = get("/login");
    EXPECT_EQ(static_cast<int>(page.status), 200);
    for (const char* part : {"<title>Corvane — Login</title>", "Sign in to the admin console",
                             "Invalid username or password", "id=\"username\"", "id=\"password\"", "id=\"submit\"",
                             "--accent: #7c3aed", "max-width: 360px", "<script src=\"/dist/pages/login.js\"></script>"})
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    // Without a safe `next` the login goes on to the sessions page.
    auto script = get("/dist/pages/login.js");
    EXPECT_NE(script.body.find("'/sessions'"), std::string::npos);
}

TEST_F(UiFixture, WidgetPageCarriesTheConfiguredDefaultModelEverywhere) {
    const std::size_t placeholders = occurrences(pages::text("widget.html"), "__DEFAULT_MODEL__");
    // With no placeholder in the template the comparisons below would be 0 against 0 and prove
    // nothing.
    ASSERT_GE(placeholders, 1u);
    for (const std::string model : {"help-desk", "other"}) {
        pages::kServerWidget.in(state->config).default_model = model;
        // The query names another model, which must have no effect: the counts below expect the
        // configured one in each place.
        auto res = get("/widget?model=ignored-here");
        ASSERT_EQ(static_cast<int>(res.status), 200);
        EXPECT_EQ(std::string(res.headers[http::field::content_type]), "text/html; charset=utf-8");
        EXPECT_EQ(std::string(res.headers[http::field::cache_control]), "no-cache");
        EXPECT_EQ(occurrences(res.body, "__DEFAULT_MODEL__"), 0u);
        // Counts the name together with its quotes, so each placeholder must have become a whole
        // quoted value. This also needs the template itself not to hold either model name in
        // quotes.
        EXPECT_EQ(occurrences(res.body, "\"" + model + "\""), placeholders) << model;
    }
}

// The configured name lands inside a double-quoted attribute: it stays that
// one attribute value whatever it holds.
TEST(ServerUiWidget, DefaultModelStaysInsideItsAttribute) {
    struct Case {
        const char* model;
        const char* value;  // as it must appear between the quotes
    };
    // Angle brackets, double quotes and ampersands are escaped. A single quote, a backslash, a
    // line break and U+2028 stay as they are, as none of them can end a double-quoted attribute.
    const Case cases[] = {
        {"help-desk", "help-desk"},
        {"x'</script><img src=x onerror=\"window.__xss=1\">",
         "x'&lt;/script&gt;&lt;img src=x onerror=&quot;window.__xss=1&quot;&gt;"},
        {"a\\b\nc&d", "a\\b\nc&amp;d"},
        {"модель\xe2\x80\xa8", "модель\xe2\x80\xa8"},
    };
    const std::string_view source = pages::text("widget.html");
    const std::size_t placeholders = occurrences(source, "\"__DEFAULT_MODEL__\"");
    ASSERT_GE(placeholders, 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string page = pages::widget_page(c.model);
        EXPECT_EQ(occurrences(page, std::string("\"") + c.value + "\""), placeholders);
        // The value may add no markup of its own. The second model holds two opening brackets and
        // two double quotes; unescaped, each placeholder would raise both counts by two.
        for (const char* markup : {"<", "\"", "<script"})
            EXPECT_EQ(occurrences(page, markup), occurrences(source, markup)) << markup;
    }
}

// Every page of brenlow/web runs scripts from the server only: no inline
// script, images from the server or inline (data:), fetches to the server
// only. Only the widget page may be framed by other sites.
TEST_F(UiFixture, PagesSendAPolicyWithoutInlineScriptOrOutsideImages) {
    state->users = {{"ann", "pw", std::nullopt}};
    struct Row {
        const char* path;
        bool framed_anywhere;
    };
    const Row rows[] = {{"/widget", true},   {"/dashboard", false}, {"/sessions", false},
                        {"/budgets", false}, {"/cron", false},      {"/workflows", false},
                        {"/demo", false},    {"/demo/overlay", false}, {"/agents/shop", false},
                        {"/login", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // The request carries no credentials, and each of these pages must still answer 200.
        auto res = get(row.path);
        ASSERT_EQ(static_cast<int>(res.status), 200);
        const std::string policy(res.headers["content-security-policy"]);
        // The semicolon in the searched text closes the directive, so a longer source list does
        // not match: script-src 'self' 'unsafe-inline'; would fail the check for scripts.
        EXPECT_NE(policy.find("default-src 'self';"), std::string::npos) << policy;
        EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
        EXPECT_NE(policy.find("img-src 'self' data:;"), std::string::npos) << policy;
        EXPECT_NE(policy.find("connect-src 'self' blob:;"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
        EXPECT_EQ(std::string(res.headers["x-content-type-options"]), "nosniff");
        EXPECT_EQ(std::string(res.headers["referrer-policy"]), "strict-origin-when-cross-origin");
        if (row.framed_anywhere) {
            // Both headers have to leave framing open, as either one alone could make a browser
            // refuse to show the widget inside another site.
            EXPECT_EQ(policy.find("frame-ancestors"), std::string::npos) << policy;
            EXPECT_EQ(res.headers.count("x-frame-options"), 0u);
        } else {
            EXPECT_NE(policy.find("frame-ancestors 'self'"), std::string::npos) << policy;
            EXPECT_EQ(std::string(res.headers["x-frame-options"]), "SAMEORIGIN");
        }
        // Every script the page has it loads from the server: none is written into the page.
        for (auto at = res.body.find("<script"); at != std::string::npos; at = res.body.find("<script", at + 1)) {
            const std::string tag = res.body.substr(at, res.body.find('>', at) - at);
            // The leading space keeps an attribute such as data-src from matching, and the slash
            // asks for a path instead of a full address.
            EXPECT_NE(tag.find(" src=\"/"), std::string::npos) << tag;
            // The nine characters after the opening tag must be the closing tag itself, so even a
            // script with a src may have no text inside.
            EXPECT_EQ(res.body.compare(res.body.find('>', at) + 1, 9, "</script>"), 0) << tag;
        }
        // Nor any handler attribute (onclick="…") in its tags.
        EXPECT_EQ(handler_attribute(res.body), "");
    }
}

TEST(ServerUiDemo, TabLine) {
    struct Case {
        DemoTab tab;
        const char* line;
    };
    // The fields are taken as plain text, never as already escaped: the label &lt; becomes
    // &amp;lt;. Empty fields still give both attributes, and the line has no line break at its
    // end.
    const Case cases[] = {
        {{"Shop", "https://shop.example/", "shop-agent"},
         R"(  <button data-url="https://shop.example/" data-model="shop-agent">Shop</button>)"},
        {{"Tea & <Cakes>", "https://x.example/?a=1&b=\"2\"", "m\"x"},
         R"(  <button data-url="https://x.example/?a=1&amp;b=&quot;2&quot;" data-model="m&quot;x">Tea &amp; &lt;Cakes&gt;</button>)"},
        {{"&lt;", "", ""}, R"(  <button data-url="" data-model="">&amp;lt;</button>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(pages::render_demo_tab(c.tab), c.line);
}

TEST_F(DemoFixture, FileCases) {
    const std::vector<DemoTab> two = {{"Shop", "https://shop.example/", "shop-agent"},
                                      {"Docs", "https://docs.example/", "docs-agent"}};
    struct Case {
        const char* name;
        std::optional<std::string> yaml;  // nothing: no file
        std::vector<DemoTab> tabs;
    };
    // A file counts as a whole or not at all. One tab without a model, a repeated key or a second
    // document gives no tabs, even where a complete tab comes first; unknown keys alone do no
    // harm.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}},
        {"two tabs",
         "tabs:\n  - label: Shop\n    url: https://shop.example/\n    model: shop-agent\n"
         "  - label: Docs\n    url: https://docs.example/\n    model: docs-agent\n",
         two},
        {"extra keys are ignored",
         "title: demo\ntabs:\n  - label: Shop\n    url: https://shop.example/\n    model: shop-agent\n    icon: x\n"
         "  - label: Docs\n    url: https://docs.example/\n    model: docs-agent\nother: [1, 2]\n",
         two},
        {"no tabs key", "title: demo\n", {}},
        {"a tab without model",
         "tabs:\n  - label: Shop\n    url: https://shop.example/\n    model: shop-agent\n"
         "  - label: Docs\n    url: https://docs.example/\n",
         {}},
        {"a key twice in a tab",
         "tabs:\n  - label: Shop\n    label: Again\n    url: https://shop.example/\n    model: shop-agent\n", {}},
        {"tabs twice",
         "tabs:\n  - label: Shop\n    url: https://shop.example/\n    model: shop-agent\ntabs: []\n", {}},
        {"two documents",
         "tabs:\n  - label: Shop\n    url: https://shop.example/\n    model: shop-agent\n---\ntabs: []\n", {}},
        {"wrong type", "tabs: shop\n", {}},
        {"not YAML", "tabs: [\n", {}},
        {"not UTF-8", "tabs:\n  - label: \xff\xfe\n    url: u\n    model: m\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the previous case left behind, so that a case without yaml really runs
        // without a file. The error code form does not throw when there is nothing to remove, as
        // in the first case.
        fs::remove(dir.path() / "config/demo.yaml", ec);
        if (c.yaml) write(*c.yaml);
        corvane::log::ScopedCapture logs;
        // Takes no path: the file is found through the working directory that the fixture has set.
        EXPECT_EQ(pages::load_demo_config(), c.tabs);
        // Even an unreadable or malformed file leaves no log record, so the empty list is the only
        // sign of it.
        EXPECT_TRUE(logs->records().empty());
    }
}

TEST_F(DemoFixture, OverlayShowsTheTabsOfTheFileAsItIsNow) {
    // The url tries to close its attribute and open a script tag. YAML single quotes keep it as
    // written, so the escaping has to be done by the page.
    write("tabs:\n  - label: \"Tea & <Cakes>\"\n    url: 'https://x.example/?q=\"><script>'\n    model: tea\n");
    auto first = get("/demo/overlay");
    ASSERT_EQ(static_cast<int>(first.status), 200);
    EXPECT_EQ(std::string(first.headers[http::field::content_type]), "text/html; charset=utf-8");
    EXPECT_EQ(first.headers.count(http::field::cache_control), 0u);
    EXPECT_EQ(occurrences(first.body, "<!--__TABS__-->"), 0u);
    EXPECT_NE(first.body.find("<nav id=\"tabs\">\n"
                              R"(  <button data-url="https://x.example/?q=&quot;&gt;&lt;script&gt;" data-model="tea">)"
                              "Tea &amp; &lt;Cakes&gt;</button>\n</nav>"),
              std::string::npos);
    // Makes sure the raw label does not also appear elsewhere in the page, beside its escaped
    // form.
    EXPECT_EQ(first.body.find("<Cakes>"), std::string::npos);

    // Edited between two requests: the next page shows the new tabs.
    write("tabs:\n  - label: A\n    url: https://a.example/\n    model: a\n"
          "  - label: B\n    url: https://b.example/\n    model: b\n");
    auto second = get("/demo/overlay");
    // The tabs are joined by one line break, with none added after the last; the break before the
    // closing nav tag comes from the template.
    EXPECT_NE(second.body.find("<nav id=\"tabs\">\n"
                               "  <button data-url=\"https://a.example/\" data-model=\"a\">A</button>\n"
                               "  <button data-url=\"https://b.example/\" data-model=\"b\">B</button>\n</nav>"),
              std::string::npos);
    // The tab of the first request must be gone, which a page kept from before would fail.
    EXPECT_EQ(second.body.find("Cakes"), std::string::npos);

    // Gone: an empty tab bar.
    fs::remove(dir.path() / "config/demo.yaml");
    auto third = get("/demo/overlay");
    EXPECT_EQ(static_cast<int>(third.status), 200);
    // With no tabs the placeholder is replaced by nothing, so the line breaks on either side of it
    // meet and leave one empty line.
    EXPECT_NE(third.body.find("<nav id=\"tabs\">\n\n</nav>"), std::string::npos);
    EXPECT_EQ(occurrences(third.body, "<button"), 0u);
}

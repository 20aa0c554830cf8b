// The site and the downloads served by the real program, with its start-up
// and reload records.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/git_http_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Writes a site into the test's folder and reads it back over HTTP from the running program.
// Reloads happen in that other process at a time the test cannot know, so a test that changes
// files has to poll with index_shows or wait for a log line before it checks the result.
struct SiteServer : ServerFixture {
    // Writes the pages first and the index last, so the files that the cards link to exist once
    // the new index appears. With pages = 2 these are p0.md and p1.md. Nothing is deleted: a later
    // call with a smaller count leaves the old page files on disk and merely shortens the card
    // list.
    void site(const std::string& title, int pages) {
        std::string cards;
        for (int i = 0; i < pages; ++i) {
            const std::string n = std::to_string(i);
            cards += "  - title: Page " + n + "\n    href: p" + n + ".html\n";
            write("config/web/pages/p" + n + ".md", "# Page " + n + "\n");
        }
        write("config/web/index.md", "---\ntitle: " + title + "\ncards:\n" + cards + "---\nWelcome\n");
    }
    void SetUp() override {
        ServerFixture::SetUp();
        // The tests wait for log lines of the program, which is why the filter is set to info. The
        // tests that take their configuration from a repository put the same filter in the
        // server.yaml they commit.
        write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    }
    // Drops the status, and returns an empty string both for no answer and for an empty body.
    // Checks that depend on the status call http_get or http_request directly.
    std::string body(const std::string& target) {
        auto answer = http_get(port, target);
        return answer ? answer->second : std::string();
    }
    // Polls until the index holds `text`.
    bool index_shows(const std::string& text) {
        // Up to 300 tries with 50 ms between them, so about 15 seconds plus the time of the
        // requests. A request without an answer counts as "not yet" and is tried again.
        for (int i = 0; i < 300; ++i) {
            if (body("/").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Keeps the order in which the headers arrived, since the caller compares the sequence and not
    // just the set.
    std::vector<std::string> names(const HttpAnswer& a) {
        std::vector<std::string> out;
        for (const auto& [n, v] : a.headers) out.push_back(n);
        return out;
    }
};

}  // namespace

TEST_F(SiteServer, LoadsAtStartUpAndFollowsTheWatcher) {
    site("First", 2);
    write("config/web/about.html", "<p>about</p>");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // The count covers the two Markdown pages behind the cards; neither the index nor about.html
    // is part of it.
    EXPECT_TRUE(server->wait_output("Markdown site loaded from config/web: 2 pages", 5s)) << server->stdout_text();

    auto index = http_request(port, "GET", "/", {{"Host", "h.example"}});
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<title>First</title>"), std::string::npos);
    EXPECT_NE(index->body.find("<link rel=\"canonical\" href=\"http://127.0.0.1/\">"), std::string::npos);
    const std::vector<std::string> page_headers = {"content-type", "etag", "cache-control", "x-content-type-options",
                                                   "x-frame-options", "referrer-policy", "content-security-policy"};
    auto site_names = names(*index);
    // The listener adds the framing headers after the handler's.
    ASSERT_GE(site_names.size(), page_headers.size());
    // The 7 has to match the length of page_headers. The size assertion above keeps begin() + 7
    // inside the list when the reply has fewer headers.
    EXPECT_EQ(std::vector<std::string>(site_names.begin(), site_names.begin() + 7), page_headers);
    auto etag = index->header("etag");
    ASSERT_TRUE(etag);
    // Sending back the tag of the unchanged index must give 304 with neither a body nor a content
    // type.
    auto again = http_request(port, "GET", "/", {{"Host", "h.example"}, {"If-None-Match", *etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
    EXPECT_EQ(again->header_count("content-type"), 0u);
    auto head = http_request(port, "HEAD", "/p1.html");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    // The heading text becomes the anchor id, "Page 1" giving "page-1", and the link points at
    // that same id.
    EXPECT_NE(body("/p1.html").find("<h1><a href=\"#page-1\" aria-hidden=\"true\" class=\"anchor\" id=\"page-1\"></a>"
                                    "Page 1</h1>"),
              std::string::npos);
    // An .html file in the site folder is served as it is, with no template around it.
    EXPECT_EQ(body("/about.html"), "<p>about</p>");
    EXPECT_EQ(http_get(port, "/missing.html")->first, 404);

    // A change below the configuration root replaces the site.
    site("Second", 3);
    // Files are written while the program runs, so the new title shows up only after a reload; the
    // poll bridges that delay.
    ASSERT_TRUE(index_shows("<title>Second</title>")) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("Site reloaded from config/web: 3 page(s)", 10s)) << server->stdout_text();

    // A broken index keeps the site that is served.
    write("config/web/index.md", "no front matter\n");
    // The failure record is awaited before the title is checked. Without that wait, the check
    // below could pass simply because the reload had not been tried yet.
    EXPECT_TRUE(server->wait_output("Site reload failed, keeping the previous site: index.md: missing YAML front "
                                    "matter (--- ... ---)",
                                    10s))
        << server->stdout_text();
    EXPECT_NE(body("/").find("<title>Second</title>"), std::string::npos);

    // No agent template parses: the agents stay, the site still reloads.
    write("config/agents/helper/agent.yaml", "name: [unclosed\n");
    // This also replaces the broken index from the step before, without which the site could not
    // load again.
    site("Third", 1);
    ASSERT_TRUE(index_shows("<title>Third</title>")) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("keeping the previous ones", 5s)) << server->stdout_text();
    server->signal(SIGTERM);
    // SIGTERM must end the program by itself with exit code 0 within 30 seconds; a result without
    // a value fails the comparison too.
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

TEST_F(SiteServer, WithoutASiteThePagesAreNotFound) {
    // No site is written, so config/web has no index. That must not stop the program from starting
    // and reporting healthy.
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    EXPECT_TRUE(server->wait_output("Markdown site disabled: no site content: config/web/index.md (nor any .html "
                                    "pages in config/web)",
                                    5s))
        << server->stdout_text();
    auto index = http_request(port, "GET", "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 404);
    // The tag is expected on the 404 reply as well.
    EXPECT_TRUE(index->header("etag"));
    EXPECT_EQ(http_get(port, "/sitemap.xml")->first, 404);
    // robots.txt and the icon are answered without a site, unlike the sitemap and the index.
    auto robots = http_get(port, "/robots.txt");
    EXPECT_EQ(robots->second, "User-agent: *\nAllow: /\nSitemap: http://localhost/sitemap.xml\n");
    auto icon = http_get(port, "/favicon.ico");
    EXPECT_EQ(icon->first, 200);
    EXPECT_EQ(icon->second.size(), 218u);
    // The redirect itself is what is checked here: http_get hands back the 308 instead of
    // following it.
    EXPECT_EQ(http_get(port, "/site")->first, 308);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

TEST_F(SiteServer, RepositoryPollReplacesTheSite) {
    const fs::path origin = dir.path() / "origin";
    // Rewrites the same files on each call, so two commits differ in the title alone. The lambda
    // has to return void because of the ASSERT inside, and a failed ASSERT leaves the lambda but
    // not the test.
    auto commit = [&](const std::string& title) {
        fs::create_directories(origin / "agents/first");
        fs::create_directories(origin / "web/pages");
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on disk before commit_all runs.
        std::ofstream(origin / "agents/first/agent.yaml") << "name: first\ninstructions: x\n";
        std::ofstream(origin / "web/pages/a.md") << "A\n";
        // Live reload is off, so the second title has to come in through the repository poll.
        std::ofstream(origin / "server.yaml") << "kernel:\n  live_reload: false\nlogging:\n  filter: brenlow=info\n";
        std::ofstream(origin / "web/index.md") << "---\ntitle: " << title << "\ncards:\n  - title: A\n    href: a.html\n---\n";
        ASSERT_TRUE(commit_all(origin, title));
    };
    commit("Polled one");
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["CORVANE_CONFIG_POLL"] = "1";
    // Makes git ignore the machine's system-wide configuration, so local settings cannot change
    // the outcome.
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    ASSERT_TRUE(index_shows("<title>Polled one</title>")) << server->stdout_text();
    // The program is not restarted between the commits; the new title must reach the running
    // server.
    commit("Polled two");
    ASSERT_TRUE(index_shows("<title>Polled two</title>")) << server->stdout_text();
    // Matches the start of the line only, since the folder named after it is not spelled out here.
    EXPECT_TRUE(server->wait_output("Site reloaded from ", 10s)) << server->stdout_text();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

// A repository's links and sources that lead out of its site folder are
// refused when the site loads; what stays inside is served.
TEST_F(SiteServer, RepositoryLinksOutOfTheSiteAreRefusedAtLoad) {
    // The .env file, the data folder and the process environment each get their own marker text,
    // so a page that carried one would show where it came from.
    write(".env", "CORVANE_TEST_TOKEN=env-file-secret\n");
    write("data/web_user_secret", "data-folder-secret");
    const fs::path origin = dir.path() / "origin";
    fs::create_directories(origin / "web/pages");
    fs::create_directories(origin / "agents/first");
    std::ofstream(origin / "agents/first/agent.yaml") << "name: first\ninstructions: x\n";
    std::ofstream(origin / "server.yaml") << "logging:\n  filter: brenlow=info\n";
    std::ofstream(origin / "web/pages/a.md") << "Inside\n";
    // This entry leads out of the site by a relative source path, where the cases below use
    // symbolic links.
    std::ofstream(origin / "web/index.md")
        << "---\ntitle: T\ncards:\n  - title: A\n    href: a.html\n"
           "extra_pages:\n  - title: Up\n    href: doc-up.html\n    src: ../../../../.env\n---\n";
    // Git stores a link as its target text. The three absolute links therefore still point to the
    // same outside places from a checkout, while the relative one is resolved next to itself and
    // ends at web/pages/a.md inside the site.
    fs::create_symlink("/proc/self/environ", origin / "web/environ.html");
    fs::create_symlink(dir.path() / ".env", origin / "web/dotenv.html");
    fs::create_symlink(dir.path() / "data/web_user_secret", origin / "web/secret.html");
    fs::create_symlink("pages/a.md", origin / "web/alias.html");
    ASSERT_TRUE(commit_all(origin, "one"));
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["CORVANE_TEST_TOKEN"] = "environment-secret";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // One refused entry must not cost the rest of the site: the index still has to appear.
    ASSERT_TRUE(index_shows("<title>T</title>")) << server->stdout_text();
    for (const char* page : {"/environ.html", "/dotenv.html", "/secret.html", "/doc-up.html"}) {
        auto answer = http_get(port, page);
        ASSERT_TRUE(answer) << page;
        EXPECT_EQ(answer->first, 404) << page;
        for (const char* secret : {"environment-secret", "env-file-secret", "data-folder-secret"})
            EXPECT_EQ(answer->second.find(secret), std::string::npos) << page;
    }
    // The alias is served under its .html name as raw file text, although its target is Markdown.
    // The card's page a.html goes through the renderer, so there the text is just searched for.
    EXPECT_EQ(body("/alias.html"), "Inside\n");
    EXPECT_NE(body("/a.html").find("Inside"), std::string::npos);
    // Each case has its own reason in the log. Links are reported as refused, the extra page's
    // source as skipped.
    for (const char* line : {"site: refusing 'environ.html': it is under /proc or /sys",
                             "site: refusing 'dotenv.html': it is an environment file",
                             "site: refusing 'secret.html': it is in the server's data folder",
                             "site: skipping 'doc-up.html' (../../../../.env): it is an environment file"})
        EXPECT_TRUE(server->wait_output(line, 5s)) << line << "\n" << server->stdout_text();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

TEST_F(SiteServer, DownloadsFromRelativeAndAbsoluteFolders) {
    write("distrib/corvane-android.apk", "apk-bytes");
    // An empty file, to check a download of length zero in the second half.
    write("elsewhere/corvane-distrib-linux.zip", "");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto apk = http_request(port, "GET", "/distrib/corvane-android.apk");
    ASSERT_TRUE(apk);
    EXPECT_EQ(apk->status, 200);
    EXPECT_EQ(apk->body, "apk-bytes");
    // Guards the three index accesses below, which also fix the order of the headers. The length 9
    // is that of "apk-bytes".
    ASSERT_GE(apk->headers.size(), 3u);
    EXPECT_EQ(apk->headers[0], (std::pair<std::string, std::string>{"content-type",
                                                                    "application/vnd.android.package-archive"}));
    EXPECT_EQ(apk->headers[1], (std::pair<std::string, std::string>{"content-length", "9"}));
    EXPECT_EQ(apk->headers[2], (std::pair<std::string, std::string>{"content-disposition",
                                                                    "attachment; filename=\"corvane-android.apk\""}));
    auto sum = http_request(port, "GET", "/distrib/corvane-android.apk.sha256");
    // No checksum file was written and none is made up on request; the reply names the missing
    // file without its folder.
    EXPECT_EQ(sum->status, 404);
    EXPECT_EQ(sum->body, "distribution file not found: corvane-android.apk.sha256");
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));

    // The variable is passed to a newly started program, so the first one is stopped before this.
    env["CORVANE_DISTRIB_DIR"] = (dir.path() / "elsewhere").string();
    server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto zip = http_request(port, "GET", "/distrib/corvane-distrib-linux.zip");
    EXPECT_EQ(zip->status, 200);
    // An empty file is still a found file: status 200 with an explicit length of "0".
    EXPECT_EQ(zip->header("content-length"), std::optional<std::string>("0"));
    EXPECT_EQ(zip->header("content-type"), std::optional<std::string>("application/zip"));
    // The configured folder replaces the default one and is not added to it, so the file served
    // earlier is now missing.
    EXPECT_EQ(http_get(port, "/distrib/corvane-android.apk")->first, 404);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

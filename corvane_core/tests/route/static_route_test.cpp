/*
 * Checks how a request's rest path becomes a file's bytes and content type, or no result at all.
 * The fixture builds a small document folder with one file and one link pointing outside it, and
 * the tests ask resolve_static_file for names that must be served or refused. Refusals carry no
 * reason, so the refused files are mostly created on disk first to show that a rule, and not a
 * missing file, turned them down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/platform/path_guard.hpp"
#include "corvane/route/static_route.hpp"
#include "corvane/util/text.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture object, so files written or replaced in one test do not show up
// in the next.
struct StaticFiles : ::testing::Test {
    corvane::testkit::TempDir tmp;
    route::StaticRoute r;
    void SetUp() override {
        write("docs/index.html", "<h1>home</h1>");
        write("docs/guide/index.html", "guide");
        write("docs/app.js", "js");
        write("docs/a.txt", "text");
        write("docs/logo.PNG", "png");
        write("docs/archive.tar.gz", "gz");
        write("docs/mod.wasm", "wasm");
        write("docs/.env", "SECRET=1");
        write("docs/a/.cache/x", "x");
        write("secret.txt", "outside");
        // The link itself lies inside docs and its target exists, so plain opening would succeed;
        // resolving has to look at where the link leads.
        fs::create_symlink(tmp.path() / "secret.txt", tmp.path() / "docs/link.txt");
        // The served folder is docs and not the temporary root, which leaves secret.txt as a real
        // file one level above it.
        r.dir = tmp.path() / "docs";
        r.index = "index.html";
    }
    void write(const std::string& rel, const std::string& text) {
        // Parent folders are made first because an output stream does not create them. The stream
        // below is a temporary, so the text is flushed and the file closed at the end of that
        // statement.
        fs::create_directories((tmp.path() / rel).parent_path());
        std::ofstream(tmp.path() / rel) << text;
    }
};

}  // namespace

TEST_F(StaticFiles, ResolvesInsideTheFolderOnly) {
    struct Case {
        const char* rest;
        std::optional<std::string> body;
        const char* type;
    };
    // An empty rest and a folder name both lead to the index file, but "guide/" with its trailing
    // slash is refused. The upper-case .PNG gets the same fallback type that a name without an
    // extension gets.
    const Case cases[] = {
        {"", "<h1>home</h1>", "text/html; charset=utf-8"},
        {"guide", "guide", "text/html; charset=utf-8"},
        {"app.js", "js", "text/javascript; charset=utf-8"},
        {"logo.PNG", "png", "application/octet-stream"},
        {"archive.tar.gz", "gz", "application/octet-stream"},
        {"../secret.txt", std::nullopt, ""},
        {".env", std::nullopt, ""},
        {"a/.cache/x", std::nullopt, ""},
        {"a//b", std::nullopt, ""},
        {"guide/", std::nullopt, ""},
        {"/etc/passwd", std::nullopt, ""},
        {"link.txt", std::nullopt, ""},  // a link out of the folder
        {"missing.txt", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto f = route::resolve_static_file(r, c.rest);
        // Both sides must agree on having a value before the body is dereferenced below.
        ASSERT_EQ(f.has_value(), c.body.has_value()) << c.rest;
        if (f) {
            EXPECT_EQ(f->bytes, *c.body) << c.rest;
            EXPECT_EQ(f->content_type, c.type) << c.rest;
        }
    }
    // Without an index name a folder has nothing to serve, so the two requests that gave pages
    // above now give no result.
    r.index.reset();
    EXPECT_FALSE(route::resolve_static_file(r, ""));
    EXPECT_FALSE(route::resolve_static_file(r, "guide"));
}

TEST_F(StaticFiles, TheServersOwnFilesAreNotServedFromInsideTheFolder) {
    write("docs/data/web_user_secret", "s3cret");
    write("docs/logs/events.db", "rows");
    write("docs/public.txt", "public");
    // Covers::folder is given the folder and must also cover the file inside it; Covers::store
    // below is given the file itself.
    platform::protect_path(tmp.path() / "docs/data", platform::SecretPath::Covers::folder,
                           "it is in the server's data folder");
    platform::protect_path(tmp.path() / "docs/logs/events.db", platform::SecretPath::Covers::store,
                           "it is one of the server's stores or logs");
    // Both files exist under docs and have no hidden part in their names, so it is the protection
    // that refuses them. The public file shows that their neighbours are still served.
    EXPECT_FALSE(route::resolve_static_file(r, "data/web_user_secret"));
    EXPECT_FALSE(route::resolve_static_file(r, "logs/events.db"));
    EXPECT_EQ(route::resolve_static_file(r, "public.txt")->bytes, "public");
    // Asked at every request: a file swapped for a link out of the folder is no longer served.
    fs::remove(tmp.path() / "docs/public.txt");
    fs::create_symlink(tmp.path() / "secret.txt", tmp.path() / "docs/public.txt");
    EXPECT_FALSE(route::resolve_static_file(r, "public.txt"));
}

TEST_F(StaticFiles, ControlCharactersNameNoFile) {
    // Proves that the plain name resolves, so that the refusals below come from the added
    // characters.
    ASSERT_TRUE(route::resolve_static_file(r, "a.txt"));
    // Each would otherwise reach a.txt or app.js: the file system sees a name up to its NUL.
    const std::string rests[] = {
        std::string("a.txt\0.png", 10), std::string("a.txt\0", 6), std::string("\0a.txt", 6),
        "a.txt\x01", "a.txt\t", "a.txt\n", "a.txt\r", "a.txt\x1f", "a.txt\x7f",
        "a.txt\xc2\x80", "a.txt\xc2\x9f", "guide\x0b/index.html", std::string("guide/\0", 7),
    };
    for (const auto& rest : rests) EXPECT_FALSE(route::resolve_static_file(r, rest)) << util::debug_quote(rest);
    // Other non-ASCII text is no control character.
    write("docs/caf\xc3\xa9.txt", "cafe");
    // U+00A0 is the first character after the control range that ends at U+009F, so this pins the
    // upper edge of the check.
    write("docs/\xc2\xa0.txt", "nbsp");
    EXPECT_EQ(route::resolve_static_file(r, "caf\xc3\xa9.txt")->bytes, "cafe");
    EXPECT_EQ(route::resolve_static_file(r, "\xc2\xa0.txt")->bytes, "nbsp");
}

TEST_F(StaticFiles, ContentTypes) {
    EXPECT_EQ(route::content_type_for("x/mod.wasm", {}), "application/wasm");
    // A custom type wins over the built-in one, but its key must carry the dot: "wasm" in the next
    // case is not found and the built-in type stays.
    EXPECT_EQ(route::content_type_for("x/mod.wasm", {{".wasm", "application/x-custom"}}), "application/x-custom");
    EXPECT_EQ(route::content_type_for("x/mod.wasm", {{"wasm", "application/x-custom"}}), "application/wasm");
    EXPECT_EQ(route::content_type_for("x/logo.PNG", {{".PNG", "image/png"}}), "image/png");
    EXPECT_EQ(route::content_type_for("x/README", {}), "application/octet-stream");
    // An empty name counts as hidden, although it has no leading dot.
    EXPECT_TRUE(route::is_hidden_name(""));
    EXPECT_TRUE(route::is_hidden_name(".git"));
    EXPECT_FALSE(route::is_hidden_name("a.git"));
}

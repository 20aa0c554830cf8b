// Finding the browser, and downloading the headless shell from a fake of
// the download service on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <ctime>
#include <fstream>

#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string content;  // a folder entry when the name ends with "/"
    // Permission bits only; make_zip adds the file type S_IFREG to them.
    mode_t mode = 0644;
};

// A zip archive of the entries, made with Unix modes and one fixed time:
// the same entries make the same bytes (and digest) whenever they are made.
std::string make_zip(const std::vector<Entry>& entries) {
    // Zip entries store their time in steps of two seconds, so an even second is kept without
    // rounding.
    constexpr time_t kEntryTime = 1700000000;  // 2023-11-14, an even second
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The opened archive takes over one reference to the buffer and zip_close gives it up. This
    // extra reference keeps the buffer alive so that the finished bytes can be read back
    // afterwards; zip_source_free at the end drops it.
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the memory with the caller. libzip reads it only in
            // zip_close, so `entries` has to stay alive and unchanged until then.
            zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        }
        // Unix modes sit in the upper 16 bits of the external attributes: 0644 with S_IFREG is
        // 0x81A4, stored as 0x81A40000.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFREG | e.mode) << 16));
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0);
    }
    // The archive is written into the buffer here; before this call there are no finished bytes to
    // read.
    zip_close(archive);
    zip_source_open(out);
    // The size is found by seeking to the end, and the second seek goes back so that the read
    // starts at byte 0.
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// One entry for each unpacking rule: the shell is stored without an execute bit, the library has a
// mode of its own, one path climbs out with "..", and one file lies outside the top folder. That
// folder is stripped, so lib/libshell.so lands directly below the cache folder.
const std::vector<Entry> kShell = {
    {"chrome-headless-shell-linux64/", ""},
    {"chrome-headless-shell-linux64/chrome-headless-shell", "#!/bin/sh\necho shell\n", 0644},
    {"chrome-headless-shell-linux64/lib/libshell.so", "library", 0600},
    {"chrome-headless-shell-linux64/../../escaped.txt", "out of the folder"},
    {"top-level.txt", "dropped"},
};

bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// A missing file reads as an empty string, so a comparison with the expected content fails instead
// of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fake download service and the settings that point at it.
class BrowserDownload : public ::testing::Test {
protected:
    // The setup is a method of its own because FailuresLeaveNothingUnpacked runs it again before
    // each case.
    void SetUp() override { serve(); }

    // The service's list and archive, and the settings, as the tests start.
    void serve() {
        // The archive comes first: the site serves these bytes and the digest setting below is
        // computed from them.
        archive = make_zip(kShell);
        site.set("/versions.json", {200, {{"Content-Type", "application/json"}},
                                    R"({"channels":{"Stable":{"channel":"Stable","version":"131.0.1"}}})"});
        // The version in this path has to match the one in the list above, since the download
        // address is built from it.
        site.set("/dl/131.0.1/linux64/chrome-headless-shell-linux64.zip", {200, {}, archive});
        cache = dir.path() / "home" / "cache" / "corvane" / "browser";
        // The cache goes below the temporary folder, and PATH names a folder that is never
        // created, so a browser on the machine's own PATH is not found.
        env.set("XDG_CACHE_HOME", dir.file("home/cache"))
            .set("PATH", dir.file("empty-path"))
            .unset("CORVANE_CHROME_BIN")
            .set("CORVANE_CHROME_VERSIONS_URL", site.url("/versions.json"))
            .set("CORVANE_CHROME_DOWNLOAD_URL", site.url("/dl/"))
            .set("CORVANE_CHROME_SHA256", platform::sha256_hex(archive));
    }

    // Counts from the start of the test: serve() replaces the pages but does not clear the site's
    // record of requests.
    std::size_t archive_requests() const {
        std::size_t n = 0;
        for (const auto& r : site.requests())
            if (r.target.find(".zip") != std::string::npos) ++n;
        return n;
    }

    std::string address() const { return site.url("/dl/131.0.1/linux64/chrome-headless-shell-linux64.zip"); }

    corvane::testkit::TempDir dir;
    corvane::testkit::FixtureSite site;
    platform::ScopedEnv env;
    std::string archive;
    fs::path cache;
};

// Both helpers run the coroutine to its end. download() goes straight to the service, while
// ensure() first accepts a complete cache.
Result<fs::path, std::string> download() { return corvane::testkit::run(pdf_render::download_browser()); }
Result<fs::path, std::string> ensure() { return corvane::testkit::run(pdf_render::ensure_browser()); }

}  // namespace

TEST(BrowserDiscovery, SearchOrder) {
    corvane::testkit::TempDir dir;
    const fs::path edge = dir.write("opt/msedge", "edge");
    const fs::path chrome = dir.write("opt/chrome", "chrome");
    // Never written, so it stands for a browser that is not installed.
    const fs::path gone = dir.path() / "opt/none";
    platform::ScopedEnv env;
    env.unset("CORVANE_CHROME_BIN").set("PATH", dir.file("p1") + ":" + dir.file("p2"));
    // Both files exist, so the order of the list decides.
    EXPECT_EQ(pdf_render::find_browser({edge, chrome}), edge);
    EXPECT_EQ(pdf_render::find_browser({gone, chrome}), chrome);
    EXPECT_EQ(pdf_render::find_browser({gone}), std::nullopt);

    // In PATH: the name loop is the outer one.
    dir.write("p1/microsoft-edge", "edge");
    dir.write("p1/chromium", "chromium");
    // The shell wins from the second PATH folder although the first one holds two other browsers:
    // the rank of the name counts before the rank of the folder.
    const fs::path shell = dir.write("p2/chrome-headless-shell", "shell");
    EXPECT_EQ(pdf_render::find_browser({gone}), shell);
    fs::remove(shell);
    // Both remaining browsers are in p1, so this shows that microsoft-edge ranks before chromium.
    EXPECT_EQ(pdf_render::find_browser({gone}), dir.path() / "p1/microsoft-edge");
    // Installed places come before PATH.
    EXPECT_EQ(pdf_render::find_browser({chrome}), chrome);

    // The setting wins when it names a file; a folder or a missing file is passed over.
    env.set("CORVANE_CHROME_BIN", dir.file("opt"));
    EXPECT_EQ(pdf_render::find_browser({chrome}), chrome);
    env.set("CORVANE_CHROME_BIN", dir.file("opt/absent"));
    EXPECT_EQ(pdf_render::find_browser({chrome}), chrome);
    // The setting names edge while the list offers only chrome, so the result can only come from
    // the setting.
    env.set("CORVANE_CHROME_BIN", edge.string());
    EXPECT_EQ(pdf_render::find_browser({chrome}), edge);
}

TEST(BrowserDiscovery, CacheFolder) {
    platform::ScopedEnv env;
    env.set("XDG_CACHE_HOME", "/var/cache/me").set("HOME", "/home/me");
    EXPECT_EQ(pdf_render::browser_cache_dir(), fs::path("/var/cache/me/corvane/browser"));
    // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and the folder falls back to
    // .cache below HOME.
    env.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(pdf_render::browser_cache_dir(), fs::path("/home/me/.cache/corvane/browser"));
    // With neither variable set the base folder is left open; only the last two parts of the path
    // are checked.
    env.unset("XDG_CACHE_HOME").unset("HOME");
    EXPECT_EQ(pdf_render::browser_cache_dir().filename(), "browser");
    EXPECT_EQ(pdf_render::browser_cache_dir().parent_path().filename(), "corvane");
}

TEST_F(BrowserDownload, AMatchingDigestUnpacksTheShell) {
    auto path = download();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, cache / "chrome-headless-shell");
    // The archive stores the shell as 0644, so the execute bit must have been added while
    // unpacking.
    EXPECT_TRUE(executable(*path));
    EXPECT_EQ(read_file(*path), "#!/bin/sh\necho shell\n");
    // Other files keep the mode from the archive, here 0600.
    EXPECT_EQ(fs::status(cache / "lib/libshell.so").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The marker file holds the digest of the archive and a newline.
    EXPECT_EQ(read_file(cache / ".corvane-complete"), platform::sha256_hex(archive) + "\n");
    EXPECT_TRUE(pdf_render::cache_complete(cache));
    EXPECT_FALSE(fs::exists(cache / "top-level.txt"));
    // The search covers the whole temporary folder and not just the cache, because the ".." entry
    // would land above the folder it is unpacked into.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename(), "escaped.txt") << entry.path();
    // rfind with position 0 matches only at the start of the name, so this looks for leftover work
    // folders by their prefix.
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_EQ(entry.path().filename().string().rfind(".unpack-", 0), std::string::npos) << entry.path();

    // A complete cache is used as it is.
    auto again = ensure();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, cache / "chrome-headless-shell");
    // Still one request: the second call was answered from the cache.
    EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(BrowserDownload, AnIncompleteCacheIsDownloadedAgain) {
    fs::create_directories(cache);
    // The shell is there but the marker file is not, so the cache does not count as complete and
    // its content must be replaced.
    std::ofstream(cache / "chrome-headless-shell") << "half written";
    auto path = ensure();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), "#!/bin/sh\necho shell\n");
    EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(BrowserDownload, TwoAtOnceUnpackOnce) {
    using namespace asio::experimental::awaitable_operators;
    auto both = corvane::testkit::run([]() -> asio::awaitable<std::pair<std::string, std::string>> {
        // The && starts both calls and waits for both, so they overlap on one empty cache.
        auto [a, b] = co_await (pdf_render::ensure_browser() && pdf_render::ensure_browser());
        // A failed call yields its error text in place of the path, so the comparisons below print
        // the reason.
        co_return std::pair<std::string, std::string>(a ? a->string() : a.error(), b ? b->string() : b.error());
    }());
    EXPECT_EQ(both.first, (cache / "chrome-headless-shell").string());
    EXPECT_EQ(both.second, both.first);
    EXPECT_EQ(archive_requests(), 1u);
}

// Each case starts from the working setup, breaks one thing and expects its own message. The
// expected texts are built once, before serve() runs again; they stay right because make_zip gives
// the same bytes, and so the same digest, each time.
TEST_F(BrowserDownload, FailuresLeaveNothingUnpacked) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"wrong digest", [&] { env.set("CORVANE_CHROME_SHA256", std::string(64, '0')); },
         "SHA-256 mismatch for " + address() + ": expected " + std::string(64, '0') + ", got " +
             platform::sha256_hex(archive)},
        {"no digest", [&] { env.unset("CORVANE_CHROME_SHA256"); },
         "browser download needs CORVANE_CHROME_SHA256 (the archive's SHA-256); install chromium or set "
         "CORVANE_CHROME_BIN"},
        {"missing archive", [&] { site.set("/dl/131.0.1/linux64/chrome-headless-shell-linux64.zip", {404, {}, "no"}); },
         "download browser " + address() + ": HTTP 404 Not Found"},
        {"a version that is a number",
         [&] { site.set("/versions.json", {200, {}, R"({"channels":{"Stable":{"version":131}}})"}); },
         "no Stable version in last-known-good-versions.json"},
        {"an error page", [&] { site.set("/versions.json", {500, {}, "<html>down</html>"}); },
         "parse chrome versions: "},
        {"a list past its bound",
         [&] {
             // 2 << 20 is 2097152 spaces, twice the bound of 1048576. Leading spaces are valid
             // JSON and the list after them is complete, so only the size can make this case fail.
             site.set("/versions.json", {200, {}, std::string(2 << 20, ' ') +
                                                      R"({"channels":{"Stable":{"version":"131.0.1"}}})"});
         },
         "fetch chrome versions: response larger than 1048576 bytes"},
        {"no shell in the archive",
         [&] {
             const std::string other = make_zip({{"top/readme.txt", "hi"}});
             site.set("/dl/131.0.1/linux64/chrome-headless-shell-linux64.zip", {200, {}, other});
             // The digest matches the new archive, so the check passes and the failure comes from
             // the missing shell.
             env.set("CORVANE_CHROME_SHA256", platform::sha256_hex(other));
         },
         "browser binary 'chrome-headless-shell' not found in zip"},
    };
    for (const auto& c : cases) {
        // Undoes what the case before changed in the pages and the settings.
        serve();
        c.arrange();
        auto result = download();
        ASSERT_FALSE(result) << c.name;
        // Only the start is compared, because the parse error goes on with the parser's own words.
        EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << c.name;
        EXPECT_FALSE(fs::exists(cache / "chrome-headless-shell")) << c.name;
        EXPECT_FALSE(pdf_render::cache_complete(cache)) << c.name;
    }
    // No request at all without a digest; none for the archive when the list fails.
    EXPECT_EQ(site.requests().size(), 9u);
    // The wrong digest, the missing archive and the archive without a shell get as far as asking
    // for the zip.
    EXPECT_EQ(archive_requests(), 3u);
}

// An archive past a limit fails as soon as its bytes pass it: the rest is
// never written, and the entry under way is not left behind.
TEST(BrowserZip, ArchivesPastTheirLimitsStopUnpacking) {
    const std::string zeros(std::size_t{8} << 20, '\0');  // deflates to some 8 KB
    std::string varied;
    // The factor and the modulus have no common divisor, so the 3000 numbers all differ (0, 7919,
    // 5831, ...). Such text packs far less than 200 to 1, which keeps the ratio limit out of the
    // other cases.
    for (int i = 0; i < 3000; ++i) varied += std::to_string(i * 7919 % 10007) + ",";
    const fs::path shell = "top/chrome-headless-shell";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        pdf_render::ZipLimits limits;
        std::string error;  // empty: unpacked
    } cases[] = {
        {"within", {{"top/a", varied}, {shell.string(), "binary", 0755}}, {}, ""},
        {"ratio", {{"top/zeros", zeros}, {shell.string(), "binary", 0755}}, {},
         "browser zip entry top/zeros expands to more than 200 times its packed size"},
        {"total", {{"top/a", varied}, {"top/b", varied}, {shell.string(), "binary", 0755}},
         {100000, varied.size() + 10, 200, 1 << 20},
         "browser zip expands to more than " + std::to_string(varied.size() + 10) + " bytes"},
        {"entries", {{"top/a", "1"}, {"top/b", "2"}, {"top/c", "3"}, {shell.string(), "binary", 0755}},
         {3, 1 << 30, 200, 1 << 20}, "browser zip holds 4 entries; at most 3"},
    };
    for (const auto& c : cases) {
        corvane::testkit::TempDir dir;
        // A new folder for each case, so files from one case cannot hide or fake a result in the
        // next.
        auto unpacked = pdf_render::extract_browser_zip(make_zip(c.entries), dir.path(), "chrome-headless-shell", c.limits);
        if (c.error.empty()) {
            ASSERT_TRUE(unpacked.ok()) << c.name << ": " << unpacked.error();
            EXPECT_EQ(*unpacked, dir.path() / "chrome-headless-shell") << c.name;
            continue;
        }
        ASSERT_FALSE(unpacked.ok()) << c.name;
        EXPECT_EQ(unpacked.error(), c.error) << c.name;
        // Nothing past the limit was written: no shell, no partial entry.
        EXPECT_FALSE(fs::exists(dir.path() / "chrome-headless-shell")) << c.name;
        // The top folder is stripped, so top/zeros would appear as zeros; the .tmp name would
        // betray an entry stopped midway.
        EXPECT_FALSE(fs::exists(dir.path() / "zeros")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "zeros.tmp")) << c.name;
        // In the total case top/a fits whole and the limit leaves 10 bytes more, so unpacking
        // stops inside top/b.
        EXPECT_FALSE(fs::exists(dir.path() / "b")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "b.tmp")) << c.name;
    }
}

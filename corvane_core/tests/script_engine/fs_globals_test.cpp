/*
 * Checks the file functions that scripts can call. Writes must end up inside the scratch directory
 * of the call context, whatever the path looks like, while reads and listings also work outside
 * it. The tests run a script call and then look at the disk directly, so they catch a write that
 * went wrong even if the error text was right. js_throws gives the message of the thrown error, or
 * an empty string when nothing was thrown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_eval;
using testkit::js_quoted;
using testkit::js_throws;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so NUL and non-text bytes compare exactly. A file that cannot be opened
// gives an empty string, which differs from the contents expected in these tests.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FsGlobals, WritePathsInsideAndOutsideTheScratch) {
    testkit::TempDir dir;
    const fs::path scratch = dir.path() / "scratch";
    ScriptCallContext ctx;
    ctx.temp_dir = scratch;  // created on first use
    // The weak form is needed because the scratch does not exist yet. It also resolves links in
    // the temporary path, so the absolute cases below use the real location.
    const std::string root = fs::weakly_canonical(scratch).string();
    struct Case {
        std::string path;
        std::string error;   // "" when the write succeeds
        std::string lands;   // where it lands, relative to the scratch
    };
    const std::string outside = "' is outside the session temp dir";
    // Paths are judged after "." and ".." are resolved: "a/../b.txt" stays inside, while
    // "a/../../b.txt" ends one level above. An absolute path is fine if it lies under the scratch.
    // The scratch directory itself, reached by ".", "" or "d/..", is no target for a write and
    // gets the same error.
    for (const Case& c : std::vector<Case>{
             {"out/report.txt", "", "out/report.txt"},
             {"a/../b.txt", "", "b.txt"},
             {"./c.txt", "", "c.txt"},
             {root + "/abs.txt", "", "abs.txt"},
             {root + "/x/../abs2.txt", "", "abs2.txt"},
             {"../x.txt", "fs_write: path '../x.txt" + outside, ""},
             {"a/../../b.txt", "fs_write: path 'a/../../b.txt" + outside, ""},
             {"/etc/passwd-not", "fs_write: path '/etc/passwd-not" + outside, ""},
             {dir.file("sibling.txt"), "fs_write: path '" + dir.file("sibling.txt") + outside, ""},
             {".", "fs_write: path '." + outside, ""},
             {"", "fs_write: path '" + outside, ""},
             {"d/..", "fs_write: path 'd/.." + outside, ""},
         }) {
        const std::string message = js_throws("fs_write(" + js_quoted(c.path) + ", 'content')", ctx);
        EXPECT_EQ(message, c.error) << c.path;
        if (c.error.empty()) {
            EXPECT_EQ(slurp(scratch / c.lands), "content") << c.path;
        }
    }
    // These are the places where the two refused relative paths would have landed, next to the
    // scratch.
    EXPECT_FALSE(fs::exists(dir.path() / "x.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "b.txt"));
    // A second write replaces the content.
    EXPECT_EQ(js_throws("fs_write('out/report.txt', 'new')", ctx), "");
    EXPECT_EQ(slurp(scratch / "out/report.txt"), "new");
}

TEST(FsGlobals, LinksCannotLeadOutOfTheScratch) {
    testkit::TempDir dir;
    const fs::path scratch = dir.path() / "scratch";
    const fs::path elsewhere = dir.path() / "elsewhere";
    // Here the scratch must exist beforehand, since the links are placed in it before the first
    // call.
    fs::create_directories(scratch);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, scratch / "dirlink");
    // The content differs from what the scripts try to write, so a write through the file link
    // would show at the end.
    std::ofstream(elsewhere / "target.txt") << "keep";
    fs::create_symlink(elsewhere / "target.txt", scratch / "filelink");
    ScriptCallContext ctx;
    ctx.temp_dir = scratch;
    // The text of the path stays inside the scratch, and it is the link on the way that leads out.
    // The next case has the link as the last part, where the write would replace the target's
    // content.
    EXPECT_EQ(js_throws("fs_write('dirlink/x.txt', 'no')", ctx),
              "fs_write: path 'dirlink/x.txt' is outside the session temp dir");
    EXPECT_EQ(js_throws("fs_write('filelink', 'no')", ctx), "fs_write: path 'filelink' is outside the session temp dir");
    EXPECT_EQ(js_throws("fs_write_bytes('filelink', 'bm8=')", ctx),
              "fs_write: path 'filelink' is outside the session temp dir");
    EXPECT_FALSE(fs::exists(elsewhere / "x.txt"));
    // An error alone would not prove that the target was left untouched, as a file could be
    // emptied before the refusal.
    EXPECT_EQ(slurp(elsewhere / "target.txt"), "keep");
}

TEST(FsGlobals, WritesNeedAScratchDirectory) {
    testkit::TempDir dir;
    dir.write("r.txt", "readable");
    // Both write functions share this text, so fs_write_bytes also reports under the name
    // fs_write.
    const std::string no_temp =
        "fs_write: no temp dir in this call context (writes are only allowed inside the session scratch)";
    EXPECT_EQ(js_throws("fs_write('a.txt', 'x')"), no_temp);
    EXPECT_EQ(js_throws("fs_write_bytes('a.txt', 'eA==')"), no_temp);
    // The same kind of context without a temporary directory is enough for reading.
    EXPECT_EQ(*js_eval("fs_read(" + js_quoted(dir.file("r.txt")) + ")"), Json("readable"));
    ScriptCallContext blocked;
    dir.write("file", "x");
    // The parent of this directory is a regular file, so creating it on first use must fail and
    // the failure must reach the script.
    blocked.temp_dir = dir.path() / "file" / "sub";
    EXPECT_TRUE(js_throws("fs_write('a.txt', 'x')", blocked).starts_with("fs_write: temp dir unavailable: "))
        << js_throws("fs_write('a.txt', 'x')", blocked);
}

TEST(FsGlobals, BytesReadsAndListing) {
    testkit::TempDir dir;
    dir.write("list/b", "");
    dir.write("list/A", "");
    dir.write("list/a/inner", "");
    // A lone E9 byte is not valid UTF-8, so fs_read must refuse this file, while fs_read_bytes
    // returns it unchanged as base64.
    dir.write("latin1.txt", "caf\xE9");
    ScriptCallContext ctx;
    ctx.temp_dir = dir.path() / "scratch";
    // Names come sorted by byte value, with upper case first. The folder "a" is listed by its bare
    // name and its content is left out.
    EXPECT_EQ(*js_eval("fs_list(" + js_quoted(dir.file("list")) + ")"), Json::parse(R"(["A","a","b"])"));
    EXPECT_TRUE(js_throws("fs_list(" + js_quoted(dir.file("none")) + ")").starts_with("fs_list('" + dir.file("none") + "'): "));
    EXPECT_TRUE(js_throws("fs_read(" + js_quoted(dir.file("latin1.txt")) + ")")
                    .starts_with("fs_read('" + dir.file("latin1.txt") + "'): "));
    EXPECT_EQ(*js_eval("fs_read_bytes(" + js_quoted(dir.file("latin1.txt")) + ")"), Json("Y2Fm6Q=="));
    EXPECT_TRUE(js_throws("fs_read(" + js_quoted(dir.file("none")) + ")").starts_with("fs_read('" + dir.file("none") + "'): No such file"));
    EXPECT_TRUE(js_throws("fs_read_bytes(" + js_quoted(dir.file("none")) + ")").starts_with("fs_read_bytes('"));

    EXPECT_EQ(js_throws("fs_write_bytes('bin/x.bin', 'AP8=')", ctx), "");
    // The length is given because the expected bytes start with a NUL, which would otherwise end
    // the string at once.
    EXPECT_EQ(slurp(ctx.temp_dir.value() / "bin/x.bin"), std::string("\x00\xFF", 2));
    // Bad base64 fails before any directory is created.
    EXPECT_TRUE(js_throws("fs_write_bytes('nodir/x.bin', '***')", ctx).starts_with("fs_write_bytes('nodir/x.bin'): invalid base64: "));
    EXPECT_FALSE(fs::exists(ctx.temp_dir.value() / "nodir"));
}

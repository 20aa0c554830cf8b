/*
 * Checks the built-in tools through their public functions, mostly by comparing the exact text a
 * caller gets. The reading and fetching tests put a ScopedToolReach in place first, which sets the
 * folders and addresses the tools may use, then serve content from a temporary folder or a local
 * site. Expected windows of text are built from a generated pattern in which characters and bytes
 * differ, so an offset counted in bytes would show up as a mismatch. The last tests cover the
 * cutting of PEM blocks and the limit on body size.
 */
#include <gtest/gtest.h>

#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "corvane_tools/builtin/char_window.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// 20,000 characters: Cyrillic letters, emoji and ASCII in turn, so that
// characters, bytes and UTF-16 units all count differently.
std::string mixed_text(std::size_t chars) {
    // The pieces take 2, 4, 1 and 3 bytes, so four characters are 10 bytes and 5 UTF-16 units.
    // 20000 characters make 50000 bytes, and the default window of 8000 characters makes 20000
    // bytes.
    const char* pieces[] = {"\xd0\x96", "\xf0\x9f\x98\x80", "a", "\xe2\x82\xac"};
    std::string text;
    for (std::size_t i = 0; i < chars; ++i) text += pieces[i % 4];
    return text;
}

std::string chars_from(const std::string& text, std::size_t from, std::size_t count) {
    // A shorter mixed_text is the beginning of any longer one, so cutting off the bytes of the
    // first `from` characters leaves the window. For from 10 and count 3, 26 of 32 bytes are cut
    // and 6 remain: "a", the euro sign and the Cyrillic letter. This holds for texts made by
    // mixed_text.
    std::string rebuilt = mixed_text(from + count);
    return rebuilt.substr(mixed_text(from).size());
}

// The rules of a server whose tools may read below `dir` and reach the fake
// sites of the tests on 127.0.0.1.
ToolReach test_reach(const std::filesystem::path& dir) {
    ToolReach reach = tool_reach_for(config::ServerConfig{}, dir / "config");
    reach.files = reach.files.with_allowed({dir.string()});
    // Loopback addresses are refused unless admitted, and the fixture site listens on one.
    reach.addresses.admit_hosts = {"127.0.0.1"};
    return reach;
}

ToolResult fs_read(Json args) { return corvane::testkit::run(builtin_tools::fs_read(std::move(args))); }
ToolResult http_fetch(Json args) { return corvane::testkit::run(builtin_tools::http_fetch(std::move(args))); }

}  // namespace

TEST(Builtins, DefinitionsAndRegistrationOrder) {
    auto names = builtin_tool_names();
    // The order is part of the check, not just the set of names.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].first, "fs_read");
    EXPECT_EQ(names[1].first, "http_fetch");
    EXPECT_EQ(names[2].first, "job_done");
    for (auto& [name, handler] : names) {
        ASSERT_TRUE(handler);
        ASSERT_TRUE(builtin_tool_by_name(name));
        EXPECT_FALSE(builtin_tool_by_name(name)->ui);
    }
    // Names are matched with case, and an empty name finds nothing.
    EXPECT_FALSE(builtin_tool_by_name("Job_done"));
    EXPECT_FALSE(builtin_tool_by_name(""));
    // Comparing the whole dump pins the wording, the parameter types and the required list; any
    // change to the definition has to be repeated here.
    EXPECT_EQ(builtin_tools::fs_read_definition().to_json().dump(),
              R"j({"description":"Read the contents of a file. Use max_chars (default 8000, 0=unlimited) and start_char for pagination.","name":"fs_read","parameters":{"properties":{"max_chars":{"description":"Max chars (default 8000, 0=unlimited)","type":"integer"},"path":{"description":"Path to the file to read","type":"string"},"start_char":{"description":"Start from offset","type":"integer"}},"required":["path"],"type":"object"}})j");
    EXPECT_EQ(builtin_tools::job_done_definition().to_json().dump(),
              R"({"description":"Call when you have completed your task. Provide a brief reason.","name":"job_done","parameters":{"properties":{"reason":{"description":"Summary of what was accomplished","type":"string"}},"required":["reason"],"type":"object"}})");
    auto fetch = builtin_tools::http_fetch_definition();
    EXPECT_EQ(fetch.parameters->at("required"), Json::array({"url"}));
    EXPECT_TRUE(fetch.description.starts_with("Fetch a URL and return its content. Use max_chars"));
    EXPECT_NE(fetch.description.find("offset \xe2\x80\x94 useful"), std::string::npos);
}

// Only a JSON integer that is not negative counts. 100.0 and 1e3 are whole numbers but parse as
// floating point, so they give no value, just like a string or null. The largest case is 2^64 - 1,
// the top of the result type.
TEST(Builtins, CountArgumentsTable) {
    struct Case {
        const char* args;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {R"({"n":100})", 100},   {R"({"n":0})", 0},          {R"({"n":-5})", std::nullopt},
        {R"({"n":12.5})", std::nullopt}, {R"({"n":"100"})", std::nullopt}, {R"({"n":100.0})", std::nullopt},
        {R"({"n":1e3})", std::nullopt},  {R"({"n":null})", std::nullopt},  {R"({})", std::nullopt},
        {R"({"n":18446744073709551615})", 18446744073709551615ull},
    };
    for (const auto& c : cases) EXPECT_EQ(builtin_tools::count_argument(Json::parse(c.args), "n"), c.value) << c.args;
    // An argument value that is not an object gives no value instead of throwing.
    EXPECT_EQ(builtin_tools::count_argument(Json::array(), "n"), std::nullopt);
}

TEST(Builtins, FsReadWindowsAndNotes) {
    corvane::testkit::TempDir dir;
    ScopedToolReach reach(test_reach(dir.path()));
    const std::string text = mixed_text(20000);
    const std::string path = dir.write("doc.txt", text).string();

    auto first = fs_read({{"path", path}});
    ASSERT_TRUE(first.success);
    // Without max_chars the window is 8000 characters, and the note names the offset to go on
    // from.
    EXPECT_EQ(first.content, mixed_text(8000) +
                                 "\n(truncated: chars 0-8000 of 20000 total. Use start_char=8000 to read more)");
    EXPECT_FALSE(first.data);
    EXPECT_EQ(first.cost, ToolCost{});

    auto tail = fs_read({{"path", path}, {"start_char", 16000}});
    // The window could reach to 24000 but the text ends at 20000, so 4000 characters come back and
    // the note has no offset to continue from.
    EXPECT_EQ(tail.content, chars_from(text, 16000, 4000) + "\n(20000 chars total)");

    // A start past the end is no error: the window is empty and only the total is given.
    EXPECT_EQ(fs_read({{"path", path}, {"start_char", 25000}}).content, "\n(20000 chars total)");
    EXPECT_EQ(fs_read({{"path", path}, {"max_chars", 0}}).content, text + "\n(20000 chars total)");
    // A limit equal to the length is not a truncation, so the note is the same as for unlimited.
    EXPECT_EQ(fs_read({{"path", path}, {"max_chars", 20000}}).content, text + "\n(20000 chars total)");
    // The end of the range is exclusive: characters 10, 11 and 12 are shown and the next read
    // starts at 13.
    EXPECT_EQ(fs_read({{"path", path}, {"start_char", 10}, {"max_chars", 3}}).content,
              chars_from(text, 10, 3) + "\n(truncated: chars 10-13 of 20000 total. Use start_char=13 to read more)");
    // Unusable values are not reported; the read falls back to the default window and gives the
    // same text as the first call.
    for (Json bad : {Json(-5), Json(12.5), Json("100"), Json(100.0)})
        EXPECT_EQ(fs_read({{"path", path}, {"max_chars", bad}}).content, first.content) << bad.dump();
}

TEST(Builtins, FsReadFailures) {
    corvane::testkit::TempDir dir;
    ScopedToolReach reach(test_reach(dir.path()));
    // The byte 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it, so the file is
    // not valid UTF-8.
    const std::string latin1 = dir.write("latin1.txt", "caf\xe9").string();
    struct Case {
        Json args;
        std::string prefix;
    } cases[] = {
        {Json::object(), "Error: path is required"},
        {{{"path", 5}}, "Error: path is required"},
        {{{"path", ""}}, "Error: path is required"},
        {{{"path", dir.file("missing.txt")}}, "Error reading file: No such file or directory"},
        {{{"path", latin1}}, "Error reading file: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = fs_read(c.args);
        EXPECT_FALSE(r.success) << c.args.dump();
        // Only the start is compared, so more text may follow the reason.
        EXPECT_TRUE(r.content.starts_with(c.prefix)) << r.content;
    }
}

TEST(Builtins, HttpFetchBodiesAndNotes) {
    corvane::testkit::FixtureSite site;
    corvane::testkit::TempDir dir;
    ScopedToolReach reach(test_reach(dir.path()));
    const std::string text = mixed_text(20000);
    site.set("/doc", {200, {{"Content-Type", "text/plain; charset=utf-8"}}, text});
    site.set("/missing", {404, {{"Content-Type", "text/html"}}, "<h1>Not here</h1>"});
    site.set("/latin1", {200, {{"Content-Type", "text/plain; charset=iso-8859-1"}}, "caf\xe9"});
    site.set("/moved", {302, {{"Location", "/doc"}}, ""});

    auto first = http_fetch({{"url", site.url("/doc")}});
    ASSERT_TRUE(first.success) << first.content;
    EXPECT_EQ(first.content, mixed_text(8000) +
                                 "\n(truncated: chars 0-8000 of 20000 total. Use start_char=8000 to read more)");
    // Unlike fs_read, the note for a later window gives its range even when the text ends there.
    EXPECT_EQ(http_fetch({{"url", site.url("/doc")}, {"start_char", 16000}}).content,
              chars_from(text, 16000, 4000) + "\n(chars 16000-20000 of 20000 total)");
    // Past the end the range is empty and starts and ends at the requested offset.
    EXPECT_EQ(http_fetch({{"url", site.url("/doc")}, {"start_char", 25000}}).content,
              "\n(chars 25000-25000 of 20000 total)");
    // The redirect is followed, and max_chars 0 returns all of the target's text.
    EXPECT_EQ(http_fetch({{"url", site.url("/moved")}, {"max_chars", 0}}).content, text + "\n(20000 chars total)");

    auto missing = http_fetch({{"url", site.url("/missing")}});
    // An HTTP error status is not a failed call: the caller gets the body of the error page.
    EXPECT_TRUE(missing.success);
    EXPECT_EQ(missing.content, "<h1>Not here</h1>\n(17 chars total)");
    // The body is not converted from the declared charset. The byte that is not valid UTF-8
    // becomes one U+FFFD, three bytes long but counted as one character, hence 4.
    EXPECT_EQ(http_fetch({{"url", site.url("/latin1")}}).content, "caf\xef\xbf\xbd\n(4 chars total)");
    EXPECT_EQ(site.requests().front().method, "GET");
}

TEST(Builtins, HttpFetchFailures) {
    EXPECT_EQ(http_fetch(Json::object()).content, "Error: url is required");
    EXPECT_EQ(http_fetch({{"url", ""}}).content, "Error: url is required");
    auto refused = http_fetch({{"url", "http://127.0.0.1:1/"}});
    EXPECT_FALSE(refused.success);
    // Only the prefix is fixed; the reason after it is left open.
    EXPECT_TRUE(refused.content.starts_with("Error fetching URL: ")) << refused.content;
    auto bad = http_fetch({{"url", "not a url"}});
    EXPECT_FALSE(bad.success);
    EXPECT_TRUE(bad.content.starts_with("Error fetching URL: ")) << bad.content;
}

// The path and the address are the caller's: only what the server's rules let
// tools reach.
TEST(Builtins, ReadAndFetchStayWithinTheServersRules) {
    corvane::testkit::TempDir dir;
    corvane::testkit::TempDir other;
    // It lies in a second temporary folder, which is not on the list of allowed ones.
    const std::string outside = other.write("secret.txt", "SECRET").string();
    ToolReach rules = test_reach(dir.path());
    corvane::testkit::FixtureSite site;
    site.set("/secret", {200, {}, "SECRET"});
    // The target is the site's plain address, not public.test, so following it means a new check
    // against the rules.
    site.set("/moved", {302, {{"Location", site.url("/secret")}}, ""});
    // Both names lead to the same local site without real DNS, so what sets them apart is that one
    // is admitted.
    auto table = std::make_shared<corvane::http::ResolverTable>();
    table->names["public.test"] = {site.endpoint()};
    table->names["evil.test"] = {site.endpoint()};
    rules.addresses = {{"public.test"}, table};
    ScopedToolReach reach(std::move(rules));

    const std::string port = std::to_string(site.port());
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"path", outside}},
         "Error reading file: '" + outside + "' is not readable by tools: it lies outside the directories tools may read"},
        {{{"path", "/proc/self/environ"}},
         "Error reading file: '/proc/self/environ' is not readable by tools: it is under /proc or /sys"},
        {{{"url", site.url("/secret")}}, "Error fetching URL: ip 127.0.0.1 is not allowed (loopback address)"},
        {{{"url", "http://evil.test:" + port + "/secret"}},
         "Error fetching URL: evil.test resolves to a blocked address 127.0.0.1 (loopback address)"},
        {{{"url", "http://public.test:" + port + "/moved"}},
         "Error fetching URL: ip 127.0.0.1 is not allowed (loopback address)"},
        {{{"url", "http://169.254.169.254/latest/meta-data/"}},
         "Error fetching URL: ip 169.254.169.254 is not allowed (link-local address)"},
    };
    for (const auto& [args, text] : cases) {
        // The argument name picks the tool: cases with a path go to fs_read, the others to
        // http_fetch.
        auto r = args.contains("path") ? fs_read(args) : http_fetch(args);
        EXPECT_FALSE(r.success) << args.dump();
        EXPECT_EQ(r.content, text) << args.dump();
    }
    // The messages alone do not prove that nothing was sent; the site's own record shows that no
    // request for the page arrived.
    for (const auto& request : site.requests()) EXPECT_NE(request.path(), "/secret");
}

TEST(Builtins, JobDoneTexts) {
    EXPECT_EQ(builtin_tools::job_done(Json::object()), ToolResult::ok("Job marked as done: task completed"));
    // An empty reason is kept as given; only an absent one or one that is not a string gets the
    // default text.
    EXPECT_EQ(builtin_tools::job_done({{"reason", ""}}), ToolResult::ok("Job marked as done: "));
    EXPECT_EQ(builtin_tools::job_done({{"reason", 5}}).content, "Job marked as done: task completed");
    EXPECT_EQ(builtin_tools::job_done({{"reason", "all filed"}}).content, "Job marked as done: all filed");
}

TEST(ClientBuilder, PemBlocksAreCutFromTheFile) {
    const std::string text =
        "junk\r\n-----BEGIN CERTIFICATE-----\r\nAAA\r\n-----END CERTIFICATE-----\r\n"
        "-----END CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\nunfinished\n"
        "-----BEGIN CERTIFICATE-----\nBBB\nCCC\n-----END CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\nopen at the end";
    auto blocks = corvane::tools::http::pem_certificate_blocks(text);
    // Two of the four opened blocks are complete. The END line without a BEGIN is skipped, the
    // unfinished block is dropped when the next BEGIN comes, and the one still open at the end of
    // the text is dropped too.
    ASSERT_EQ(blocks.size(), 2u);
    // The text around the block is gone and its CRLF line ends have become plain newlines.
    EXPECT_EQ(blocks[0], "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(blocks[1], "-----BEGIN CERTIFICATE-----\nBBB\nCCC\n-----END CERTIFICATE-----\n");
    EXPECT_TRUE(corvane::tools::http::pem_certificate_blocks("").empty());
}

// An endless page is read up to the body limit: the text up to it, and a
// note that the rest was not read.
TEST(Builtins, HttpFetchReadsUpToTheBodyLimit) {
    corvane::testkit::TempDir dir;
    corvane::testkit::FixtureSite site;
    // The first 3000 bytes are already past the limit of 1000 set below, so the cut does not
    // depend on how the page goes on.
    site.set("/endless", {200, {}, std::string(3000, 'x'), true});
    site.set("/short", {200, {}, std::string(1000, 'y')});
    ToolReach rules = test_reach(dir.path());
    rules.max_body_bytes = 1000;
    ScopedToolReach reach(std::move(rules));
    // max_chars 0 turns the character window off, so only the byte limit can shorten the text. A
    // cut body still counts as success.
    auto cut = http_fetch({{"url", site.url("/endless")}, {"max_chars", 0}});
    ASSERT_TRUE(cut.success) << cut.content;
    EXPECT_EQ(cut.content, std::string(1000, 'x') +
                               "\n(1000 chars total)\n(response cut at 1000 bytes (tools.max_body_bytes); the rest was "
                               "not read)");
    auto whole = http_fetch({{"url", site.url("/short")}, {"max_chars", 0}});
    // The body is exactly as long as the limit, and that is not a cut, so the note about the
    // unread rest is absent.
    EXPECT_EQ(whole.content, std::string(1000, 'y') + "\n(1000 chars total)");
}

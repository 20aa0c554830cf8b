/*
 * Checks how file_tool::execute chooses the bytes of a download, works out their MIME type and
 * words its refusals. The helpers build a config from YAML, run one call and turn the result into
 * a string that can be compared. The bytes come from content, data, path, a scratch file, stored
 * state or an earlier tool result, and the tests fix both the order among these and the context
 * each one needs. Path tests run under a ScopedToolReach that limits what tools may read. The last
 * test repeats the main routes through a kernel with loaded tools and real sessions.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/base64.hpp"
#include "corvane_tools/file/file_tool.hpp"
#include "corvane_tools/tessfold/safe_join.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace tk = corvane::tools::testkit;

namespace {

// The extra text is appended after the name line, so it must consist of whole YAML lines such as
// "max_bytes: 10\n". It has to be valid: the parsed value is dereferenced even after a failed
// EXPECT.
FileToolConfig file_config_of(const std::string& extra = "") {
    auto parsed = file_tool::parse_config("kind: file_tool\nname: give\n" + extra);
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

// The prefix lets one comparison cover both the success flag and the text, so a failure reported
// as a success does not pass unnoticed.
std::string outcome(const ToolResult& r) { return (r.success ? "" : "FAILED: ") + r.content; }

// The bytes handed out, decoded from the file block.
std::string bytes_of(const ToolResult& r) {
    EXPECT_TRUE(r.success) << r.content;
    // EXPECT does not leave the function, so a failed result needs this return before the file
    // block is read. The placeholder then differs from the expected bytes and fails the caller's
    // comparison too.
    if (!r.success || !r.visual) return "<none>";
    auto decoded = util::base64_decode((*r.visual)[0]["data"].get<std::string>());
    return decoded ? *decoded : "<bad base64>";
}

// Without a context the call runs as if outside a session, which is enough for content, data and
// path but not for temp, state or source.
ToolResult call(const Json& input, const ToolContext* ctx = nullptr, const std::string& extra = "") {
    return file_tool::execute(file_config_of(extra), ctx, input);
}

// The rules of a server whose tools may read below `dir`.
ToolReach reading(const std::filesystem::path& dir) {
    // The config folder is placed below the allowed folder on purpose, so a refusal of a file in
    // it cannot come from the directory list.
    ToolReach reach = tool_reach_for(config::ServerConfig{}, dir / "config");
    reach.files = reach.files.with_allowed({dir.string()});
    return reach;
}

}  // namespace

TEST(FileTool, MimeTable) {
    // The extension is the part after the last dot, compared without regard to ASCII case:
    // a.tar.gz is judged by gz, which is unknown and gives the general type. A name without a dot
    // is taken as the extension itself, so md is Markdown, while "name." has an empty one.
    struct Case {
        const char* name;
        const char* mime;
    } cases[] = {
        {"report.csv", "text/csv"},   {"Photo.JPG", "image/jpeg"},           {"a.tar.gz", "application/octet-stream"},
        {"md", "text/markdown"},       {"name.", "application/octet-stream"}, {"x.MarkDown", "text/markdown"},
        {"page.HTM", "text/html"},     {"d.json", "application/json"},        {"d.xml", "application/xml"},
        {"p.pdf", "application/pdf"},  {"z.zip", "application/zip"},          {"i.png", "image/png"},
        {"i.jpeg", "image/jpeg"},      {"i.gif", "image/gif"},                {"i.svg", "image/svg+xml"},
        {"t.txt", "text/plain"},       {"x.ßv", "application/octet-stream"},
        {"s.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"d.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"p.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_tool::mime_for_extension(c.name), c.mime) << c.name;
}

TEST(FileTool, SourcesTheirOrderAndTheResult) {
    corvane::testkit::TempDir dir;
    // Held in a named variable so that it lives to the end of the test; a temporary would be
    // destroyed at the end of this statement, before the calls below.
    ScopedToolReach reach(reading(dir.path()));
    const std::string on_disk = dir.write("disk.txt", "from disk").string();
    // The name is trimmed before it is used in the message, in the block and for the MIME type.
    // The size counts bytes: a, comma, b and newline make 4.
    auto r = call({{"name", "  report.csv  "}, {"content", "a,b\n"}});
    EXPECT_EQ(r.content, "File 'report.csv' (4 bytes, text/csv) sent to the user.");
    EXPECT_EQ(r.visual->dump(), R"([{"data":"YSxiCg==","mime":"text/csv","name":"report.csv","type":"file"}])");
    // The file travels in visual alone, so data stays unset.
    EXPECT_FALSE(r.data);
    // A given mime is trimmed and wins over the one the extension would give.
    EXPECT_EQ(call({{"name", "x.bin"}, {"mime", "  text/x-special "}, {"content", "1"}}).content,
              "File 'x.bin' (1 bytes, text/x-special) sent to the user.");

    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"content", ""}, {"data", {1}}})), "");  // content wins, even empty
    // A content that is not text is passed over, so the data is used. It is written as JSON with
    // two spaces of indent.
    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"content", 5}, {"data", {{"b", 1}, {"a", true}}}})),
              "{\n  \"a\": true,\n  \"b\": 1\n}");
    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"data", "hello"}})), "\"hello\"");  // seven bytes
    // A null data counts as absent and the path is next in line. The path is trimmed as well.
    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"data", nullptr}, {"path", "  " + on_disk + " "}})), "from disk");
    // There is no context, so looking at temp would fail. Success shows that path comes first.
    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"path", on_disk}, {"temp", {{"name", "x"}}}})), "from disk");

    // The name is checked before any source. A null source still counts as given and asks for a
    // context, while a path that is a number counts as absent and ends in the message that lists
    // the possible sources.
    struct Case {
        Json input;
        const char* error;
    } cases[] = {
        {{{"content", "x"}}, "argument 'name' (download filename) is required"},
        {{{"name", "   "}, {"content", "x"}}, "argument 'name' (download filename) is required"},
        {{{"name", "f"}, {"path", "   "}}, "argument 'path' must not be empty"},
        {{{"name", "f"}, {"temp", {{"name", "a"}}}}, "'temp' requires caller context (not in a session)"},
        {{{"name", "f"}, {"state", {{"key", "a"}}}}, "'state' requires caller context (not in a session)"},
        {{{"name", "f"}, {"source", nullptr}}, "'source' requires caller context (not in a session)"},
        {{{"name", "f"}, {"path", 5}}, "no file content — pass one of `content`, `data`, `path`, `state` or `source`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(call(c.input)), "FAILED: Error: " + std::string(c.error)) << c.input;
    // Finding the text at position 0 with rfind tests that the message starts with it, leaving
    // open what follows the system's error text.
    EXPECT_EQ(outcome(call({{"name", "f"}, {"path", dir.file("none.txt")}})).rfind(
                  "FAILED: Error: cannot read file '" + dir.file("none.txt") + "': No such file or directory", 0),
              0u);

    // The size limit, checked before a file is held.
    dir.write("ten.txt", "0123456789");
    dir.write("eleven.txt", "0123456789A");
    // The limit is inclusive: 10 bytes pass with max_bytes 10, and 11 are refused.
    EXPECT_TRUE(call({{"name", "f"}, {"path", dir.file("ten.txt")}}, nullptr, "max_bytes: 10\n").success);
    EXPECT_EQ(outcome(call({{"name", "f"}, {"path", dir.file("eleven.txt")}}, nullptr, "max_bytes: 10\n")),
              "FAILED: Error: file is too large (11 bytes > 10 max_bytes)");
    // Inline content meets the same limit, with the same message, as a file on disk.
    EXPECT_EQ(outcome(call({{"name", "f"}, {"content", "0123456789A"}}, nullptr, "max_bytes: 10\n")),
              "FAILED: Error: file is too large (11 bytes > 10 max_bytes)");
    dir.write("a.csv", std::string(1234, 'x'));
    EXPECT_EQ(call({{"name", "a.csv"}, {"path", dir.file("a.csv")}}).content,
              "File 'a.csv' (1234 bytes, text/csv) sent to the user.");
}

// A path is the caller's: the server's list of allowed directories, or the
// tool file's own, and never the server's secrets.
TEST(FileTool, PathsStayWithinTheAllowedDirectories) {
    corvane::testkit::TempDir dir;
    ScopedToolReach reach(reading(dir.path()));
    const std::string notes = dir.write("notes.txt", "notes").string();
    const std::string exported = dir.write("exports/out.csv", "a,b").string();
    const std::string yaml = dir.write("config/server.yaml", "api_key: SECRET").string();
    corvane::testkit::TempDir other;
    const std::string outside = other.write("x.txt", "outside").string();
    // The tool's own list names the config folder outright, to show that listing a folder does not
    // open the server's configuration file inside it.
    const std::string own = "allowed_directories: ['" + (dir.path() / "exports").string() + "', '" +
                            (dir.path() / "config").string() + "']\n";
    auto refusal = [](const std::string& path, const std::string& why) {
        return "FAILED: Error: cannot read file '" + path + "': not readable by tools: " + why;
    };
    EXPECT_EQ(bytes_of(call({{"name", "n.txt"}, {"path", notes}})), "notes");
    // The second temporary folder is in neither list, so this file is refused for its place alone.
    EXPECT_EQ(outcome(call({{"name", "x.txt"}, {"path", outside}})),
              refusal(outside, "it lies outside the directories tools may read"));
    EXPECT_EQ(outcome(call({{"name", "cfg.txt"}, {"path", yaml}})), refusal(yaml, "it is the server's configuration file"));
    // On Linux this file holds the environment of the running process. It lies outside the allowed
    // folder as well, but the reason given is the /proc rule.
    EXPECT_EQ(outcome(call({{"name", "env"}, {"path", "/proc/self/environ"}})),
              refusal("/proc/self/environ", "it is under /proc or /sys"));
    // The tool file's list replaces the server's.
    EXPECT_EQ(bytes_of(call({{"name", "o.csv"}, {"path", exported}}, nullptr, own)), "a,b");
    // The same file was readable above under the server's list. The refusal shows that the two
    // lists are not merged.
    EXPECT_EQ(outcome(call({{"name", "n.txt"}, {"path", notes}}, nullptr, own)),
              refusal(notes, "it lies outside the directories tools may read"));
    EXPECT_EQ(outcome(call({{"name", "cfg.txt"}, {"path", yaml}}, nullptr, own)),
              refusal(yaml, "it is the server's configuration file"));
}

TEST(FileTool, ScratchFiles) {
    corvane::testkit::TempDir dir;
    dir.write("scratch/out.txt", "scratch bytes");
    ToolContext ctx;
    // The names in temp are looked up directly in this folder, so neither a separator nor a parent
    // step is accepted.
    ctx.temp_dir = dir.path() / "scratch";
    EXPECT_EQ(bytes_of(call({{"name", "f"}, {"temp", {{"name", " out.txt "}}}}, &ctx)), "scratch bytes");
    // Two dots are refused anywhere in a name, even in a..b.csv, which would stay inside the
    // folder. The message quotes the name with escapes: a backslash followed by a quote becomes
    // two backslashes and an escaped quote.
    struct Case {
        Json temp;
        std::string error;
    } cases[] = {
        {"out.txt", "temp must be an object { name }"},
        {Json::object(), "temp.name is required"},
        {{{"name", " "}}, "temp.name is required"},
        {{{"name", "../x"}}, "invalid temp file name: \"../x\""},
        {{{"name", "a/b"}}, "invalid temp file name: \"a/b\""},
        {{{"name", "a\\\"b"}}, "invalid temp file name: \"a\\\\\\\"b\""},
        {{{"name", "a..b.csv"}}, "invalid temp file name: \"a..b.csv\""},
        {{{"name", "missing.txt"}}, "cannot read temp file 'missing.txt': No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(call({{"name", "f"}, {"temp", c.temp}}, &ctx)), "FAILED: Error: " + c.error) << c.temp;
    // A context without a scratch folder gets its own message, different from the one for a call
    // with no context at all.
    ToolContext no_dir;
    EXPECT_EQ(outcome(call({{"name", "f"}, {"temp", {{"name", "out.txt"}}}}, &no_dir)),
              "FAILED: Error: temp storage is not configured on this kernel");
    // Called directly, because through the tool an empty name is already stopped by "temp.name is
    // required".
    EXPECT_EQ(tessfold::safe_join("/d", "").error(), "invalid temp file name: \"\"");
    EXPECT_EQ(tessfold::safe_join("/d", "ok.txt").value(), std::filesystem::path("/d/ok.txt"));
}

TEST(FileTool, StateAndSourceReferences) {
    tk::ToolKernel k;
    // Each id can be left out on its own, so the cases below can take away exactly the one that a
    // scope needs.
    auto ctx_of = [&](std::optional<std::string> user, std::optional<std::string> session,
                      std::optional<std::string> agent) {
        ToolContext ctx;
        ctx.state_store = k.store;
        ctx.user_id = std::move(user);
        ctx.session_id = std::move(session);
        ctx.template_name = std::move(agent);
        return ctx;
    };
    const StateScope user{StateScope::Kind::User, "u1"}, session{StateScope::Kind::Session, "s1"},
        agent{StateScope::Kind::Agent, "helper"};
    // The user scope holds no doc at first, so the first lookup without a scope falls through to
    // the session's object although the agent has a doc too.
    ASSERT_TRUE(k.store->set(session, "doc", Json{{"a", {{"b", "deep"}}}, {"list", {1, 2}}}, std::nullopt));
    ASSERT_TRUE(k.store->set(agent, "doc", "agent text", std::nullopt));
    ASSERT_TRUE(k.store->set(agent, "n", 3, std::nullopt));
    const ToolContext all = ctx_of("u1", "s1", "helper");
    auto state = [&](Json ref, const ToolContext& ctx) { return call({{"name", "f"}, {"state", std::move(ref)}}, &ctx); };
    EXPECT_EQ(bytes_of(state({{"key", " doc "}}, all)), "{\n  \"a\": {\n    \"b\": \"deep\"\n  },\n  \"list\": [\n    1,\n    2\n  ]\n}");
    ASSERT_TRUE(k.store->set(user, "doc", "user text", std::nullopt));
    EXPECT_EQ(bytes_of(state({{"key", "doc"}}, all)), "user text");  // user, then session, then agent
    EXPECT_EQ(bytes_of(state({{"key", "doc"}, {"scope", "agent"}}, all)), "agent text");
    // Stored values that are not text are written as JSON, so the number gives "3". Stored text
    // goes out as it is, without the quotes that a text passed in data receives.
    EXPECT_EQ(bytes_of(state({{"key", "n"}}, all)), "3");
    // Empty steps in a path are skipped, so "a..b" leads through a to b, the same as "a.b".
    EXPECT_EQ(bytes_of(state({{"key", "doc"}, {"scope", "session"}, {"path", "a..b"}}, all)), "deep");
    // This path has no steps left after trimming and splitting, so the whole stored object is
    // handed out.
    EXPECT_EQ(bytes_of(state({{"key", "doc"}, {"scope", "session"}, {"path", " . "}}, all)).substr(0, 1), "{");
    // Naming a scope whose id is missing is an error, but a search without a scope passes over
    // missing ids: with none of the three ids it ends in "not found". Path steps name object keys,
    // so list.0 does not reach into the array. Scope names are compared with their letter case.
    struct Case {
        Json ref;
        ToolContext ctx;
        std::string error;
    } cases[] = {
        {"doc", all, "state must be an object { key, scope?, path? }"},
        {{{"key", " "}}, all, "state.key is required"},
        {{{"key", "doc"}, {"scope", "Session"}}, all, "unknown scope 'Session' (user | session | agent)"},
        {{{"key", "doc"}, {"scope", "user"}}, ctx_of(std::nullopt, "s1", "helper"), "scope 'user' needs a user id"},
        {{{"key", "doc"}, {"scope", "session"}}, ctx_of("u1", std::nullopt, "helper"), "scope 'session' needs a session id"},
        {{{"key", "doc"}, {"scope", "agent"}}, ctx_of("u1", "s1", std::nullopt), "scope 'agent' needs an agent template"},
        {{{"key", "nothing"}}, all, "state key 'nothing' not found"},
        {{{"key", "doc"}}, ctx_of(std::nullopt, std::nullopt, std::nullopt), "state key 'doc' not found"},
        {{{"key", "doc"}, {"scope", "session"}, {"path", "list.0"}}, all, "state path 'list.0' not found"},
        {{{"key", "doc"}}, ToolContext{}, "state store is not configured on this kernel"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(state(c.ref, c.ctx)), "FAILED: Error: " + c.error) << c.ref;

    // Earlier results of the session, most recent first.
    ToolContext with_history = all;
    // Set on a copy, so that the context called all stays without a history and can serve the case
    // where tool composition is not available.
    with_history.tool_history = std::make_shared<ToolResultHistory>();
    ToolResult first = ToolResult::ok("first text");
    first.data = Json{{"rows", {{"x", 1}}}};
    ToolResult second = ToolResult::ok("second text");
    second.visual = Json::array({{{"type", "table"}}});
    // The order of recording matters: second is the newest and has index 0, which moves first to
    // index 1.
    with_history.tool_history->record("s1", "q", first);
    with_history.tool_history->record("s1", "q", second);
    auto source = [&](Json ref, const ToolContext& ctx) { return call({{"name", "f"}, {"source", std::move(ref)}}, &ctx); };
    EXPECT_EQ(bytes_of(source({{"tool", "q"}}, with_history)), "[\n  {\n    \"type\": \"table\"\n  }\n]");  // visual, no data
    // With no field given, data is preferred and visual is the fallback. This result has data,
    // while the newest one above had none.
    EXPECT_EQ(bytes_of(source({{"tool", "q"}, {"index", 1}}, with_history)), "{\n  \"rows\": {\n    \"x\": 1\n  }\n}");
    EXPECT_EQ(bytes_of(source({{"tool", "q"}, {"index", -1}, {"field", "content"}}, with_history)), "second text");
    // An index that is not a whole number from 0 up counts as 0. Cutting 1.5 down to 1 would have
    // given "first text", and -1 does not count from the other end.
    EXPECT_EQ(bytes_of(source({{"tool", "q"}, {"index", 1.5}, {"field", "content"}}, with_history)), "second text");
    EXPECT_EQ(bytes_of(source({{"tool", "q"}, {"index", 1}, {"field", "data"}, {"path", "rows.x"}}, with_history)), "1");
    ToolContext no_session = with_history;
    // The history is still there, so the refusal can come only from the missing session id.
    no_session.session_id.reset();
    // An empty tool name is text and is looked up like another name, ending in "no result #0",
    // while a name that is a number is refused as missing. A field asked for by name has no
    // fallback: data on a result that has only visual is an error.
    const Case source_cases[] = {
        {nullptr, with_history, "source must be an object { tool, index?, field?, path? }"},
        {{{"tool", 1}}, with_history, "source.tool is required"},
        {{{"tool", "q"}}, all, "tool composition is not available in this context"},
        {{{"tool", "q"}}, no_session, "source requires a session context"},
        {{{"tool", "q"}, {"index", 2}}, with_history, "no result #2 for tool 'q' in session 's1'"},
        {{{"tool", ""}}, with_history, "no result #0 for tool '' in session 's1'"},
        {{{"tool", "q"}, {"field", "data"}}, with_history, "source tool returned no data"},
        {{{"tool", "q"}, {"index", 1}, {"field", "visual"}}, with_history, "source tool returned no visual"},
        {{{"tool", "q"}, {"field", "Data"}}, with_history, "unknown source.field 'Data' (use \"content\", \"data\" or \"visual\")"},
        {{{"tool", "q"}, {"index", 1}, {"path", "rows.y"}}, with_history, "source path 'rows.y' not found"},
    };
    for (const auto& c : source_cases) EXPECT_EQ(outcome(source(c.ref, c.ctx)), "FAILED: Error: " + c.error) << c.ref;
}

TEST(FileTool, ThroughTheKernel) {
    tk::ToolKernel k;
    ASSERT_TRUE(k.load("give.yaml", "kind: file_tool\nname: give\ndescription: Hand over a file\n"));
    ASSERT_TRUE(k.load("remember.yaml", "kind: state_tool\nname: remember\ndescription: d\nop: set\nscope: user\nkey: note\n"));
    const Pid pid = k.session("s-file", "ann");
    // Runs first because the later calls depend on it twice: it stores the note in the user scope
    // and leaves a result in the session's history.
    ASSERT_TRUE(k.call(pid, "remember", {{"value", "kept text"}}).success);
    // No scope is given, and the value is found under the user ann. "kept text" is 9 bytes.
    auto from_state = k.call(pid, "give", {{"name", "note.txt"}, {"state", {{"key", "note"}}}});
    EXPECT_EQ(from_state.content, "File 'note.txt' (9 bytes, text/plain) sent to the user.");
    // The earlier result of give itself is the source. Its visual is an array, and a path step
    // does not index arrays, so even its first block cannot be reached with "0".
    auto from_source = k.call(pid, "give", {{"name", "again.md"}, {"source", {{"tool", "give"}, {"field", "visual"}, {"path", "0"}}}});
    EXPECT_EQ(from_source.content, "Error: source path '0' not found");
    // The state tool's result carries data, which is taken ahead of its text, so the file holds
    // that JSON.
    auto earlier = k.call(pid, "give", {{"name", "r.json"}, {"source", {{"tool", "remember"}}}});
    EXPECT_EQ(bytes_of(earlier), "{\n  \"ok\": true\n}");
    // A file another tool wrote into the session's scratch directory.
    k.dir.write("scratch/s-file/chart.svg", "<svg/>");
    auto scratch = k.call(pid, "give", {{"name", "chart.svg"}, {"temp", {{"name", "chart.svg"}}}});
    EXPECT_EQ(scratch.content, "File 'chart.svg' (6 bytes, image/svg+xml) sent to the user.");
    // This caller has a context but no scratch folder, so it gets the same message as the
    // ToolContext without temp_dir in ScratchFiles.
    EXPECT_EQ(k.call(k.bare(), "give", {{"name", "x"}, {"temp", {{"name", "chart.svg"}}}}).content,
              "Error: temp storage is not configured on this kernel");
}

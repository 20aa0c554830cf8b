// The trace tool: its file, schemas, visibility scope and the sessions and
// events operations over a real event database file.
#include <gtest/gtest.h>

#include "corvane/duckdb/store_registry.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/trace/trace_process.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/trace/trace_transcript.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::trace_tool;

namespace {

// Folds the three outcomes of parse_config into one string: the error text, "(loaded)", or
// "(declined)" when parsing succeeds but yields no config. A declined file is not an error, so the
// tests must tell the two apart.
std::string config_error(const std::string& yaml) {
    auto r = parse_config(yaml);
    if (!r) return r.error();
    return r->has_value() ? "(loaded)" : "(declined)";
}

// An event database made by the event store, with rows put in directly.
struct EventFile {
    // Declared before path because members are initialised in declaration order and path is built
    // from dir. Destruction runs in reverse, so db is let go before the directory object.
    corvane::testkit::TempDir dir;
    std::string path = dir.file("logs/events.db");
    // Kept for the life of the fixture, while the rows go in through separate store connections
    // opened on the same path.
    std::shared_ptr<EventDb> db;

    // Throws on failure because gtest's fatal assertions need a function that returns void, which
    // a constructor is not. The add lambda does return void, so it can use ASSERT_TRUE, but a
    // failure there leaves just that call and the next rows are still tried.
    EventFile() {
        auto opened = EventDb::open(path);
        if (!opened) throw std::runtime_error(opened.error());
        db = *opened;
        int second = 0;
        // A null session, user or payload is bound as an empty Param and stored as SQL NULL. pid
        // and type go straight into std::string, so they must not be null.
        const auto add = [&](const char* session, const char* user, const char* pid, const char* type,
                             const char* payload) {
            auto conn = duckdb::open_store_connection(path);
            ASSERT_TRUE(conn);
            auto guard = (*conn)->lock();
            char ts[32];
            // The row's position gives its time: the first is 10:00:00, the fifteenth 10:00:14.
            // The expected created_at, last_event_at and newest-first order below all follow from
            // this, so inserting a row in the middle shifts the later times and the #n event
            // numbers.
            std::snprintf(ts, sizeof ts, "2026-01-01 10:%02d:%02d", second / 60, second % 60);
            ++second;
            duckdb::Params params{std::string(ts), session ? duckdb::Param(std::string(session)) : duckdb::Param(),
                                  user ? duckdb::Param(std::string(user)) : duckdb::Param(), std::string(pid),
                                  std::string(type), payload ? duckdb::Param(std::string(payload)) : duckdb::Param()};
            // Values are bound as text and cast by the database, so the timestamp and JSON columns
            // hold real typed values rather than strings.
            auto done = guard->query("INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) "
                                     "VALUES (CAST(? AS TIMESTAMP), ?, ?, ?, ?, CAST(? AS JSON))",
                                     params);
            ASSERT_TRUE(done) << done.error();
        };
        add("s1", "ann", "aaaa1111", "session_created", R"({"template":"billing"})");
        add("s1", "ann", "aaaa1111", "turn_end", R"({"prompt_tokens":10,"completion_tokens":5})");
        add("s1", "ann", "aaaa1111", "tool_call", R"({"name":"x"})");
        // A warning on a successful result: it raises the session's warnings count but not
        // tool_errors.
        add("s1", "ann", "aaaa1111", "tool_result", R"({"warning":"w","success":true})");
        // A failed result raises tool_errors but not errors, which counts the separate error event
        // below. The text holds a percent sign, a space and an underscore for the wildcard search
        // test.
        add("s1", "ann", "aaaa1111", "tool_result", R"({"success":false,"text":"100% done_ok"})");
        add("s1", "ann", "aaaa1111", "error", R"({"message":"boom"})");
        add("s1", "ann", "aaaa1111", "cost", R"({"monetary_micros":7})");
        add("s1", "ann", "aaaa1111", "budget", R"({"spent_total":30,"max_total":100})");
        // A NULL payload, which the events listing has to print as null instead of dropping the
        // row.
        add("s1", "ann", "aaaa1111", "note", nullptr);
        add("s1", "ann", "aaaa1111", "session_closed", "{}");
        add("s2", "bob", "bbbb2222", "session_created", R"({"template":"support"})");
        add("s2", "bob", "bbbb2222", "turn_end", R"({"prompt_tokens":1,"completion_tokens":2})");
        // s3 has neither a creation event nor a user, so its agent, created_at and user_id come
        // out null, and the missing completion_tokens adds up to 0. Scope checks by user or
        // template cannot match it.
        add("s3", nullptr, "cccc3333", "turn_end", R"({"prompt_tokens":4})");
        // An event that belongs to no session: it must not show up as a session, and a scoped
        // caller must not see it even when asking for its pid.
        add(nullptr, nullptr, "dddd4444", "spawn", R"({"x":1})");
        // Recorded for s2 under the pid otherwise used by s1, so a query for that pid spans two
        // sessions and two users. It is also the latest row, which makes s2 the newest session.
        // The long payload exercises the cut in the listing; the temporary string lives until add
        // returns.
        add("s2", "bob", "aaaa1111", "tool_call", (R"({"big":")" + std::string(1000, 'z') + R"("})").c_str());
    }

    // Only the event database is pointed at the fixture. messages_db and jsonl_dir keep their
    // defaults, so tests that read transcripts or trace files must set them themselves.
    TraceToolConfig config(TraceOperation op) const {
        TraceToolConfig c;
        c.name = "t";
        c.operation = op;
        c.events_db = path;
        return c;
    }
};

// A default VisibilityScope is the unrestricted one; user() and templates() build the two narrower
// kinds.
VisibilityScope all() { return VisibilityScope{}; }
VisibilityScope user(std::string id) { return VisibilityScope{VisibilityScope::User{std::move(id)}}; }
VisibilityScope templates(std::vector<std::string> names) {
    return VisibilityScope{VisibilityScope::Templates{std::move(names)}};
}

// Runs the query directly with a given scope, skipping the kernel and derive_scope. A failure
// becomes "ERROR: " plus its message, so one string comparison covers both outcomes.
std::string text_of(const TraceToolConfig& config, const char* args, const VisibilityScope& scope) {
    auto r = query(config, Json::parse(args), scope);
    return r ? r->text : "ERROR: " + r.error();
}

}  // namespace

// Covers which files the parser declines, which it refuses with an error, and which odd values it
// lets through.
TEST(TraceToolConfig, KindsNamesAndOperations) {
    // The kind has to match exactly. A capital letter, a leading space or a missing kind means the
    // file is left for others, not reported as broken.
    EXPECT_EQ(config_error("kind: Trace_tool\nname: t\noperation: sessions\n"), "(declined)");
    EXPECT_EQ(config_error("kind: ' trace_tool'\nname: t\noperation: sessions\n"), "(declined)");
    EXPECT_EQ(config_error("name: t\noperation: sessions\n"), "(declined)");
    EXPECT_EQ(config_error("kind: trace_tool\nname: '   '\noperation: sessions\n"),
              "trace_tool requires a non-empty 'name'");
    // An explicit null counts the same as a missing operation, and the message is identical to the
    // one for the file below that has no such key.
    EXPECT_EQ(config_error("kind: trace_tool\nname: x\noperation: null\n"),
              "trace_tool 'x' requires an 'operation' (sessions|events|transcript|search|process|feedback)");
    EXPECT_EQ(config_error("kind: trace_tool\nname: x\nparameters: {type: object}\n"),
              "trace_tool 'x' requires an 'operation' (sessions|events|transcript|search|process|feedback)");
    // Operation names are case-sensitive, and the error has to repeat the rejected value so that
    // the writer of the file can find it.
    EXPECT_NE(config_error("kind: trace_tool\nname: x\noperation: Sessions\n").find("Sessions"), std::string::npos);
    EXPECT_NE(config_error("kind: trace_tool\nname: a\nname: b\noperation: events\n").find("duplicate field `name`"),
              std::string::npos);
    // The name is checked for being blank but not trimmed, so " word " keeps its spaces. A ui
    // value that is not a boolean is read as false rather than refused, and an empty warnings list
    // is accepted.
    auto loaded = parse_config("kind: trace_tool\nname: ' word '\noperation: events\nui: 1\nwarnings: []\n");
    ASSERT_TRUE(loaded && loaded->has_value());
    // The first star unwraps the parse result and the second the optional inside it, which is why
    // the assertion above checks both.
    const TraceToolConfig& c = **loaded;
    EXPECT_EQ(c.events_db, "logs/events.db");
    EXPECT_EQ(c.messages_db, "logs/messages.db");
    EXPECT_EQ(c.jsonl_dir, "logs");
    const ToolDefinition def = definition(c);
    EXPECT_EQ(def.name, " word ");
    EXPECT_FALSE(def.ui);
    // An empty mapping is still the file's own schema and replaces the built-in one.
    auto own = parse_config("kind: trace_tool\nname: t\noperation: events\nparameters: {}\n");
    EXPECT_EQ(to_json_text(*definition(**own).parameters), "{}");
    // A list is not a usable schema, so the definition falls back to the built-in schema of the
    // operation.
    auto listed = parse_config("kind: trace_tool\nname: t\noperation: events\nparameters: [1]\n");
    EXPECT_EQ(definition(**listed).parameters, parameter_schema(TraceOperation::Events));
}

// Pins each schema as exact text, with object keys in sorted order. Any change to a description, a
// type or the required list has to be made here too.
TEST(TraceToolConfig, BuiltInSchemas) {
    // The raw strings use the delimiter j because the descriptions contain a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::vector<std::pair<TraceOperation, std::string>> cases = {
        {TraceOperation::Sessions,
         R"j({"properties":{"agent":{"description":"Only sessions of this agent template (e.g. \"fennick-agent\")","type":"string"},"limit":{"description":"Max sessions to return, newest first (default 20, max 100)","type":"integer"},"offset":{"description":"Skip the first N sessions — paginate through all results","type":"integer"},"only_errors":{"description":"Only sessions that contain at least one error event","type":"boolean"}},"type":"object"})j"},
        {TraceOperation::Events,
         R"j({"properties":{"event_type":{"description":"Only events of this type (e.g. \"error\", \"tool_call\", \"turn_end\")","type":"string"},"limit":{"description":"Max events to return (default 50)","type":"integer"},"pid":{"description":"Process id — either session_id or pid is required","type":"string"},"search":{"description":"Case-insensitive substring filter on the event payload","type":"string"},"session_id":{"description":"Session id — either session_id or pid is required","type":"string"}},"type":"object"})j"},
        {TraceOperation::Transcript,
         R"j({"properties":{"limit":{"description":"Max messages (default 50)","type":"integer"},"search":{"description":"Optional query — return only matching messages, ranked by token overlap","type":"string"},"session_id":{"description":"Session id (find it with trace_sessions)","type":"string"}},"required":["session_id"],"type":"object"})j"},
        {TraceOperation::Search,
         R"j({"properties":{"limit":{"description":"Max matches (default 10)","type":"integer"},"query":{"description":"Words to search for across session transcripts","type":"string"}},"required":["query"],"type":"object"})j"},
        {TraceOperation::Process,
         R"j({"properties":{"event_type":{"description":"Only events of this type","type":"string"},"include_tokens":{"description":"Include streaming token events (default false)","type":"boolean"},"limit":{"description":"Max events to return (default 100)","type":"integer"},"pid":{"description":"Process id — omit to list all available trace files","type":"string"},"search":{"description":"Case-insensitive substring filter on the raw event line","type":"string"}},"type":"object"})j"},
        {TraceOperation::Feedback,
         R"j({"properties":{"days":{"description":"Only feedback from the last N days","type":"integer"},"group_by":{"description":"Group results by: template (default), user, session, value — or \"list\" to return individual feedback events","type":"string"},"limit":{"description":"Max groups or events to return (default 50)","type":"integer"},"session_id":{"description":"Only feedback in this session","type":"string"},"template":{"description":"Only feedback for this agent template","type":"string"},"user_id":{"description":"Only feedback from this user (browser id)","type":"string"},"value":{"description":"Only this vote: like, dislike, or cleared","type":"string"}},"type":"object"})j"},
    };
    for (const auto& [op, text] : cases) EXPECT_EQ(to_json_text(parameter_schema(op)), text);
}

// Covers how a caller's scope is derived and how loosely typed arguments are read, without
// touching a database.
TEST(TraceTool, ScopesAndArguments) {
    // Flattens the derived scope into text. The brackets around each template name make stray
    // spaces visible, which shows that names are trimmed.
    const auto scope_text = [](std::optional<TemplateVars> vars, std::optional<std::string> uid) -> std::string {
        auto s = derive_scope(vars, uid);
        if (!s) return "denied";
        if (std::holds_alternative<VisibilityScope::All>(s->value)) return "all";
        if (auto* u = std::get_if<VisibilityScope::User>(&s->value)) return "user " + u->id;
        std::string out = "templates";
        for (const auto& n : std::get<VisibilityScope::Templates>(s->value).names) out += " [" + n + "]";
        return out;
    };
    // The whole trimmed value has to be a single star to give access to everything.
    EXPECT_EQ(scope_text(TemplateVars{{"admin_templates", "  * "}}, std::nullopt), "all");
    // Next to other entries the star is just another template name, so this caller gets a list of
    // two names and not the full scope.
    EXPECT_EQ(scope_text(TemplateVars{{"admin_templates", "*, billing"}}, std::nullopt), "templates [*] [billing]");
    // A list with nothing but blanks counts as absent, and the caller falls back to the user id,
    // which is trimmed as well.
    EXPECT_EQ(scope_text(TemplateVars{{"admin_templates", " , ,"}}, " ann "), "user ann");
    // With no usable template names and no user id there is nothing left to scope by, so access is
    // denied instead of widened.
    EXPECT_EQ(scope_text(TemplateVars{{"admin_templates", ","}}, std::nullopt), "denied");
    // The variable name is case-sensitive: this misspelt key is ignored and the caller is an
    // ordinary user.
    EXPECT_EQ(scope_text(TemplateVars{{"Admin_templates", "*"}}, "bob"), "user bob");
    EXPECT_EQ(scope_text(std::nullopt, "   "), "denied");
    EXPECT_EQ(scope_text(std::nullopt, std::nullopt), "denied");

    // Whole numbers are clamped into 1 to 100, so 0 gives 1 and the largest 64-bit value gives
    // 100. Negative numbers, fractions and strings are not clamped but treated as missing, which
    // gives the default of 20.
    const std::vector<std::pair<const char*, std::uint64_t>> limits = {
        {R"({})", 20}, {R"({"limit":0})", 1}, {R"({"limit":1000})", 100}, {R"({"limit":18446744073709551615})", 100},
        {R"({"limit":-1})", 20}, {R"({"limit":2.5})", 20}, {R"({"limit":"20"})", 20}, {R"({"limit":7})", 7},
    };
    for (auto [args, n] : limits) EXPECT_EQ(count_arg(Json::parse(args), "limit", 20, 100), n) << args;
    EXPECT_EQ(string_arg(Json::parse(R"({"a":"  x "})"), "a"), "x");
    // A blank string and a value of another type both read as absent, so callers need only one
    // check for a missing argument.
    EXPECT_FALSE(string_arg(Json::parse(R"({"a":"   "})"), "a"));
    EXPECT_FALSE(string_arg(Json::parse(R"({"a":5})"), "a"));
    // The text is trimmed before it is measured: 403 characters shrink to exactly 400, which fits
    // and gets no ellipsis.
    EXPECT_EQ(truncate_chars("  " + std::string(400, 'a') + "\n", 400), std::string(400, 'a'));
    // The limit counts characters, not bytes. Four characters of the six are three a's and one
    // two-byte letter; a cut at four bytes would split that letter and leave invalid UTF-8.
    EXPECT_EQ(truncate_chars(std::string(3, 'a') + "ééé", 4), "aaaé\u2026");
}

// Checks the two operations that read the event database alone, first unrestricted, then with
// filters and narrower scopes.
TEST(TraceTool, SessionsAndEvents) {
    EventFile f;
    const TraceToolConfig sessions = f.config(TraceOperation::Sessions);
    // The order follows last_event_at, not created_at: s2 ends at second 14, s3 at 12 and s1 at 9.
    // s3 has no creation time at all yet still sorts between the others, and the event without a
    // session adds no line.
    auto page = query(sessions, Json::object(), all());
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->text,
              "3 session(s) (newest first):\n"
              R"({"agent":"support","completion_tokens":2,"created_at":"2026-01-01 10:00:10","end_type":null,"errors":0,"last_event_at":"2026-01-01 10:00:14","max_total":null,"monetary_micros":0,"prompt_tokens":1,"session_id":"s2","spent_total":0,"tool_calls":1,"tool_errors":0,"turns":1,"user_id":"bob","warnings":0})"
              "\n"
              R"({"agent":null,"completion_tokens":0,"created_at":null,"end_type":null,"errors":0,"last_event_at":"2026-01-01 10:00:12","max_total":null,"monetary_micros":0,"prompt_tokens":4,"session_id":"s3","spent_total":0,"tool_calls":0,"tool_errors":0,"turns":1,"user_id":null,"warnings":0})"
              "\n"
              R"({"agent":"billing","completion_tokens":5,"created_at":"2026-01-01 10:00:00","end_type":"session_closed","errors":1,"last_event_at":"2026-01-01 10:00:09","max_total":100,"monetary_micros":7,"prompt_tokens":10,"session_id":"s1","spent_total":30,"tool_calls":1,"tool_errors":1,"turns":1,"user_id":"ann","warnings":1})"
              "\n");
    // total counts every matching session, while has_more tells whether a further page exists.
    EXPECT_EQ(to_json_text((*page->data)["total"]), "3");
    EXPECT_EQ((*page->data)["has_more"], false);

    // The footer appears when sessions remain: offset 1 plus 1 returned gives 2, less than 3, so
    // the next offset is 2. If the footer were missing, find would return npos and substr would
    // throw, failing the test.
    EXPECT_EQ(text_of(sessions, R"({"limit":1,"offset":1})", all()).substr(text_of(sessions, R"({"limit":1,"offset":1})", all()).find("\nShowing")),
              "\nShowing 1 of 3 sessions (offset 1). Call again with offset=2 to get the next page.");
    // An offset past the end is no error. The heading counts the sessions on this page, here 0,
    // although three exist.
    EXPECT_EQ(text_of(sessions, R"({"offset":10})", all()), "0 session(s) (newest first):\nNo sessions matched the filters.");
    // Only s1 has an error event. The string "true" on the next line is not a boolean, so that
    // filter is ignored and all three sessions return.
    EXPECT_NE(text_of(sessions, R"({"only_errors":true})", all()).find("1 session(s)"), std::string::npos);
    EXPECT_NE(text_of(sessions, R"({"only_errors":"true"})", all()).find("3 session(s)"), std::string::npos);
    EXPECT_NE(text_of(sessions, R"({"agent":" support "})", all()).find("\"s2\""), std::string::npos);
    EXPECT_NE(text_of(sessions, R"({})", user("ann")).find("1 session(s)"), std::string::npos);
    // Inside a list the star matches no extra sessions. s1 and s2 are found by their templates,
    // and s3 stays out because no template is recorded for it.
    EXPECT_NE(text_of(sessions, R"({})", templates({"*", "billing", "support"})).find("2 session(s)"), std::string::npos);
    // Values that look like SQL stay values.
    for (const char* evil : {"' OR 1=1 --", "billing' OR '1'='1", "%", "_", "\"; DROP TABLE events; --"}) {
        // The percent sign and underscore also match nothing, so user ids are compared for
        // equality and not as patterns.
        EXPECT_EQ(text_of(sessions, R"({})", user(evil)), "0 session(s) (newest first):\nNo sessions matched the filters.")
            << evil;
        // The arguments are built as Json and dumped so that quotes within the value are escaped.
        // The dumped temporary lives until the whole expression ends, which keeps its c_str valid
        // during the call.
        EXPECT_NE(text_of(sessions, Json{{"agent", evil}}.dump().c_str(), all()).find("0 session(s)"), std::string::npos);
    }

    const TraceToolConfig events = f.config(TraceOperation::Events);
    // A blank session id counts as not given, and with no pid either the query is refused instead
    // of listing everything.
    EXPECT_EQ(text_of(events, R"({"session_id":"   "})", all()), "ERROR: session_id or pid is required");
    // The limit keeps the oldest three events, not the latest three. Payloads are printed with
    // their keys in stored order, unlike the sorted keys of the sessions listing.
    const std::string s1 = text_of(events, R"({"session_id":"s1","limit":3})", all());
    EXPECT_EQ(s1,
              "3 event(s) (oldest first):\n"
              "[2026-01-01 10:00:00] #1 session_created {\"template\":\"billing\"}\n"
              "[2026-01-01 10:00:01] #2 turn_end {\"prompt_tokens\":10,\"completion_tokens\":5}\n"
              "[2026-01-01 10:00:02] #3 tool_call {\"name\":\"x\"}\n");
    EXPECT_NE(text_of(events, R"({"session_id":"s1","event_type":"note"})", all()).find("#9 note null\n"),
              std::string::npos);
    // % and _ keep their wildcard meaning.
    EXPECT_NE(text_of(events, R"({"session_id":"s1","search":"100%DONE_ok"})", all()).find("1 event(s)"),
              std::string::npos);
    // pid and session_id narrow the result together: the pid alone would also bring in the
    // tool_call of s1.
    const std::string big = text_of(events, R"({"pid":"aaaa1111","event_type":"tool_call","session_id":"s2"})", all());
    // The opening {"big":" takes 8 characters, so finding 390 z's right before the ellipsis means
    // at least 398 characters of the payload were kept.
    EXPECT_NE(big.find(std::string(390, 'z') + "\u2026\n"), std::string::npos);
    // A user who asks for another user's process sees nothing, and never the session-less events.
    EXPECT_EQ(text_of(events, R"({"pid":"bbbb2222"})", user("ann")), "0 event(s) (oldest first):\nNo events matched the filters.");
    // The spawn event has no session and so no owner to compare with; a user scope gets an empty
    // list, while the unrestricted call below finds it.
    EXPECT_EQ(text_of(events, R"({"pid":"dddd4444"})", user("ann")), "0 event(s) (oldest first):\nNo events matched the filters.");
    EXPECT_NE(text_of(events, R"({"pid":"dddd4444"})", all()).find("1 event(s)"), std::string::npos);

    // A missing database file is reported as an error naming the path, so that it cannot be
    // mistaken for an empty result.
    TraceToolConfig missing = sessions;
    missing.events_db = f.dir.file("nowhere/events.db");
    EXPECT_EQ(text_of(missing, "{}", all()),
              "ERROR: no event store at " + missing.events_db + " \u2014 the server has not written any traces yet");
}

// Runs the tool as the kernel does, so the scope comes from the calling session and not from the
// test.
TEST(TraceTool, CallsThroughTheKernel) {
    EventFile f;
    tools::testkit::ToolKernel k;
    ASSERT_TRUE(k.load("t.yaml", "kind: trace_tool\nname: trace_sessions\noperation: sessions\nevents_db: " + f.path + "\n"));
    // A session with a user id and no admin variables sees just that user's sessions, here s1.
    const Pid ann = k.session("s-ann", "ann");
    const ToolResult own = k.call(ann, "trace_sessions", Json::object());
    EXPECT_TRUE(own.success);
    EXPECT_NE(own.content.find("1 session(s)"), std::string::npos) << own.content;
    // Sessions whose variables carry admin_templates: every session, or those of the listed templates.
    const auto admin = [&](const std::string& id, const std::string& value, std::optional<std::string> uid) {
        // Uses EXPECT_TRUE because a lambda that returns a value cannot hold a fatal assertion. If
        // creation failed, the empty Pid makes the calls that follow fail too.
        auto made = corvane::testkit::run(
            k.kernel->create_session(id, k.template_name, std::move(uid), TemplateVars{{"admin_templates", value}}));
        EXPECT_TRUE(made);
        return made ? made->first : Pid{};
    };
    EXPECT_NE(k.call(admin("s-root", " * ", std::nullopt), "trace_sessions", Json::object()).content.find("3 session(s)"),
              std::string::npos);
    // A template list takes precedence over the user id: this caller is ann, yet finds bob's
    // session s2.
    EXPECT_NE(k.call(admin("s-ops", "support, ", "ann"), "trace_sessions", Json::object()).content.find("\"s2\""),
              std::string::npos);
    // The blank list is ignored and ann's own scope applies, so s1 shows up again.
    EXPECT_NE(k.call(admin("s-none", " , ", "ann"), "trace_sessions", Json::object()).content.find("\"s1\""),
              std::string::npos);
    EXPECT_EQ(k.call(admin("s-empty", ",", std::nullopt), "trace_sessions", Json::object()).content,
              "Error: access denied: no admin visibility scope for this caller");
    // This process yields neither admin templates nor a user, and the call is denied with the same
    // message as the session with an empty list.
    const Pid bare = k.bare();
    const ToolResult denied = k.call(bare, "trace_sessions", Json::object());
    EXPECT_FALSE(denied.success);
    EXPECT_EQ(denied.content, "Error: access denied: no admin visibility scope for this caller");
    // Without a context: everything.
    TraceTool tool(f.config(TraceOperation::Sessions));
    // Differs from the denied process above: when no context is passed, no scope is derived and
    // all three sessions are listed. Limiting what a caller sees therefore depends on the context
    // being handed over.
    EXPECT_NE(corvane::testkit::run(tool.execute(Json::object())).content.find("3 session(s)"), std::string::npos);
}

// Reads messages from one database and decides access from another: the creation event in the
// event database tells who owns a session.
TEST(TraceTool, Transcripts) {
    EventFile f;
    const std::string messages_path = f.dir.file("logs/messages.db");
    auto store = MessageStore::open(messages_path);
    ASSERT_TRUE(store) << store.error();
    // Messages are stored under a scope key, "session:" plus the id, while the tool's argument is
    // the bare id.
    ASSERT_TRUE((*store)->append("session:s1", "user", "How do refunds work?", std::nullopt));
    // The first call's arguments are 100 characters long, past the 80 that the transcript shows.
    // The second call has none, so it is expected without parentheses.
    const std::string calls =
        R"({"round":3,"tool_calls":[{"name":"lookup","arguments":")" + std::string(100, 'q') + R"("},{"name":"done"}]})";
    // The message has no text of its own; its transcript line is put together from the JSON,
    // including the round number shown as [r3].
    ASSERT_TRUE((*store)->append_kind("session:s1", "assistant", "tool_call", "", calls));
    // A negative round is not shown, so the expected line carries the kind but no round tag.
    ASSERT_TRUE((*store)->append_kind("session:s1", "tool", "warning", "lookup: nothing found", std::string(R"({"round":-1})")));
    ASSERT_TRUE((*store)->append("session:s3", "user", "refunds for s3", std::nullopt));
    (*store)->flush();

    TraceToolConfig config = f.config(TraceOperation::Transcript);
    config.messages_db = messages_path;
    const std::string s1 = text_of(config, R"({"session_id":"s1"})", all());
    EXPECT_EQ(s1.substr(0, s1.find('\n')), "3 message(s) for session s1 (oldest first):");
    EXPECT_NE(s1.find("] user: How do refunds work?\n"), std::string::npos) << s1;
    EXPECT_NE(s1.find("] assistant [tool_call] [r3]: \u2192 lookup(" + std::string(80, 'q') + "\u2026), done\n"),
              std::string::npos)
        << s1;
    EXPECT_NE(s1.find("] tool [warning]: lookup: nothing found\n"), std::string::npos) << s1;
    // Scope checks on the session's creation event.
    EXPECT_EQ(text_of(config, R"({"session_id":"s1"})", user("ann")), s1);
    // Compares the owner in the creation event with the caller; ann, just above, gets exactly the
    // text the unrestricted caller gets.
    EXPECT_EQ(text_of(config, R"({"session_id":"s1"})", user("bob")),
              "ERROR: access denied: session belongs to a different user");
    EXPECT_EQ(text_of(config, R"({"session_id":"s1"})", templates({"support"})),
              "ERROR: access denied: session is outside your visibility scope");
    EXPECT_EQ(text_of(config, R"({"session_id":"s1"})", templates({"x", "billing"})), s1);
    // s3 has messages but no creation event, so its owner is unknown and a user is refused. The
    // unrestricted caller below can still read it.
    EXPECT_EQ(text_of(config, R"({"session_id":"s3"})", user("ann")),
              "ERROR: access denied: session belongs to a different user");
    EXPECT_NE(text_of(config, R"({"session_id":"s3"})", all()).find("1 message(s)"), std::string::npos);
    // The odd id names no recorded session, so the answer is the one given for somebody else's
    // session and does not reveal whether the session exists.
    EXPECT_EQ(text_of(config, R"({"session_id":"s1' OR 1=1 --"})", user("ann")),
              "ERROR: access denied: session belongs to a different user");
    EXPECT_EQ(text_of(config, R"({"session_id":" "})", all()), "ERROR: session_id is required");
    // The unrestricted caller skips the ownership check, so an unknown session is simply an empty
    // transcript.
    EXPECT_EQ(text_of(config, R"({"session_id":"none"})", all()),
              "0 message(s) for session none (oldest first):\nNo messages recorded for this session.");
    // Ranked against a query.
    const std::string ranked = text_of(config, R"({"session_id":"s1","search":"refunds"})", all());
    EXPECT_EQ(ranked.substr(0, ranked.find('\n')), "1 transcript match(es) for session s1 (best first):") << ranked;
    EXPECT_NE(ranked.find("] user (score "), std::string::npos) << ranked;
    EXPECT_EQ(text_of(config, R"({"session_id":"s1","search":"zebra"})", all()),
              "0 transcript match(es) for session s1 (best first):\nNo transcript messages matched the query.");

    config.messages_db = f.dir.file("none/messages.db");
    EXPECT_EQ(text_of(config, R"({"session_id":"s1"})", all()),
              "ERROR: no message store at " + config.messages_db + " \u2014 session transcripts are not persisted");
}

// Checks that the sessions to search come from the event database, and what happens when that
// database is missing.
TEST(TraceTool, SearchAcrossSessions) {
    EventFile f;
    const std::string messages_path = f.dir.file("logs/messages.db");
    auto store = MessageStore::open(messages_path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->append("session:s1", "user", "refund please", std::nullopt));
    ASSERT_TRUE((*store)->append("session:s2", "user", "refund refund now", std::nullopt));
    // s9 exists only in the message store, which makes it the marker for where the session list
    // came from.
    ASSERT_TRUE((*store)->append("session:s9", "user", "refund from a session without events", std::nullopt));
    (*store)->flush();
    TraceToolConfig config = f.config(TraceOperation::Search);
    config.messages_db = messages_path;

    EXPECT_EQ(text_of(config, R"({"query":"  "})", all()), "ERROR: query is required");
    // Two matches and not three: s9 has no events, so even the unrestricted caller does not get it
    // while the event database is available.
    const std::string everyone = text_of(config, R"({"query":"refund"})", all());
    EXPECT_EQ(everyone.substr(0, everyone.find('\n')), "2 transcript match(es) for \"refund\" (best first):") << everyone;
    EXPECT_NE(everyone.find("session s2 user (score "), std::string::npos);
    const std::string ann = text_of(config, R"({"query":"refund"})", user("ann"));
    EXPECT_EQ(ann.substr(0, ann.find('\n')), "1 transcript match(es) for \"refund\" (best first):") << ann;
    EXPECT_NE(ann.find("session s1 user"), std::string::npos);
    EXPECT_EQ(text_of(config, R"({"query":"refund"})", user("nobody")),
              "0 transcript match(es) for \"refund\" (best first):\nNo transcript messages matched the query.");

    // Without an event database: a warning, and for an All caller the
    // sessions of the message database.
    TraceToolConfig no_events = config;
    // Only the event database is missing here; the messages are still readable.
    no_events.events_db = f.dir.file("gone/events.db");
    // Has to be in place before the query, since the warning is logged while the query runs.
    corvane::log::ScopedCapture capture;
    // Now the session list comes from the message store, so s9 counts as well and the matches rise
    // from 2 to 3.
    const std::string fallback = text_of(no_events, R"({"query":"refund"})", all());
    EXPECT_EQ(fallback.substr(0, fallback.find('\n')), "3 transcript match(es) for \"refund\" (best first):") << fallback;
    const auto warnings = capture->records();
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const corvane::log::Record& r) {
        return r.target == kLogTarget && r.message.starts_with("trace_tool: event store unavailable: no event store at");
    });
    EXPECT_TRUE(warned);
    // Ownership cannot be looked up without the event database, so a scoped caller gets no matches
    // instead of the fallback.
    EXPECT_EQ(text_of(no_events, R"({"query":"refund"})", user("ann")),
              "0 transcript match(es) for \"refund\" (best first):\nNo transcript messages matched the query.");
    // Strips the "session:" prefix; a scope key of another kind yields no value, so it cannot be
    // taken for a session.
    EXPECT_EQ(session_of_scope("session:abc"), "abc");
    EXPECT_FALSE(session_of_scope("user:abc"));
}

// Adds five votes to the fixture's rows and checks totals, grouping, filters and scope on them.
TEST(TraceTool, FeedbackStatistics) {
    EventFile f;
    {
        // The surrounding block gives up the lock and this connection handle before the tool
        // queries the same file.
        auto conn = duckdb::open_store_connection(f.path);
        ASSERT_TRUE(conn);
        auto guard = (*conn)->lock();
        // A null session or user becomes SQL NULL, as in the fixture; the pid is the same for
        // every vote because no check here depends on it.
        const auto vote = [&](const char* when, const char* session, const char* user, const std::string& payload) {
            duckdb::Params params{std::string(when), session ? duckdb::Param(std::string(session)) : duckdb::Param(),
                                  user ? duckdb::Param(std::string(user)) : duckdb::Param(), payload};
            auto done = guard->query("INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) "
                                     "VALUES (CAST(? AS TIMESTAMP), ?, ?, 'ffff0000', 'feedback', CAST(? AS JSON))",
                                     params);
            ASSERT_TRUE(done) << done.error();
        };
        vote("2026-01-02 10:00:00", "s1", "ann", R"({"value":"like","template":"billing","message_id":"m1","user_text":"why?"})");
        vote("2026-01-02 10:00:01", "s1", "ann", R"({"value":"dislike","template":"billing","message_id":"m2"})");
        vote("2026-01-02 10:00:02", "s2", "bob", R"({"value":"like","template":"support"})");
        // No template and no user: this vote falls into the group "unknown" and matches no
        // template filter.
        vote("2026-01-02 10:00:03", "s2", nullptr, R"({"value":"cleared"})");
        // The far future date keeps this vote inside any "last N days" window whenever the test
        // runs. Its 150-character question is longer than the 140 that the listing shows.
        vote("2100-01-01 00:00:00", "s2", "bob", R"({"value":"like","template":"support","user_text":")" +
                                                     std::string(150, 'x') + R"("})");
    }
    const TraceToolConfig config = f.config(TraceOperation::Feedback);
    // Totals cover all groups: three likes are two for support and one for billing. Groups are
    // sorted by likes, so "unknown" with none comes last.
    EXPECT_EQ(text_of(config, "{}", all()),
              "Feedback totals: like=3 dislike=1 cleared=1\n"
              "By template (3 group(s), most liked first):\n"
              "  support: like=2 dislike=0 cleared=0\n"
              "  billing: like=1 dislike=1 cleared=0\n"
              "  unknown: like=0 dislike=0 cleared=1\n");
    // "agent" works as another name for the template filter, leaving bob's two support votes.
    EXPECT_EQ(text_of(config, R"({"group_by":"user","agent":"support"})", all()),
              "Feedback totals: like=2 dislike=0 cleared=0\nBy user (1 group(s), most liked first):\n"
              "  bob: like=2 dislike=0 cleared=0\n");
    // When both names are given, template wins: the billing votes are listed and agent is ignored.
    // The newer vote comes first, and "Q:" appears only for the vote that has a user_text.
    EXPECT_EQ(text_of(config, R"({"group_by":"list","limit":2,"template":"billing","agent":"support"})", all()),
              "Feedback totals: like=1 dislike=1 cleared=0\n2 feedback event(s) (most recent first):\n"
              "  [2026-01-02 10:00:01] dislike @ billing (user ann, session s1) msg m2\n"
              "  [2026-01-02 10:00:00] like @ billing (user ann, session s1) msg m1 \u00b7 Q: why?\n");
    const std::string listed = text_of(config, R"({"group_by":"list","limit":1})", all());
    // This vote has no message_id, so a question mark stands in its place.
    EXPECT_NE(listed.find("like @ support (user bob, session s2) msg ? \u00b7 Q: " + std::string(140, 'x') + "\u2026\n"),
              std::string::npos)
        << listed;
    // Scope on the vote's own template and user.
    EXPECT_EQ(text_of(config, R"({"group_by":"value"})", user("ann")),
              "Feedback totals: like=1 dislike=1 cleared=0\nBy value (2 group(s), most liked first):\n"
              "  like: like=1 dislike=0 cleared=0\n  dislike: like=0 dislike=1 cleared=0\n");
    EXPECT_EQ(text_of(config, R"({"group_by":"session"})", templates({"support"})),
              "Feedback totals: like=2 dislike=0 cleared=0\nBy session (1 group(s), most liked first):\n"
              "  s2: like=2 dislike=0 cleared=0\n");
    // days as a number and as text: only the vote dated in the future is that recent.
    for (const char* days : {R"({"days":1})", R"({"days":"+1"})"}) {
        EXPECT_EQ(text_of(config, days, all()).substr(0, 44), "Feedback totals: like=1 dislike=0 cleared=0\n") << days;
    }
    // A value that is not a whole number drops the filter instead of failing, so all five votes
    // are counted.
    for (const char* ignored : {R"({"days":"1.5"})", R"({"days":"+-1"})", R"({"days":1.5})", R"({"days":"x"})"}) {
        EXPECT_EQ(text_of(config, ignored, all()).substr(0, 44), "Feedback totals: like=3 dislike=1 cleared=1\n")
            << ignored;
    }
    EXPECT_EQ(text_of(config, R"({"value":"' OR 1=1 --"})", all()),
              "Feedback totals: like=0 dislike=0 cleared=0\nBy template (0 group(s), most liked first):\n"
              "  No feedback matched the filters.");
}

// Covers listing the trace files and reading one of them, with visibility taken from
// session_history instead of the file contents.
TEST(TraceTool, ProcessTraceFiles) {
    EventFile f;
    {
        auto conn = duckdb::open_store_connection(f.path);
        ASSERT_TRUE(conn);
        auto guard = (*conn)->lock();
        // History holds full process ids while the file names carry just their first eight
        // characters, so visibility has to match on that prefix. h3 has no pid, and its NULL must
        // not give ann access to the file with the empty id.
        ASSERT_TRUE(guard->query("INSERT INTO session_history (session_id, pid, user_id, template) VALUES "
                                 "('h1', 'aaaa1111-0000-0000-0000-000000000000', 'ann', 'billing'), "
                                 "('h2', 'bbbb2222-0000-0000-0000-000000000000', 'bob', 'support'), "
                                 "('h3', NULL, 'ann', 'billing')"));
    }
    const std::string dir = f.dir.file("traces");
    std::string lines;
    // These 250 lines exceed the default limit of 100, so the notice about further matches is
    // needed.
    for (int i = 0; i < 250; ++i) lines += R"({"type":"tool_call","timestamp":"t)" + std::to_string(i) + R"(","x":"Hay"})" "\n";
    // Mixes the awkward cases: a line ending in CRLF, one that is not JSON, a type differing from
    // "token" only in case, and one with no type.
    f.dir.write("traces/process-aaaa1111.jsonl",
                "{\"type\":\"token\",\"timestamp\":\"t0\"}\r\nnot json\n{\"type\":\"Token\",\"timestamp\":\"t1\"}\n"
                "{\"timestamp\":\"t2\",\"note\":\"NEEDLE\"}\n" + lines);
    f.dir.write("traces/process-bbbb2222.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"b0\"}\n");
    f.dir.write("traces/process-.jsonl", "");
    f.dir.write("traces/notes.txt", "x");
    TraceToolConfig config = f.config(TraceOperation::Process);
    config.jsonl_dir = dir;

    // Three files are listed: the two with ids and the empty "process-.jsonl". notes.txt does not
    // fit the name pattern.
    const std::string listed = text_of(config, "{}", all());
    EXPECT_EQ(listed.substr(0, listed.find('\n')), "3 process trace file(s) (newest first):") << listed;
    EXPECT_NE(listed.find("bbbb2222\t"), std::string::npos);
    // The listing's first event is the token line, although reading the file leaves token events
    // out by default.
    EXPECT_NE(listed.find("\tfirst: [t0] token\tlast: [t249] tool_call\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n\t0 bytes\t"), std::string::npos) << listed;  // the empty id of "process-.jsonl"
    // ann has two history rows, but only h1 names a process, so one file is visible.
    const std::string ann = text_of(config, "{}", user("ann"));
    EXPECT_EQ(ann.substr(0, ann.find('\n')), "1 process trace file(s) (newest first):") << ann;
    EXPECT_NE(ann.find("aaaa1111\t"), std::string::npos);
    EXPECT_NE(text_of(config, "{}", templates({"support"})).find("bbbb2222\t"), std::string::npos);

    // One file: tokens skipped unless asked, a capital Token kept, "?" types, the raw line searched.
    const std::string events = text_of(config, R"({"pid":"aaaa1111"})", all());
    // 252 is the 250 tool calls plus the Token line and the line without a type; the lower-case
    // token event and the broken line are not counted.
    EXPECT_EQ(events.substr(0, events.find('\n')), "252 event(s) in " + dir + "/process-aaaa1111.jsonl (showing 100):");
    EXPECT_NE(events.find("[t1] Token {\"type\":\"Token\",\"timestamp\":\"t1\"}\n"), std::string::npos) << events;
    // 252 matches less the 100 shown leaves 152.
    EXPECT_NE(events.find("\u2026 152 more matched. Narrow the search or raise limit.\n"), std::string::npos);
    EXPECT_NE(text_of(config, R"({"pid":"aaaa1111","include_tokens":true,"limit":1})", all()).find("(showing 1):\n[t0] token"),
              std::string::npos);
    // An event without a type is treated as type "?", so the filter can select it.
    EXPECT_NE(text_of(config, R"({"pid":"aaaa1111","event_type":"?"})", all()).find("1 event(s)"), std::string::npos);
    EXPECT_NE(text_of(config, R"({"pid":"aaaa1111","search":"needle"})", all()).find("1 event(s)"), std::string::npos);
    // A limit above the default shows all 250 matches, and "hay" finds "Hay" because case is
    // ignored.
    EXPECT_NE(text_of(config, R"({"pid":"aaaa1111","search":"hay","limit":5000})", all()).find("(showing 250)"),
              std::string::npos);
    // Visibility and bad ids.
    EXPECT_EQ(text_of(config, R"({"pid":"bbbb2222"})", user("ann")),
              "ERROR: access denied: process belongs to a different user");
    EXPECT_EQ(text_of(config, R"({"pid":"aaaa1111"})", templates({"support"})),
              "ERROR: access denied: process is outside your visibility scope");
    // An id with a path separator is refused with its own message, not looked up as a file. The
    // next check does the same for a backslash, which is doubled once for JSON and once for C++.
    EXPECT_EQ(text_of(config, R"({"pid":"../x"})", all()), "ERROR: invalid pid: ../x");
    EXPECT_EQ(text_of(config, R"({"pid":"a\\b"})", all()), "ERROR: invalid pid: a\\b");
    EXPECT_EQ(text_of(config, R"({"pid":"cccc3333"})", all()),
              "ERROR: no trace file " + dir + "/process-cccc3333.jsonl for process cccc3333 \u2014 call trace_process "
              "without pid to list available files");
    config.jsonl_dir = f.dir.file("none");
    EXPECT_EQ(text_of(config, "{}", all()), "ERROR: no trace directory at " + config.jsonl_dir + " \u2014 nothing logged yet");
    EXPECT_TRUE(is_process_trace_file("process-x.jsonl"));
    EXPECT_FALSE(is_process_trace_file("process.jsonl"));
    EXPECT_EQ(trace_file_pid("process-x.jsonl"), "x");
    // A name that does not fit the pattern comes back unchanged, so the caller has to test it with
    // is_process_trace_file first.
    EXPECT_EQ(trace_file_pid("other.jsonl"), "other.jsonl");
}

// A process's lines in an old flat file and in the day folders it wrote in
// read as one, in order; a link or a stray folder name is no trace file.
TEST(TraceTool, ProcessTracesInDayFoldersAndOldFlatFiles) {
    EventFile f;
    const std::string dir = f.dir.file("logs");
    f.dir.write("logs/process-aaaa1111.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"a0\"}\n");
    f.dir.write("logs/traces/2027-01-01/process-aaaa1111.jsonl", "{\"type\":\"turn_start\",\"timestamp\":\"a1\"}\n");
    // The folder name has a numeric suffix after the day, and the file has no final newline: its
    // last line must still be read and not run into the first line of the next file.
    f.dir.write("logs/traces/2027-01-01.002/process-aaaa1111.jsonl", "{\"type\":\"turn_end\",\"timestamp\":\"a2\"}");
    f.dir.write("logs/traces/2027-01-02/process-aaaa1111.jsonl", "{\"type\":\"error\",\"timestamp\":\"a3\"}\n");
    f.dir.write("logs/traces/2027-01-02/process-bbbb2222.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"b0\"}\n");
    // The folder name is no date, so this file must stay out although its own name is valid.
    f.dir.write("logs/traces/not-a-day/process-cccc3333.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"c0\"}\n");
    f.dir.write("elsewhere/process-dddd4444.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"d0\"}\n");
    // The link is named like a day folder and leads to a well-formed trace file, so only the fact
    // that it is a link can keep dddd4444 out.
    std::filesystem::create_symlink(f.dir.path() / "elsewhere", f.dir.path() / "logs/traces/2027-01-03");
    TraceToolConfig config = f.config(TraceOperation::Process);
    config.jsonl_dir = dir;

    // One entry per process, not per file: the four files of aaaa1111 make one line, running from
    // the flat file's first event to the last day's.
    const std::string listed = text_of(config, "{}", all());
    EXPECT_EQ(listed.substr(0, listed.find('\n')), "2 process trace file(s) (newest first):") << listed;
    EXPECT_NE(listed.find("aaaa1111\t"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\tfirst: [a0] spawn\tlast: [a3] error\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("bbbb2222\t"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("cccc3333"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("dddd4444"), std::string::npos) << listed;

    // The heading names the files in reading order: the flat file first, then the folders by name,
    // with 2027-01-01 ahead of 2027-01-01.002.
    const std::string events = text_of(config, R"({"pid":"aaaa1111"})", all());
    EXPECT_EQ(events.substr(0, events.find('\n')),
              "4 event(s) in " + dir + "/process-aaaa1111.jsonl, " + dir + "/traces/2027-01-01/process-aaaa1111.jsonl, " +
                  dir + "/traces/2027-01-01.002/process-aaaa1111.jsonl, " + dir +
                  "/traces/2027-01-02/process-aaaa1111.jsonl (showing 4):")
        << events;
    const auto a0 = events.find("[a0] spawn");
    const auto a1 = events.find("[a1] turn_start");
    const auto a2 = events.find("[a2] turn_end");
    const auto a3 = events.find("[a3] error");
    // Needed for the comparison below: npos is the largest value, so a missing a3 would still
    // satisfy a2 < a3. If one of the others is missing, the chain fails by itself.
    ASSERT_NE(a3, std::string::npos) << events;
    EXPECT_TRUE(a0 < a1 && a1 < a2 && a2 < a3) << events;
    EXPECT_NE(text_of(config, R"({"pid":"bbbb2222"})", all()).find("1 event(s) in " + dir + "/traces/2027-01-02/"),
              std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the error.
    EXPECT_EQ(text_of(config, R"({"pid":"dddd4444"})", all()).rfind("ERROR: no trace file", 0), 0u);
}

// Sets the file time and the time zone by hand so that the listed time can be compared exactly.
TEST(TraceTool, ProcessListingTimesAreLocal) {
    corvane::testkit::TempDir dir;
    const auto file = dir.write("process-abcd1234.jsonl", "{\"type\":\"spawn\",\"timestamp\":\"x\"}\n");
    // Sets the file's time to 12:00 UTC on 1 January 2026. from_sys converts it because the file
    // clock may count from another epoch than the system clock.
    std::filesystem::last_write_time(
        file, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds{
                  std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::hours{12}}));
    const char* old_tz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. old_tz is used afterwards only
    // to tell whether the variable was set.
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC-3", 1);
    ::tzset();
    // No event database is set up here; an unrestricted listing needs only the trace directory.
    TraceToolConfig config;
    config.operation = TraceOperation::Process;
    config.jsonl_dir = dir.path().string();
    // Has to run while the changed zone is in force. The result is kept and checked after the zone
    // is put back, so a failed check cannot leave the setting behind for later tests.
    const std::string listed = text_of(config, "{}", all());
    if (old_tz) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    // POSIX zone strings count westwards, so "UTC-3" is three hours east of UTC and 12:00 becomes
    // 15:00+03:00. The 33 bytes are the 32 characters of the JSON line and its newline.
    EXPECT_NE(listed.find("abcd1234\t33 bytes\t2026-01-01T15:00:00+03:00\tfirst: [x] spawn\tlast: [x] spawn\n"),
              std::string::npos)
        << listed;
}

// Follows a warning rule from the tool file through a model turn, to both the event that listeners
// receive and the stored message.
TEST(TraceTool, WarningRulesOfTheToolFileReachTheTurn) {
    EventFile f;
    corvane::testkit::FakeChatServer server;
    tools::testkit::ToolKernel k;
    k.kernel->with_provider(std::make_shared<OpenAiProvider>("key", server.base_url(), "model"));
    auto store = std::make_shared<corvane::testkit::FakeMessageStore>();
    k.kernel->set_message_store(store);
    auto listener = std::make_shared<corvane::testkit::RecordingListener>();
    corvane::testkit::run(k.kernel->add_listener(listener));
    // The call succeeds, so the rule for failed calls must not fire. The second rule matches "No
    // sessions matched the filters." despite the different case.
    ASSERT_TRUE(k.load("t.yaml", "kind: trace_tool\nname: trace_sessions\noperation: sessions\nevents_db: " + f.path +
                                     "\nwarnings:\n  - failed: true\n    message: lookup failed\n"
                                     "  - contains: no sessions MATCHED\n    message: nothing to show\n"));
    SpawnSpec spec;
    spec.name = "agent";
    spec.instructions = "Look.";
    spec.tools = {"trace_sessions"};
    const Pid pid = corvane::testkit::run(k.kernel->spawn_process(spec)).value();
    // Puts the spawned process into a session whose user has no events. Without a session there
    // would be no user to scope by; with this one the call succeeds and returns the empty listing
    // that the second rule looks for.
    k.kernel->sessions().insert(Session{"sx", k.template_name, std::string("nobody"), pid, BudgetGroupId{}, std::nullopt,
                                        platform::utc_now(), platform::mono_now()});
    corvane::testkit::ScriptedResponse round0;
    // The streamed reply asks for the tool in one chunk and ends the round in the next with
    // finish_reason "tool_calls".
    const Json call = {{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"},
        {"function", {{"name", "trace_sessions"}, {"arguments", "{}"}}}}}}}}}}}};
    const Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}};
    round0.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump())};
    // Replies are queued in the order the turn needs them: first the tool call, then the text that
    // follows the tool's result.
    server.enqueue(round0);
    server.enqueue_text({"<ANSWER>\nDone."}, 0, 0);
    // Only hands over the user message; run_turn_for below does the work, and its result is what
    // the checks read.
    ASSERT_TRUE(corvane::testkit::run(k.kernel->send_message(pid, Message::user("go"))).ok());
    corvane::testkit::run(k.kernel->turns().run_turn_for(pid));

    // Stays empty if no ToolResult event arrives, which makes the comparison below fail instead of
    // passing unnoticed.
    std::optional<std::string> warning;
    for (const auto& event : listener->events()) {
        if (const auto* result = event.as<events::ToolResult>()) warning = result->warning;
    }
    EXPECT_EQ(warning, "nothing to show");
    bool stored = false;
    for (const auto& row : store->rows) {
        // The stored text has the tool's name in front, unlike the warning in the event. Each
        // warning row overwrites the flag, so the last one decides.
        if (row.role == "tool" && row.kind == "warning") stored = row.content == "trace_sessions: nothing to show";
    }
    EXPECT_TRUE(stored);
}

// The hook harness, run as a process over hook files of the five kinds;
// its outputs are compared with the golden files. The hooks' databases are
// real DuckDB files, written by the hooks and seeded with SQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "bin/support/golden_suite.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/util/unicode.hpp"
#include "support/fake_chat_server.hpp"

namespace corvane::testkit {
namespace {

const std::string kGrapnelleProgram = GRAPNELLE_BIN;

// The message text picks the branch, so a case chooses its outcome from the command line alone.
// The prefixes are cut by length, 7 characters for "inject:" and "notice:", 6 for "reply:"; a
// renamed prefix needs a new number. Unmatched text falls through to the empty map. The raw string
// needs its src delimiter because the script contains "()", whose last two characters would end a
// plain raw string.
constexpr const char* kHookScript = R"src(
fn before_user_message(ctx, msg) {
    let c = msg.content;
    if c == "who" {
        let user = if type_of(ctx.user_id) == "()" { "no user" } else { ctx.user_id };
        let session = if type_of(ctx.session_id) == "()" { "no session" } else { ctx.session_id };
        return #{ notice: ctx.agent + " / " + ctx.template + " / " + user + " / " + session };
    }
    if c == "empty-reply" { return #{ reply: "" }; }
    if c == "replace" { return #{ replace_message: #{ role: "user", content: "a changed question" } }; }
    if c == "suppress" { return #{ suppress: true }; }
    if c.starts_with("inject:") {
        return #{ inject: [#{ role: "system", content: c.sub_string(7) }, #{ role: "assistant", content: "second" }] };
    }
    if c.starts_with("notice:") { return #{ notice: c.sub_string(7) }; }
    if c.starts_with("reply:") { return #{ reply: c.sub_string(6) }; }
    #{}
}
fn after_turn(ctx, user, answer) { "heard '" + user.content + "' -> '" + answer.content + "'" }
fn after_loop(ctx, reason) { () }
)src";

// n counts pieces, not bytes: 100 times "ж" is 100 characters but 200 bytes. Zero gives an empty
// string.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Lays out one agent at the root and another under agents/shop, with the same script beside the
// hook files at three depths. The agent_depth cases then differ in the path they pass and not in
// what the hook does.
void write_hooks(const TempDir& dir) {
    dir.write("agent.yaml", "name: front-desk\n");
    dir.write("agents/shop/agent.yaml", "name: shop\n");
    dir.write("hooks/hook.rhai", kHookScript);
    dir.write("hooks/scripted.yaml", "kind: script_hook\nname: scripted\nscript: hook.rhai\n");
    dir.write("agents/shop/hooks/hook.rhai", kHookScript);
    // No name key here, unlike the scripted.yaml in the root hooks folder.
    dir.write("agents/shop/hooks/scripted.yaml", "kind: script_hook\nscript: hook.rhai\n");
    dir.write("hook.rhai", kHookScript);
    dir.write("scripted.yaml", "kind: script_hook\nscript: hook.rhai\n");
    // The {{question}} placeholder lets the golden output show whether the user's text was filled
    // in.
    dir.write("hooks/greeting.yaml",
              "name: greeting\nkind: inject\nmessages:\n  - role: system\n    content: 'Greet the user about {{question}}'\n"
              "notice: injected\n");
    dir.write("hooks/escalate.yaml", "kind: escalate\nname: human\nmessage: 'A person will answer: {{question}}'\n"
                                     "off_topic_keywords: [weather]\n");
    dir.write("hooks/memory.yaml", "kind: memory\nname: memory\ndb_path: data/memory.db\nmin_answer_chars: 5\n");
    dir.write("hooks/faq.yaml", "kind: faq_cache\nname: faq\ndb_path: data/faq.db\n");
    // The keys are out of order and mix flow style, a quoted number as key, a quoted 'true' and a
    // line break, all of which the info_sorted_keys case has to print.
    dir.write("hooks/sorted.yaml", "zeta: 1\nkind: inject\nname: sorted\nmessages:\n  - {role: user, content: b}\n"
                                   "alpha: {y: [], x: {}, \"1\": 'true', m: \"two\\nlines\"}\n");
    dir.write("hooks/capital.yaml", "kind: Memory\n");
    // The quotes keep the trailing blank, which YAML would strip from a plain value.
    dir.write("hooks/blank.yaml", "kind: 'memory '\n");
    dir.write("hooks/kindless.yaml", "name: nothing\n");
    // The open bracket makes this invalid YAML, while the next file parses and is wrong only in
    // the type of first_n.
    dir.write("hooks/broken.yaml", "kind: [\n");
    dir.write("hooks/bad_inject.yaml", "kind: inject\nfirst_n: many\n");
    // With no name key, the 45-character file name is the one long text this hook has to offer.
    dir.write("hooks/" + repeat("n", 45) + ".yaml", "kind: script_hook\nscript: hook.rhai\n");
    dir.write("hooks/wide.yaml", "kind: script_hook\nname: 送料 → доставка\nscript: hook.rhai\n");
}

// The terminal columns of the header box's five lines.
std::vector<std::size_t> box_columns(const std::string& out) {
    // Output with fewer than five lines gives a shorter vector, which then fails the comparison by
    // its size.
    std::vector<std::size_t> columns;
    std::istringstream lines(out);
    std::string line;
    while (columns.size() < 5 && std::getline(lines, line)) columns.push_back(util::display_width(line));
    return columns;
}

// Each test gets its own directory, so databases written by one test do not show up in another.
// Inside a test the cases share it, and some rely on files that an earlier case left there.
class GrapnelleCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The live cases set the keys they need themselves.
        ::unsetenv("DEEPSEEK_API_KEY");
        ::unsetenv("CORVANE_API_KEY");
        // The files are written before the test body runs, so a test may overwrite or add to them.
        write_hooks(dir);
    }
    TempDir dir;
};

// Covers argument parsing, the agent derived from the hook's path, and the loading errors.
// Neighbouring cases differ in one respect, such as 40 against 41 characters, so a changed golden
// file points at one rule.
TEST_F(GrapnelleCli, CommandLineAndLoading) {
    const std::string h = "hooks/scripted.yaml";
    // A case holds a name, the arguments, then optionally standard input and extra environment
    // variables. The last case sets one key to an empty string and the other to a value, which
    // differs from the case before it, where neither is set.
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"no_arguments", {}},
        {"hook_path_only", {h}},
        {"help_alone", {"--help"}},
        {"help_as_hook_path", {"--help", "user"}},
        {"texts_joined", {h, "user", "hello", "world"}},
        {"empty_text_between", {h, "user", "a", "", "b"}},
        {"first_option_wins", {h, "user", "who", "--agent", "a", "--agent", "b"}},
        {"live_taken_as_user_value", {h, "user", "--user", "--live"}},
        {"live_taken_as_user_value_shown", {h, "user", "who", "--user", "--live"}},
        {"option_as_last_argument", {h, "user", "who", "--session"}},
        {"all_options", {h, "user", "who", "--user", "u-1", "--session", "s-9", "--template", "tpl"}},
        {"agent_without_template", {h, "user", "who", "--agent", "other"}},
        {"agent_depth_0", {"scripted.yaml", "user", "who"}},
        {"agent_depth_1", {h, "user", "who"}},
        {"agent_depth_2", {"agents/shop/hooks/scripted.yaml", "user", "who"}},
        {"agent_dot_slash", {"./scripted.yaml", "user", "who"}},
        {"db_without_db_path", {"hooks/greeting.yaml", "info", "--db", "elsewhere.db"}},
        {"db_as_last_argument", {"hooks/greeting.yaml", "info", "x", "--db"}},
        {"kind_capital", {"hooks/capital.yaml", "info"}},
        {"kind_trailing_blank", {"hooks/blank.yaml", "info"}},
        {"kind_missing", {"hooks/kindless.yaml", "info"}},
        {"not_yaml", {"hooks/broken.yaml", "info"}},
        {"loader_error", {"hooks/bad_inject.yaml", "info"}},
        {"hook_not_found", {"hooks/none.yaml", "info"}},
        {"args_40_chars", {h, "loop", repeat("x", 40)}},
        {"args_41_chars", {h, "loop", repeat("x", 41)}},
        {"long_hook_name", {"hooks/" + repeat("n", 45) + ".yaml", "loop"}},
        {"unknown_command_capital", {h, "User", "hi"}},
        {"unknown_command_upper", {h, "INFO"}},
        {"info_sorted_keys", {"hooks/sorted.yaml", "info"}},
        {"live_without_key", {h, "loop", "--live"}},
        {"live_with_empty_key", {h, "loop", "--live"}, "", {{"DEEPSEEK_API_KEY", ""}, {"CORVANE_API_KEY", "k"}}},
    });
}

// Wide, combining and box or arrow characters in the box take the columns
// that ASCII text of the same width would.
TEST_F(GrapnelleCli, BoxLinesUpWhateverTheScript) {
    const auto tmp = dir.path() / "tmp";
    // The directory has to exist before the runs, as TMPDIR points at it.
    std::filesystem::create_directories(tmp);
    // Both runs get the same TMPDIR, so the hook and its text are the inputs that differ between
    // them.
    const std::vector<std::pair<std::string, std::string>> env{{"TMPDIR", tmp.string()}};
    // The text takes 10 columns but 20 bytes: two wide characters, three box characters, an e with
    // a combining accent and two spaces. Padding by bytes would pull the right border out of line.
    const std::vector<std::string> args{"hooks/wide.yaml", "loop", "日本 ╔═╗ e\xCC\x81"};
    const CliRun ascii = run_cli(kGrapnelleProgram, {"ascii", {"hooks/scripted.yaml", "loop", "x"}, "", env}, dir.path());
    const CliRun wide = run_cli(kGrapnelleProgram, {"wide", args, "", env}, dir.path());
    // A failed run may print no box, so the test stops here and shows the error text instead of a
    // column mismatch.
    ASSERT_EQ(wide.status, 0) << wide.err;
    // The ASCII run serves as the yardstick, so a change to the box width needs no new number
    // here.
    EXPECT_EQ(box_columns(wide.out), box_columns(ascii.out)) << wide.out;
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {{"wide_texts", args}});
}

TEST_F(GrapnelleCli, UserOutcomes) {
    const std::string h = "hooks/scripted.yaml";
    // The lengths sit around cut-off points, as with notices of 120 and 121 characters. The
    // Cyrillic notice has 100 characters in 200 bytes, so counting bytes would give a different
    // report from counting characters. The weather question contains the keyword listed in
    // escalate.yaml.
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"user_neutral", {h, "user", "just a question", "ignored"}},
        {"user_without_text", {h, "user"}},
        {"user_empty_reply", {h, "user", "empty-reply"}},
        {"user_reply", {h, "user", "reply:Ready answer: ёлка"}},
        {"user_inject_150", {h, "user", "inject:" + repeat("i", 150)}},
        {"user_replace", {h, "user", "replace"}},
        {"user_suppress", {h, "user", "suppress"}},
        {"user_notice_120", {h, "user", "notice:" + repeat("a", 120)}},
        {"user_notice_121", {h, "user", "notice:" + repeat("a", 121)}},
        {"user_notice_cyrillic", {h, "user", "notice:" + repeat("ж", 100)}},
        {"user_long_message", {h, "user", repeat("m", 301)}},
        {"user_inject_hook", {"hooks/greeting.yaml", "user", "lamps"}},
        {"user_escalate_hook", {"hooks/escalate.yaml", "user", "what is the weather"}},
    });
}

TEST_F(GrapnelleCli, TurnAndLoop) {
    const std::string h = "hooks/scripted.yaml";
    // Keep the order of the faq cases: the first two use the same data/faq.db, so the second one
    // runs against a database that already holds the first one's table. The fresh.db case names a
    // file that nothing has created before.
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"turn_without_db_path", {h, "turn", "Which lamp?", "The blue one."}},
        {"turn_one_text", {h, "turn", "Only a question"}},
        {"loop_with_reason", {h, "loop", "budget", "more"}},
        {"loop_without_reason", {h, "loop"}},
        {"turn_memory", {"hooks/memory.yaml", "turn", "Where do I live?", "You said you live in Lisbon.",
                         "--user", "ann"}},
        // The hook keeps its pairs under the template's scope; the report reads the agent's.
        {"turn_faq_cache", {"hooks/faq.yaml", "turn", "How long is delivery?", "Delivery takes three days.",
                            "--agent", "shop", "--template", "shop"}},
        {"turn_faq_cache_other_agent", {"hooks/faq.yaml", "turn", "Hi", "Hello", "--agent", "nobody"}},
        {"turn_short_answer_new_file", {"hooks/faq.yaml", "turn", "Hi", "Hello", "--db", "fresh.db"}},
        {"turn_db_in_missing_folder", {h, "turn", "q", "a", "--db", "no/such/folder/x.db"}},
    });
    // Nothing else in this test creates the file, so its presence shows that the run itself made
    // it, even for a short answer.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "fresh.db"));
}

// Rows a hook does not write on demand, put in with SQL.
void seed(const std::string& path, const std::string& sql) {
    // The connection and the database close when this function returns, which releases DuckDB's
    // file lock before the next run opens the file. A failed ASSERT leaves this function only; the
    // calling test goes on.
    auto db = duckdb::open_database(path);
    ASSERT_TRUE(db) << db.error();
    auto conn = duckdb::Connection::open(*db);
    ASSERT_TRUE(conn) << conn.error();
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
}

// Works in three steps whose order matters: a first run creates the tables, SQL replaces their
// rows, and a second run reports on them. Seeding first would fail for want of tables.
TEST_F(GrapnelleCli, SeededDatabases) {
    // The hooks make their tables when they first run.
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"seed_memory_first_run", {"hooks/memory.yaml", "turn", "q", "a", "--db", "seeded_memory.db"}},
        {"seed_faq_first_run", {"hooks/faq.yaml", "turn", "How do I pay online?", "By card or by transfer.",
                                "--agent", "shop", "--template", "shop", "--db", "seeded_faq.db"}},
    });
    // Whatever the first run stored is deleted, so the seeded rows are the known starting point.
    std::string facts = "DELETE FROM memories; DELETE FROM episodes;";
    for (int i = 1; i <= 12; ++i) {
        // Odd numbers go to ann and even ones to bob. Row 9 is stale, row 10 has the higher
        // importance, row 11 has 100 characters and row 12 has 101, one on each side of a round
        // length.
        const std::string scope = i % 2 ? "user:ann" : "user:bob";
        std::string content = "fact number " + std::to_string(i);
        if (i == 12) content = repeat("c", 101);
        if (i == 11) content = repeat("d", 100);
        const std::string importance = i == 10 ? "1" : "0.5";
        const std::string stale = i == 9 ? "1" : "0";
        // The values are joined into the SQL without escaping, so the content must not contain a
        // single quote.
        facts += "INSERT INTO memories (id, scope_key, content, importance, stale, created_at, last_accessed_at) VALUES (" +
                 std::to_string(100 + i) + ", '" + scope + "', '" + content + "', " + importance + ", " + stale +
                 ", now(), now());";
    }
    // The update times are fixed and a year apart, which gives the two episodes a definite order
    // that now() alone would not.
    facts += "INSERT INTO episodes (id, scope_key, session_id, summary, created_at, updated_at) VALUES "
             "(1, 'user:ann', 's-1', 'older talk', now(), TIMESTAMP '2024-01-01 00:00:00'),"
             "(2, 'user:bob', 's-2', 'newer talk', now(), TIMESTAMP '2025-01-01 00:00:00');";
    seed(dir.file("seeded_memory.db"), facts);
    std::string messages = "DELETE FROM messages;";
    // The date is built by putting i after "2025-03-0", so this works for one digit only; 10 would
    // give the invalid day 010. Rows 1001 to 1008 fall on successive days.
    for (int i = 1; i <= 8; ++i) {
        messages += "INSERT INTO messages (id, scope, role, kind, content, meta, created_at) VALUES (" +
                    std::to_string(1000 + i) + ", 'faq:shop', 'user', 'faq', 'question " + std::to_string(i) +
                    "', '{\"answer\": \"answer " + std::to_string(i) + "\"}', TIMESTAMP '2025-03-0" +
                    std::to_string(i) + " 10:00:00');";
    }
    // The last three rows get metadata without a usable text answer: none at all, a number in its
    // place, and text that is not JSON. Row 2000 belongs to another scope, and its content says
    // that it must not be listed.
    messages += "UPDATE messages SET meta = NULL WHERE id = 1008;"
                "UPDATE messages SET meta = '{\"answer\": 7}' WHERE id = 1007;"
                "UPDATE messages SET meta = 'plain text meta' WHERE id = 1006;"
                "INSERT INTO messages (id, scope, role, kind, content, meta, created_at) VALUES "
                "(2000, 'faq:other', 'user', 'faq', 'not listed', '{}', now());";
    // This has to come before the second run, which reads the same file.
    seed(dir.file("seeded_faq.db"), messages);
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"seeded_memory", {"hooks/memory.yaml", "turn", "q", "a", "--db", "seeded_memory.db"}},
        {"seeded_faq", {"hooks/faq.yaml", "turn", "q", "a", "--agent", "shop", "--db", "seeded_faq.db"}},
    });
}

TEST_F(GrapnelleCli, LiveModelCallsReachTheProvider) {
    // The server lives until the end of the test, so it is still there to answer the child process
    // and to be asked for its requests.
    FakeChatServer model;
    // The model writes the answer marker it is asked for.
    model.enqueue_text({"<ANSWER>\n", "[]"});
    // A second reply is queued in case the turn calls the model again; the test itself requires
    // just one request.
    model.enqueue_text({"<ANSWER>\n", "[]"});
    // The URL sends the live calls to the local server. SetUp removed the other key, so the one
    // given here is what the authorization header must carry.
    const std::vector<std::pair<std::string, std::string>> env = {{"CORVANE_API_KEY", "test-key"},
                                                                  {"CORVANE_GRAPNELLE_API_URL", model.base_url()}};
    expect_golden_cases(kGrapnelleProgram, "grapnelle/golden", dir, {
        {"live_memory_turn", {"hooks/memory.yaml", "turn", "Where do I live?", "You live in Lisbon, Portugal.",
                              "--user", "ann", "--live", "--db", "live.db"}, "", env},
    });
    // Calling front() on an empty list is undefined, so the test must stop here if no request
    // came.
    ASSERT_GE(model.request_count(), 1u);
    // A copy is taken, so it stays valid whatever requests() returns.
    const auto first = model.requests().front();
    EXPECT_EQ(first.header("authorization"), "Bearer test-key");
    EXPECT_NE(first.body.find("deepseek-chat"), std::string::npos);
}

}  // namespace
}  // namespace corvane::testkit

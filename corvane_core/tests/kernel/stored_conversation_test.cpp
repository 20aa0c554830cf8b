/*
 * Checks that rows read back from the store become a conversation that can be resumed, and pins
 * the meta text this depends on. Small builders make rows in the shapes the tests need, taking the
 * meta of user messages and tool answers from the library's own functions. A table passes the rows
 * to stored_conversation, and a helper flattens the rebuilt context into short strings, so that
 * one vector comparison covers roles, order, calls and answer ids. The remaining tests cover which
 * user message names the owner, how many rows are read, and the exact JSON of a user message's
 * meta.
 */
#include "corvane/kernel/stored_conversation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace corvane;

namespace {

StoredMessage row(std::string role, std::string kind, std::string content, std::optional<std::string> meta = {}) {
    StoredMessage m;
    m.role = std::move(role);
    m.kind = std::move(kind);
    m.content = std::move(content);
    m.meta = std::move(meta);
    return m;
}

// The template is fixed to "helper", which the table test expects back as template_name. An owner
// of nullopt still produces meta, with a null user_id; that is different from a row without meta,
// which does not resume.
StoredMessage user(std::string content, std::optional<std::string> owner = "bob") {
    return row("user", "message", std::move(content), user_message_meta(owner, "helper", std::nullopt));
}

// The id is pasted into the JSON text as it stands, so it must need no escaping. It has to equal
// the id given to answer() for the two rows to count as a pair.
StoredMessage call(std::string content, std::string id) {
    return row("assistant", "tool_call", std::move(content),
               R"({"round":1,"tool_calls":[{"id":")" + id + R"(","name":"lookup","arguments":"{}"}]})");
}

StoredMessage answer(std::string content, std::string id) {
    return row("tool", std::string(kToolResultKind), std::move(content), tool_result_meta(id, 1));
}

// The content is empty because the kind alone marks the place where a conversation ended.
StoredMessage closing() { return row("system", std::string(kSessionClosedKind), ""); }

// "role:content" of each message, a call as "assistant:<content>+calls".
std::vector<std::string> lines(const StoredConversation& c) {
    std::vector<std::string> out;
    for (const auto& m : c.messages) {
        std::string line = std::string(role_name(m.role)) + ":" + m.content;
        // The suffixes make the pairing visible: a call with empty content reads
        // "assistant:+calls", and its answer "tool:none@c1".
        if (m.tool_calls) line += "+calls";
        if (m.tool_call_id) line += "@" + *m.tool_call_id;
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(StoredConversation, RebuildsTheContextOfTheLastConversation) {
    struct Case {
        const char* name;
        std::vector<StoredMessage> rows;
        std::optional<std::vector<std::string>> context;  // nothing: does not resume
    };
    // Role and kind both matter here: the row of role "hook" is dropped, while an assistant row of
    // kind "hook" stays in the context. An unanswered call loses its calls but keeps "Looking.",
    // and an orphaned answer goes entirely.
    const std::vector<Case> cases = {
        {"turns, notices and warnings",
         {user("hi"), row("assistant", "message", "Hello."), row("hook", "hook", "a notice"),
          row("tool", "warning", "lookup: slow"), row("assistant", "hook", "From a hook.")},
         std::vector<std::string>{"user:hi", "assistant:Hello.", "assistant:From a hook."}},
        {"a tool call with its answer",
         {user("find"), call("", "c1"), answer("none", "c1"), row("assistant", "message", "No.")},
         std::vector<std::string>{"user:find", "assistant:+calls", "tool:none@c1", "assistant:No."}},
        {"a call short of its answer keeps its text only",
         {user("find"), call("Looking.", "c1"), user("again")},
         std::vector<std::string>{"user:find", "assistant:Looking.", "user:again"}},
        {"an answer without its call is left out",
         {answer("orphan", "c0"), user("find"), row("assistant", "message", "Ok.")},
         std::vector<std::string>{"user:find", "assistant:Ok."}},
        {"only what follows the last closing", {user("old"), closing(), user("new")},
         std::vector<std::string>{"user:new"}},
        {"closed last", {user("old"), row("assistant", "message", "Bye."), closing()}, std::nullopt},
        {"rows of a file without owners", {row("user", "message", "hi"), row("assistant", "message", "Hello.")},
         std::nullopt},
        {"nothing stored", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = stored_conversation(c.rows);
        // This has to stop the test on a mismatch, because *c.context below would be undefined if
        // a conversation came back where none was expected.
        ASSERT_EQ(got.has_value(), c.context.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(lines(*got), *c.context) << c.name;
        EXPECT_EQ(got->template_name, "helper") << c.name;
        EXPECT_EQ(got->user_id, std::optional<std::string>("bob")) << c.name;
    }
}

TEST(StoredConversation, TheNewestUserMessageNamesTheOwner) {
    TemplateVars vars{{"city", "Oslo"}};
    // The older row has a null owner and template "helper", the newer one "ann", "guide" and
    // variables. All three results must come from the newer row, not be mixed from both.
    auto got = stored_conversation({user("a", std::nullopt),
                                    row("user", "message", "b", user_message_meta("ann", "guide", vars))});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->user_id, std::optional<std::string>("ann"));
    EXPECT_EQ(got->template_name, "guide");
    EXPECT_EQ(got->template_vars, std::optional<TemplateVars>(vars));
    // A session made without a user is one without an owner.
    got = stored_conversation({user("a", std::nullopt)});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->user_id, std::nullopt);
}

TEST(StoredConversation, ReadsAsManyRowsAsTheContextHolds) {
    // 1000 messages give 1256 rows, a margin of 256 for rows that do not end up in the context.
    // The second call shows the ceiling: four billion gives 100000.
    EXPECT_EQ(resume_row_limit(1000), 1256u);
    EXPECT_EQ(resume_row_limit(4'000'000'000u), 100000u);
}

// The meta a user message is stored with, as the text readers of the store
// have always found it.
TEST(StoredConversation, AUserMessagesMetaIsItsOwnersJsonText) {
    // Texts are compared byte for byte, so member order counts: user_id, template, template_vars.
    // An empty set of variables is left out just like an absent one, "city" is written before
    // "zone" although given after it, and non-ASCII letters stay unescaped.
    struct Case {
        std::optional<std::string> user;
        std::string agent;
        std::optional<TemplateVars> vars;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"bob", "helper", std::nullopt, R"({"user_id":"bob","template":"helper"})"},
        {std::nullopt, "helper", TemplateVars{}, R"({"user_id":null,"template":"helper"})"},
        {"ann \"a\"\n", "гид", TemplateVars{{"zone", "Europe/Berlin"}, {"city", "Köln"}},
         R"({"user_id":"ann \"a\"\n","template":"гид","template_vars":{"city":"Köln","zone":"Europe/Berlin"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_message_meta(c.user, c.agent, c.vars), c.text) << c.text;
}

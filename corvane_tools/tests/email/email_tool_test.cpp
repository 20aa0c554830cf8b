/*
 * Checks the email tool from YAML text to delivered message, in the order a call passes through
 * it. Parsing decides whether a file belongs to the tool at all, then come the definition given to
 * the model, the argument checks, and last the sending through a test mail server. Failing calls
 * use SMTP settings that cannot deliver, so the error text shows how far a call got. The sending
 * test takes its tool from the factories instead of building it directly.
 */
#include <gtest/gtest.h>

#include "corvane/platform/env.hpp"
#include "corvane_tools/email/email_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "mailer/mail_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::testkit::MailServer;

namespace {

// The parse result has two layers: an error for a bad file, and an empty value for a file of
// another kind. EXPECT does not leave the function, so the last line checks both layers again and
// hands back a default config rather than dereferencing nothing.
EmailToolConfig email_config_of(const std::string& yaml) {
    auto parsed = email_tool::parse_config(yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return parsed && parsed->has_value() ? **parsed : EmailToolConfig{};
}

ToolResult call(const EmailToolConfig& config, Json args) {
    auto tool = std::make_shared<email_tool::EmailTool>(config);
    ToolContext ctx;
    return corvane::testkit::run(tool->execute_in_context(ctx, std::move(args), [](std::string) {}));
}

// SMTP settings that fail as soon as a message is to go out.
constexpr const char* kBrokenSmtp =
    "smtp:\n  host: 127.0.0.1\n  port: 1\n  username: u\n  from: bot@example.test\n  tls: none\n"
    "  password_env: CORVANE_TEST_MAIL_PASSWORD_UNSET\n";

}  // namespace

TEST(EmailTool, TakesOnlyItsKind) {
    // A missing kind, another kind and a wrongly capitalised kind all give success with no value,
    // not an error. The factory loop in the sending test relies on this difference: an error there
    // ends the test, an empty value moves on to the next factory.
    for (const char* text : {"name: m\nsmtp: {host: h, username: u, from: f}\n",
                             "kind: vk_tool\nname: m\n", "kind: Email_tool\nname: m\n"}) {
        auto parsed = email_tool::parse_config(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_FALSE(parsed->has_value()) << text;
    }
    // YAML turns the escaped name into a space and a tab, so a name of blanks alone counts as
    // empty. Once the kind matches, faults in the file are errors.
    auto blank = email_tool::parse_config("kind: email_tool\nname: \" \\t\"\nsmtp: {host: h, username: u, from: f}\n");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "email_tool requires a non-empty 'name'");
    auto no_smtp = email_tool::parse_config("kind: email_tool\nname: m\n");
    ASSERT_FALSE(no_smtp);
    EXPECT_NE(no_smtp.error().find("missing field `smtp`"), std::string::npos) << no_smtp.error();
    // The bracket is never closed, so no kind can be read: broken YAML is an error, not a file of
    // another kind.
    auto bad_yaml = email_tool::parse_config("kind: [email_tool\n");
    EXPECT_FALSE(bad_yaml);

    // Unknown keys and a capitalised `Subject` are skipped: no default subject.
    auto lax = email_config_of("kind: email_tool\nname: m\nSubject: Hi\nextra: [1]\nsmtp: {host: h, username: u, from: f}\n");
    EXPECT_FALSE(lax.subject.has_value());
}

TEST(EmailTool, DefinitionUsesTheBuiltInSchemaUnlessGivenAnObject) {
    const std::string smtp = "smtp: {host: h, username: u, from: f}\n";
    auto builtin = email_tool::definition(email_config_of("kind: email_tool\nname: mail\ndescription: Sends\n" + smtp));
    EXPECT_EQ(builtin.to_json().dump(),
              R"json({"description":"Sends","name":"mail","parameters":{"properties":{"body":{"description":"Plain-text email body","type":"string"},"subject":{"description":"Email subject (overrides the configured default)","type":"string"},"to":{"description":"Recipient email (overrides the configured default)","type":"string"}},"required":["body"],"type":"object"}})json");
    // A list is no schema object, so the built-in one is used and no error is raised.
    auto listed = email_tool::definition(email_config_of("kind: email_tool\nname: mail\nparameters: [a]\n" + smtp));
    EXPECT_EQ(listed.parameters, builtin.parameters);
    // An object replaces the built-in schema whole, without merging: `properties` and `required`
    // are gone from the dump. A missing description becomes an empty string, and `ui` appears only
    // when configured.
    auto own = email_tool::definition(
        email_config_of("kind: email_tool\nname: mail\nparameters: {type: object}\nui: {icon: \"@\"}\n" + smtp));
    EXPECT_EQ(own.to_json().dump(),
              R"({"description":"","name":"mail","parameters":{"type":"object"},"ui":{"icon":"@"}})");
}

TEST(EmailTool, ArgumentChecksComeBeforeTheSettings) {
    platform::ScopedEnv env;
    // The expected password error needs this variable absent, whatever the environment running the
    // tests holds. Parsing the configs below still succeeds: the variable is missed only when a
    // call is made.
    env.unset("CORVANE_TEST_MAIL_PASSWORD_UNSET");
    const auto with_to = email_config_of(std::string("kind: email_tool\nname: m\nto: boss@example.test\n") + kBrokenSmtp);
    const auto without_to = email_config_of(std::string("kind: email_tool\nname: m\n") + kBrokenSmtp);
    // This one names no password variable, so its calls get as far as the address parsing.
    const auto empty_to = email_config_of(std::string("kind: email_tool\nname: m\nto: ''\n") +
                                    "smtp: {host: 127.0.0.1, port: 1, username: u, from: bot@example.test, tls: none}\n");
    // Values of the wrong type count as missing: body 42 fails like a blank body, and recipient 7
    // like one of spaces. A configured recipient that is empty still counts as given, and fails
    // later as an invalid address. Two addresses with a comma are taken as one address and
    // refused.
    struct Case {
        const EmailToolConfig* config;
        Json args;
        std::string content;
    } cases[] = {
        {&with_to, Json::object(), "Error: body is required"},
        {&with_to, Json{{"body", " \n\t "}}, "Error: body is required"},
        {&with_to, Json{{"body", 42}}, "Error: body is required"},
        {&with_to, Json::array(), "Error: body is required"},
        {&without_to, Json{{"body", "hi"}, {"to", "   "}}, "Error: recipient 'to' is required (argument or config)"},
        {&without_to, Json{{"body", "hi"}, {"to", 7}}, "Error: recipient 'to' is required (argument or config)"},
        // Past the checks, the mailer's own errors.
        {&with_to, Json{{"body", "hi"}},
         "Error: SMTP password env var 'CORVANE_TEST_MAIL_PASSWORD_UNSET' is not set"},
        {&empty_to, Json{{"body", "hi"}}, "Error: invalid to address '': Missing domain or user"},
        {&empty_to, Json{{"body", "hi"}, {"to", "a@example.test, b@example.test"}},
         "Error: invalid to address 'a@example.test, b@example.test': Invalid email user"},
    };
    for (const auto& c : cases) {
        auto result = call(*c.config, c.args);
        EXPECT_FALSE(result.success) << c.args.dump();
        EXPECT_EQ(result.content, c.content) << c.args.dump();
        EXPECT_FALSE(result.data.has_value());
        EXPECT_FALSE(result.visual.has_value());
    }
}

TEST(EmailTool, SendsThroughTheRealServerWithTrimmingAndDefaults) {
    MailServer server;
    CORVANE_REQUIRE_MAIL_SERVER(server);
    corvane::testkit::TempDir dir;
    // Ends with a newline and holds no top-level keys but `smtp`, so it can be appended to any
    // config text; the last part of the test uses it again.
    const std::string smtp = "smtp:\n  host: localhost\n  port: " + std::to_string(server.starttls_port) +
                             "\n  username: " + MailServer::kUser + "\n  password_env: CORVANE_TEST_MAIL_PASSWORD\n"
                             "  from: Corvane <bot@example.test>\n";
    platform::ScopedEnv env;
    env.set("CORVANE_TEST_MAIL_PASSWORD", MailServer::kPassword);
    const auto path = dir.write("mail.yaml", "kind: email_tool\nname: mailer\nto: default@example.test\n"
                                             "subject: Default subject\n" + smtp);
    // Through the factory, as the loader builds it.
    LoadedTool tool;
    // The first factory to return a value wins.
    for (const auto& factory : tool_factories()) {
        auto outcome = factory->create(path.string());
        ASSERT_TRUE(outcome) << outcome.error();
        if (outcome->has_value()) {
            tool = std::move(**outcome);
            break;
        }
    }
    ASSERT_TRUE(tool.handler);
    EXPECT_EQ(tool.definition.name, "mailer");

    // The second case sends blanks for recipient and subject: they fall back to the configured
    // values instead of overriding them with nothing.
    struct Case {
        Json args;
        std::string content;
    } cases[] = {
        {Json{{"to", "  rcpt@example.test \n"}, {"subject", "  Trimmed  "}, {"body", "  first body  \n"}},
         "Email sent to rcpt@example.test"},
        {Json{{"to", " "}, {"subject", " "}, {"body", "second body"}}, "Email sent to default@example.test"},
    };
    for (const auto& c : cases) {
        auto result = corvane::testkit::run(tool.handler->execute_in_context(ToolContext{}, c.args, [](std::string) {}));
        EXPECT_TRUE(result.success) << result.content;
        EXPECT_EQ(result.content, c.content);
        EXPECT_FALSE(result.data.has_value());
    }
    auto mails = server.wait_for_mail(2);
    ASSERT_EQ(mails.size(), 2u);
    // Mails are told apart by body, so their order of arrival does not matter.
    for (const auto& mail : mails) {
        EXPECT_EQ(mail.from, "Corvane <bot@example.test>");
        if (corvane::testkit::same_body(mail.body, "first body")) {
            EXPECT_EQ(mail.to, "rcpt@example.test");
            EXPECT_EQ(mail.subject, "Trimmed");
        } else {
            EXPECT_TRUE(corvane::testkit::same_body(mail.body, "second body")) << mail.body;
            EXPECT_EQ(mail.to, "default@example.test");
            EXPECT_EQ(mail.subject, "Default subject");
        }
    }

    // No subject anywhere: an empty one.
    auto bare = email_config_of("kind: email_tool\nname: m\n" + smtp);
    auto result = call(bare, Json{{"to", "rcpt@example.test"}, {"body", "no subject"}});
    EXPECT_TRUE(result.success) << result.content;
    // The count is a running total: the two earlier mails are still in the list, and this one
    // makes three.
    mails = server.wait_for_mail(3);
    ASSERT_EQ(mails.size(), 3u);
    // Without this flag the loop would pass even if no mail had the expected body.
    bool seen = false;
    for (const auto& mail : mails) {
        if (!corvane::testkit::same_body(mail.body, "no subject")) continue;
        seen = true;
        EXPECT_EQ(mail.subject, "");
        // The header is still sent, exactly once and empty, rather than left out.
        EXPECT_EQ(mail.subject_headers.size(), 1u);
    }
    EXPECT_TRUE(seen);
}

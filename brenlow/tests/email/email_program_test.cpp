// The e-mail channel through the real server program: mail in a dovecot
// inbox, replies through the test mail server, the fake model answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <thread>

#include "email/imap_server.hpp"
#include "mailer/mail_server.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/test_certificate.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::MailServer;
using corvane::testkit::ScriptedResponse;

namespace {

ScriptedResponse answer(const std::string& text) {
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk(text),
                corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}],)"
                                           R"("usage":{"prompt_tokens":10,"completion_tokens":5}})"),
                "data: [DONE]\n\n"};
    return r;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct EmailProgram : ServerFixture {
    ImapServer imap;
    MailServer smtp;
    corvane::testkit::FakeChatServer model;

    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nlogging:\n  filter: corvane=info,brenlow=debug\n");
        env["IMAP_PW"] = ImapServer::kPassword;
        env["SMTP_PW"] = MailServer::kPassword;
        env["CORVANE_TLS_CA_FILE"] = corvane::testkit::test_certificate().cert;
        write("config/agents/mailbot/agent.yaml",
              "name: mailbot\ninstructions: Answer mail.\nemail:\n"
              "  imap_host: 127.0.0.1\n  imap_port: " + std::to_string(imap.tls_port) +
                  "\n  imap_username: agent\n  imap_password_env: IMAP_PW\n  poll_secs: 5\n"
                  "  allowed_senders: ['@Example.TEST']\n"
                  "  smtp:\n    host: 127.0.0.1\n    port: " + std::to_string(smtp.plain_port) +
                  "\n    username: bot\n    password_env: SMTP_PW\n    from: bot@example.test\n    tls: none\n");
    }

    bool wait_all_seen(std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (imap.unseen().empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

std::string mail_text(const std::string& from, const std::string& subject, const std::string& id,
                      const std::string& body) {
    return "From: " + from + "\nTo: agent@example.test\nSubject: " + subject + "\nMessage-Id: " + id +
           "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

}  // namespace

TEST_F(EmailProgram, AnswersEachMailInAFreshSessionAndFlagsItAfterTheReply) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    write("config/agents/nouser/agent.yaml",
          "name: nouser\ninstructions: x\nemail:\n  imap_host: 127.0.0.1\n  imap_password_env: IMAP_PW\n");
    write("config/agents/nohost/agent.yaml", "name: nohost\ninstructions: x\nemail:\n  imap_username: agent\n");
    // Listed first, yet their channels' records come in channel order.
    write("config/agents/a-tg-vk/agent.yaml",
          "name: a-tg-vk\ninstructions: x\ntelegram:\n  token_env: TG_UNSET\nvk:\n  token_env: VK_UNSET\n");
    imap.append(mail_text("Anna <anna@example.test>", "Вопрос", "<a1@example.test>", "Сколько стоит?"));
    imap.append(mail_text("boris@example.test", "Re: Plan", "<b1@example.test>", "And the plan?"));
    model.respond_to("Subject: Вопрос\n\nСколько стоит?\r\n", {answer("Сто рублей.")});
    model.respond_to("Subject: Re: Plan\n\nAnd the plan?\r\n", {answer("Tomorrow.")});

    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto replies = smtp.wait_for_mail(2);
    ASSERT_EQ(replies.size(), 2u) << server->stdout_text();
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();

    const auto* to_anna = corvane::testkit::find_subject(replies, "Re: Вопрос");
    ASSERT_NE(to_anna, nullptr) << out;
    EXPECT_EQ(to_anna->to, "anna@example.test");
    EXPECT_TRUE(corvane::testkit::same_body(to_anna->body, "Сто рублей.")) << to_anna->body << out;
    const auto* to_boris = corvane::testkit::find_subject(replies, "Re: Re: Plan");
    ASSERT_NE(to_boris, nullptr) << out;
    EXPECT_EQ(to_boris->to, "boris@example.test");
    EXPECT_TRUE(corvane::testkit::same_body(to_boris->body, "Tomorrow.")) << to_boris->body;
    EXPECT_EQ(model.request_count(), 2u);

    EXPECT_EQ(count(out, "email turn finished"), 2u) << out;
    EXPECT_EQ(count(out, "session closed"), 2u) << out;
    EXPECT_EQ(count(out, "Email channel started for agent 'mailbot' (127.0.0.1)"), 1u) << out;
    EXPECT_EQ(count(out, "Agent 'nouser' has an email section without username/password_env — skipping"), 1u) << out;
    // Of 'nohost' the start says nothing but what it says of every agent (the
    // session variables its instructions lack): its e-mail section has no host.
    std::string channel_lines;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("session variables") == std::string::npos) channel_lines += line + "\n";
    EXPECT_EQ(channel_lines.find("'nohost'"), std::string::npos) << out;
    const auto telegram = out.find("Telegram bot for 'a-tg-vk' skipped");
    const auto vk = out.find("VK bot for 'a-tg-vk' skipped: env var 'VK_UNSET' is not set");
    ASSERT_NE(telegram, std::string::npos) << out;
    ASSERT_NE(vk, std::string::npos) << out;
    for (const char* email : {"Agent 'nouser' has an email section", "Email channel started"}) {
        EXPECT_LT(telegram, out.find(email)) << email;
        EXPECT_GT(vk, out.find(email)) << email;
    }
    EXPECT_EQ(out.find("wo rd"), std::string::npos) << out;
    EXPECT_EQ(out.find(MailServer::kPassword), std::string::npos) << out;
}

TEST_F(EmailProgram, AMailWhoseTurnWasKilledIsAnsweredAfterTheRestart) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    const std::uint64_t uid = imap.append(mail_text("anna@example.test", "Slow", "<s1@example.test>", "Take your time"));
    ScriptedResponse stuck;
    stuck.hold_open = true;  // the answer never comes
    model.respond_to("Subject: Slow\n\nTake your time\r\n", {stuck, answer("Done at last.")});

    auto first = start();
    ASSERT_TRUE(wait_healthy(port)) << first->stdout_text() << first->stderr_text();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (model.request_count() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(model.request_count(), 1u) << first->stdout_text();
    first->signal(SIGKILL);
    first->wait_exit(30s);
    EXPECT_EQ(imap.unseen(), std::vector<std::uint64_t>{uid});
    EXPECT_EQ(smtp.delivered(), 0u);

    auto second = start();
    ASSERT_TRUE(wait_healthy(port)) << second->stdout_text() << second->stderr_text();
    auto replies = smtp.wait_for_mail(1);
    ASSERT_EQ(replies.size(), 1u) << second->stdout_text();
    EXPECT_EQ(replies[0].subject, "Re: Slow");
    EXPECT_TRUE(corvane::testkit::same_body(replies[0].body, "Done at last."));
    EXPECT_TRUE(wait_all_seen()) << second->stdout_text();
    second->signal(SIGTERM);
    second->wait_exit(60s);
}

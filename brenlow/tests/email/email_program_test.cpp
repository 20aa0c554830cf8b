// The e-mail channel through the real server program: mail in a dovecot
// inbox, replies through the test mail server, the fake model answering.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <thread>

#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "email/imap_server.hpp"
#include "email/mail_forms.hpp"
#include "mailer/mail_server.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/test_certificate.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::MailServer;
using corvane::testkit::ScriptedResponse;

namespace {

// Scripts a whole streamed turn in three chunks: the text, a stop with the token usage, and the
// end mark. The text goes out in a single piece, so the tests can compare a reply's body with it
// directly.
ScriptedResponse answer(const std::string& text) {
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_text_chunk(text),
                corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}],)"
                                           R"("usage":{"prompt_tokens":10,"completion_tokens":5}})"),
                "data: [DONE]\n\n"};
    return r;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa". The tests use it to require an exact number of log records, where a plain find would
// accept extra ones.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Keeps the inbox, the mail server and the model in the test process, while the program under test
// runs as its own process. A test can therefore kill and restart the program and still find the
// same mails, deliveries and scripted answers.
struct EmailProgram : ServerFixture {
    ImapServer imap;
    MailServer smtp;
    corvane::testkit::FakeChatServer model;

    // Runs before every test body, which may still add agents or rewrite mailbot, as long as it
    // does so before start(). The ports and the model's address are read here, so those servers
    // must already have them by now; as members they are constructed before SetUp is called.
    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nlogging:\n  filter: corvane=info,brenlow=debug\n");
        // The yaml holds just the names of these variables; the passwords themselves reach the
        // program through its environment.
        env["IMAP_PW"] = ImapServer::kPassword;
        env["SMTP_PW"] = MailServer::kPassword;
        env["CORVANE_TLS_CA_FILE"] = corvane::testkit::test_certificate().cert;
        // The allowed sender is written in mixed case, while the mails come from example.test, so
        // a test that gets a reply under this config also needs the match to ignore case. Polling
        // every 5 seconds lets several polls fit in the 60-second waits.
        write("config/agents/mailbot/agent.yaml",
              "name: mailbot\ninstructions: Answer mail.\nemail:\n"
              "  imap_host: 127.0.0.1\n  imap_port: " + std::to_string(imap.tls_port) +
                  "\n  imap_username: agent\n  imap_password_env: IMAP_PW\n  poll_secs: 5\n"
                  "  allowed_senders: ['@Example.TEST']\n"
                  "  smtp:\n    host: 127.0.0.1\n    port: " + std::to_string(smtp.plain_port) +
                  "\n    username: bot\n    password_env: SMTP_PW\n    from: bot@example.test\n    tls: none\n");
    }

    // Waits until no mail in the inbox is unseen. It returns true at once for an inbox with
    // nothing unseen, so append the mail before calling it. A mail is flagged after its reply, so
    // a true result also means that no appended mail is still waiting for its turn to end.
    bool wait_all_seen(std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (imap.unseen().empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

// A header of a delivered message as written, unfolded; empty without it.
std::string header_of(const std::string& raw, const std::string& name) {
    // Takes the first header of that name and stops at the blank line, so a matching line in the
    // body is not found. Folded lines are joined with one space: "References: <a@x>" followed by
    // an indented "<b@x>" gives "<a@x> <b@x>".
    std::istringstream lines(raw);
    std::string value;
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
        // getline cuts at the line feed alone; without dropping the carriage return, the blank
        // line that ends the headers would not look empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        // A line that starts with a space or tab continues the header before it. It is only
        // collected while the wanted header is open; the next unindented line ends the search.
        if (in && (line[0] == ' ' || line[0] == '\t')) {
            value += " " + line.substr(line.find_first_not_of(" \t"));
            continue;
        }
        if (in) break;
        // The colon must follow the name directly, so a longer header name that merely begins with
        // `name` does not match. The case of the letters is ignored.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            corvane::util::ascii_iequals(line.substr(0, name.size()), name)) {
            in = true;
            value = line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return value;
}

// The user message of each model request, in order.
std::vector<std::string> prompts(const corvane::testkit::FakeChatServer& model) {
    std::vector<std::string> out;
    for (const auto& r : model.requests()) {
        const auto body = corvane::Json::parse(r.body);
        // Later user messages overwrite earlier ones, so the newest remains. A request without one
        // still adds an empty string, which keeps index i on request i.
        std::string last;
        for (const auto& m : body["messages"])
            if (m["role"] == "user") last = m["content"].get<std::string>();
        out.push_back(last);
    }
    return out;
}

// Builds a mail with bare line feeds; the empty line before `body` ends the headers and must stay.
// The charset is named because some tests send Cyrillic text.
std::string mail_text(const std::string& from, const std::string& subject, const std::string& id,
                      const std::string& body) {
    return "From: " + from + "\nTo: agent@example.test\nSubject: " + subject + "\nMessage-Id: " + id +
           "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

}  // namespace

TEST_F(EmailProgram, AnswersEachMailInAFreshSessionAndFlagsItAfterTheReply) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    // Two incomplete e-mail sections: this one has a host but no username and must be reported as
    // skipped, while the next one has no host and must not be mentioned by the channel.
    write("config/agents/nouser/agent.yaml",
          "name: nouser\ninstructions: x\nemail:\n  imap_host: 127.0.0.1\n  imap_password_env: IMAP_PW\n");
    write("config/agents/nohost/agent.yaml", "name: nohost\ninstructions: x\nemail:\n  imap_username: agent\n");
    // Listed first, yet their channels' records come in channel order.
    write("config/agents/a-tg-vk/agent.yaml",
          "name: a-tg-vk\ninstructions: x\ntelegram:\n  token_env: TG_UNSET\nvk:\n  token_env: VK_UNSET\n");
    imap.append(mail_text("Anna <anna@example.test>", "Вопрос", "<a1@example.test>", "Сколько стоит?"));
    imap.append(mail_text("boris@example.test", "Re: Plan", "<b1@example.test>", "And the plan?"));
    // Each answer is tied to the prompt it belongs to instead of being queued, so the checks hold
    // whichever mail is asked first. The key also fixes the prompt's form: the subject line, an
    // empty line, then the decoded body.
    model.respond_to("Subject: Вопрос\n\nСколько стоит?", {answer("Сто рублей.")});
    model.respond_to("Subject: Re: Plan\n\nAnd the plan?", {answer("Tomorrow.")});

    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto replies = smtp.wait_for_mail(2);
    ASSERT_EQ(replies.size(), 2u) << server->stdout_text();
    // The flag is set after the reply has gone out, so seeing both replies is not enough. Stopping
    // the server before this wait could end it between a reply and its flag.
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    // Read after the exit, so the records written during shutdown, such as closed sessions, are
    // included.
    const std::string out = server->stdout_text() + server->stderr_text();

    const auto* to_anna = corvane::testkit::find_subject(replies, "Re: Вопрос");
    ASSERT_NE(to_anna, nullptr) << out;
    EXPECT_EQ(to_anna->to, "Anna <anna@example.test>");  // the sender's name with the address
    EXPECT_TRUE(corvane::testkit::same_body(to_anna->body, "Сто рублей.")) << to_anna->body << out;
    // The subject gets its prefix even when it already carries one: "Re: Plan" is answered as "Re:
    // Re: Plan".
    const auto* to_boris = corvane::testkit::find_subject(replies, "Re: Re: Plan");
    ASSERT_NE(to_boris, nullptr) << out;
    EXPECT_EQ(to_boris->to, "boris@example.test");
    EXPECT_TRUE(corvane::testkit::same_body(to_boris->body, "Tomorrow.")) << to_boris->body;
    EXPECT_EQ(model.request_count(), 2u);

    // One finished turn and one closed session for each of the two mails; a session shared by both
    // would give a single closing record.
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
    // The expected order is Telegram, then e-mail, then VK. 'a-tg-vk' has both outer channels, so
    // if the records came agent by agent its two lines would stand together with no e-mail line
    // between them.
    const auto telegram = out.find("Telegram bot for 'a-tg-vk' skipped");
    const auto vk = out.find("VK bot for 'a-tg-vk' skipped: env var 'VK_UNSET' is not set");
    ASSERT_NE(telegram, std::string::npos) << out;
    ASSERT_NE(vk, std::string::npos) << out;
    // A missing e-mail line fails here as well: find then gives npos, and no position is greater
    // than that.
    for (const char* email : {"Agent 'nouser' has an email section", "Email channel started"}) {
        EXPECT_LT(telegram, out.find(email)) << email;
        EXPECT_GT(vk, out.find(email)) << email;
    }
    EXPECT_EQ(out.find("wo rd"), std::string::npos) << out;
    // The log filter lets brenlow's debug records through, so this check covers them too, on both
    // output streams.
    EXPECT_EQ(out.find(MailServer::kPassword), std::string::npos) << out;
}

TEST_F(EmailProgram, AMailWhoseTurnWasKilledIsAnsweredAfterTheRestart) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    const std::uint64_t uid = imap.append(mail_text("anna@example.test", "Slow", "<s1@example.test>", "Take your time"));
    ScriptedResponse stuck;
    stuck.hold_open = true;  // the answer never comes
    // Two answers for the same prompt, used in turn: the first process gets the one that hangs,
    // the restarted process gets the real one.
    model.respond_to("Subject: Slow\n\nTake your time", {stuck, answer("Done at last.")});

    auto first = start();
    ASSERT_TRUE(wait_healthy(port)) << first->stdout_text() << first->stderr_text();
    // Waits for the model to be asked, so that the kill lands in the middle of the turn. Killing
    // earlier would only show that an untouched mail is picked up later.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (model.request_count() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(model.request_count(), 1u) << first->stdout_text();
    // SIGKILL cannot be handled, so the program has no chance to flag the mail, send anything or
    // tidy up on its way out.
    first->signal(SIGKILL);
    first->wait_exit(30s);
    // This is what makes the recovery work: the mail is still unseen, so the next process finds it
    // with its ordinary search.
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

// Mails in the forms real clients send reach the agent as the words their
// senders wrote; each reply goes to the sender by name, in the sender's
// thread, marked as an automatic answer.
TEST_F(EmailProgram, MailsAsClientsSendThemAreReadAndAnsweredInTheirThread) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    const auto& forms = person_mails();
    for (std::size_t i = 0; i < forms.size(); ++i) {
        imap.append(forms[i].raw);
        // Answer i is meant for mail i, and the loop below pairs prompts with mails by index. Both
        // need the turns to run in inbox order, so a change to that order shows up here as
        // mismatched replies.
        model.enqueue(answer("Answer " + std::to_string(i)));
    }
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto replies = smtp.wait_for_mail(forms.size());
    ASSERT_EQ(replies.size(), forms.size()) << server->stdout_text();
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);

    const auto seen = prompts(model);
    ASSERT_EQ(seen.size(), forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const auto& form = forms[i];
        const std::string& prompt = seen[i];
        // Only the start is compared, because the attachment list and the quoted earlier mail
        // follow the sender's own words.
        EXPECT_TRUE(prompt.starts_with("Subject: " + form.subject + "\n\n" + form.body)) << form.name << "\n" << prompt;
        // Traces of the mail's raw form: part headers, HTML tags and still-encoded content. Any of
        // them in the prompt means that a part was passed on without being read.
        for (const char* raw_part : {"Content-Type", "Content-Transfer-Encoding", "=C3", "<html", "<p>", "JVBERi0"})
            EXPECT_EQ(prompt.find(raw_part), std::string::npos) << form.name << ": " << raw_part;
        // An attachment appears as a list line with its name and type; the check stops at the
        // comma and leaves open what follows it.
        for (const auto& a : form.attachments)
            EXPECT_NE(prompt.find("- " + a.name + " (" + a.type + ", "), std::string::npos) << form.name << prompt;
        if (!form.quoted.empty()) {
            // Compares just the first 40 bytes of the quoted text, so a long quote may be
            // shortened further on.
            EXPECT_NE(prompt.find("\n\nQuoted from earlier mail:\n" + form.quoted.substr(0, 40)), std::string::npos)
                << form.name << prompt;
        }
        // Bounds the prompt to 20,000 characters beyond the subject, with 200 for the fixed
        // wording. The subject is counted in bytes, which is never less than its characters, so a
        // 30-byte subject allows 20,230.
        EXPECT_LE(corvane::util::utf8_length(prompt), form.subject.size() + 20'000 + 200) << form.name;

        const auto* reply = corvane::testkit::find_subject(replies, "Re: " + form.subject);
        ASSERT_NE(reply, nullptr) << form.name;
        EXPECT_TRUE(corvane::testkit::same_body(reply->body, "Answer " + std::to_string(i))) << form.name;
        EXPECT_NE(reply->to.find(form.from), std::string::npos) << form.name << ": " << reply->to;
        if (!form.from_name.empty()) {
            EXPECT_NE(reply->to.find(form.from_name), std::string::npos) << reply->to;
        }
        EXPECT_EQ(header_of(reply->raw, "In-Reply-To"), form.message_id) << form.name;
        std::string references;
        // Joins the ids with single spaces, the same form header_of gives a folded header, so the
        // comparison does not depend on where the reply's lines were broken.
        for (const auto& id : form.references) references += (references.empty() ? "" : " ") + id;
        EXPECT_EQ(header_of(reply->raw, "References"), references) << form.name;
        EXPECT_EQ(header_of(reply->raw, "Auto-Submitted"), "auto-replied") << form.name;
    }
}

// Auto-replies, list mail, bounces, reports and the shop's own mail get
// no turn and no reply; each is logged and flagged seen.
TEST_F(EmailProgram, MailNoPersonWroteGetsNoAnswer) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    const auto& automatic = automatic_mails();
    for (const auto& mail : automatic) imap.append(mail.raw);
    imap.append(plain_mail("Shop <BOT@example.test>", "Re: Question", "<own-1@example.test>", "Our answer."));
    // The marker for the end of the inbox: it stands behind the mails that must be passed over,
    // and its reply shows that the channel got past them instead of stopping at one.
    imap.append(plain_mail("anna@example.test", "Last", "<last-1@example.test>", "A person's question."));
    model.enqueue(answer("Only this one."));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto replies = smtp.wait_for_mail(1);
    ASSERT_EQ(replies.size(), 1u) << server->stdout_text();
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text();
    EXPECT_EQ(replies[0].subject, "Re: Last");
    EXPECT_EQ(model.request_count(), 1u);
    // wait_for_mail was content with one mail. Counting again after the exit also catches a reply
    // that came later.
    EXPECT_EQ(smtp.delivered(), 1u);
    // One skip record for each automatic mail, plus one for the shop's own mail.
    EXPECT_EQ(count(out, "email not answered — skipping"), automatic.size() + 1) << out;
    for (const auto& mail : automatic) EXPECT_NE(out.find(mail.reason), std::string::npos) << mail.name;
    EXPECT_NE(out.find("the channel's own address"), std::string::npos) << out;
}

// The shop's inbox receives its own reply, and the customer's vacation
// responder answers it: one reply in all. A responder that marks nothing
// meets the per-sender limit.
TEST_F(EmailProgram, LoopsEndAfterOneReply) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    // Replaces the agent from SetUp with one that has no allowed_senders and accepts at most 3
    // replies per sender within an hour.
    write("config/agents/mailbot/agent.yaml",
          "name: mailbot\ninstructions: Answer mail.\nemail:\n"
          "  imap_host: 127.0.0.1\n  imap_port: " + std::to_string(imap.tls_port) +
              "\n  imap_username: agent\n  imap_password_env: IMAP_PW\n  poll_secs: 5\n"
              "  sender_reply_limit: 3\n  sender_reply_window_secs: 3600\n"
              "  smtp:\n    host: 127.0.0.1\n    port: " + std::to_string(smtp.plain_port) +
              "\n    username: bot\n    password_env: SMTP_PW\n    from: bot@example.test\n    tls: none\n");
    // More answers than the four turns that should happen, so it is the limit that ends the loop
    // and not a model that has run out of answers.
    for (int i = 0; i < 10; ++i) model.enqueue(answer("Thank you for your mail."));
    imap.append(plain_mail("Anna <anna@example.test>", "Order", "<loop-1@example.test>", "Where is my order?"));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto first = smtp.wait_for_mail(1);
    ASSERT_EQ(first.size(), 1u) << server->stdout_text();
    const std::string reply_id = header_of(first[0].raw, "Message-ID");

    // The reply comes back into the shop's inbox, and the vacation responder answers it.
    imap.append(first[0].raw);
    imap.append(plain_mail("anna@example.test", "Auto: " + first[0].subject, "<vac-9@example.test>",
                           "I am away until Monday.",
                           "Auto-Submitted: auto-replied\nIn-Reply-To: " + reply_id + "\n"));
    // A person's mail after them: its reply is the second mail delivered.
    imap.append(plain_mail("boris@example.test", "Sentinel", "<sentinel-1@example.test>", "Still there?"));
    // If the returned reply or the vacation mail had been answered, that answer would have come
    // second, ahead of the one to Sentinel.
    auto two = smtp.wait_for_mail(2);
    ASSERT_EQ(two.size(), 2u) << server->stdout_text();
    EXPECT_EQ(two[1].subject, "Re: Sentinel") << server->stdout_text();
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    // One request for the order and one for Sentinel: the two mails in between were dropped before
    // the model was asked.
    EXPECT_EQ(model.request_count(), 2u);

    // A responder that marks nothing answers every reply to boris, until
    // the limit stops the loop.
    std::size_t delivered = 2;
    // Boris already has one reply, to Sentinel. Rounds 0 and 1 bring his second and third, raising
    // the total to 4; the mail of round 2 meets the limit and ends the loop.
    for (int round = 0;; ++round) {
        // Ends the test if the limit never takes hold; without it the exchange would go on.
        ASSERT_LT(round, 6) << server->stdout_text();
        const auto mails = smtp.wait_for_mail(delivered);
        ASSERT_EQ(mails.size(), delivered) << server->stdout_text();
        // The round number gives each mail its own Message-Id, so it counts as a new mail and not
        // as a repeat of the last one.
        imap.append(plain_mail("boris@example.test", "Re: " + mails.back().subject,
                               "<naive-" + std::to_string(round) + "@example.test>", "Noted."));
        ASSERT_TRUE(wait_all_seen()) << server->stdout_text();
        if (server->stdout_text().find("reply limit: 3 in 3600 s") != std::string::npos) break;
        ++delivered;
    }
    EXPECT_TRUE(wait_all_seen()) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text();
    EXPECT_NE(out.find("reply limit: 3 in 3600 s"), std::string::npos) << out;
    EXPECT_EQ(smtp.delivered(), 4u) << out;  // anna's one, boris's three
    EXPECT_NE(out.find("auto-submitted: auto-replied"), std::string::npos) << out;
    EXPECT_NE(out.find("the channel's own address"), std::string::npos) << out;
}

// A mail answered before a kill -9 and delivered again after the restart
// is not answered again.
TEST_F(EmailProgram, AMailDeliveredAgainAfterARestartIsAnsweredOnce) {
    BRENLOW_REQUIRE_IMAP_SERVER(imap);
    CORVANE_REQUIRE_MAIL_SERVER(smtp);
    const std::string mail = plain_mail("anna@example.test", "Twice", "<again-1@example.test>", "Once, please.");
    imap.append(mail);
    model.enqueue(answer("Answered."));
    model.enqueue(answer("Sentinel answered."));
    auto first = start();
    ASSERT_TRUE(wait_healthy(port)) << first->stdout_text() << first->stderr_text();
    ASSERT_EQ(smtp.wait_for_mail(1).size(), 1u) << first->stdout_text();
    // The first copy must be flagged before the kill. If it were still unseen, the second process
    // would read both copies and the single "already processed" record expected below would not
    // hold.
    ASSERT_TRUE(wait_all_seen()) << first->stdout_text();
    first->signal(SIGKILL);
    first->wait_exit(30s);

    imap.append(mail);  // the sender's server delivers it again
    imap.append(plain_mail("boris@example.test", "After", "<after-1@example.test>", "And me?"));
    auto second = start();
    ASSERT_TRUE(wait_healthy(port)) << second->stdout_text() << second->stderr_text();
    // The mail server outlives both processes, so this count includes the reply sent by the first
    // one.
    auto replies = smtp.wait_for_mail(2);
    ASSERT_EQ(replies.size(), 2u) << second->stdout_text();
    EXPECT_TRUE(wait_all_seen()) << second->stdout_text();
    second->signal(SIGTERM);
    second->wait_exit(60s);
    const std::string out = second->stdout_text();
    EXPECT_EQ(replies[0].subject, "Re: Twice");
    EXPECT_EQ(replies[1].subject, "Re: After");
    EXPECT_EQ(smtp.delivered(), 2u);
    // One request for each process. The repeated mail is recognised before a turn starts;
    // otherwise it would have used up the answer queued for "After".
    EXPECT_EQ(model.request_count(), 2u);
    // `out` belongs to the second process alone, so the repeat was recognised after the restart,
    // from something that survived the kill.
    EXPECT_EQ(count(out, "email already processed"), 1u) << out;
}

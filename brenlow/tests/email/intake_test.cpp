// Reading unseen mail: the sender rule, the message records, and polls of a
// real dovecot inbox.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "brenlow/email/intake.hpp"
#include "support/test_support.hpp"
#include "corvane/platform/env.hpp"
#include "email/imap_server.hpp"
#include "email/mail_forms.hpp"

namespace brenlow::email {
namespace {

using brenlow::testkit::ImapServer;

TEST(SenderAddress, Table) {
    struct Case {
        const char* from;
        const char* address;
    };
    // The rows fix the rule: the first address wins, an address inside a quoted display name does
    // not count, comments and blanks round the parts are dropped, letter case is kept, and a group
    // without members gives an empty string.
    const Case cases[] = {
        {"Anna Petrova <anna@example.org>", "anna@example.org"},
        {"  <  anna@example.org  >  ", "anna@example.org"},
        {"  anna@example.org \t", "anna@example.org"},
        {"Anna <anna@example.org", "anna@example.org"},
        {"A <a@x.org>, B <b@y.org>", "a@x.org"},
        {"Anna@Example.ORG", "Anna@Example.ORG"},
        {"c11@example.test (Pavel Ivanov)", "c11@example.test"},
        {"\"Ivanov, Pavel\" <pavel@example.test>", "pavel@example.test"},
        {"\"a <b@c.d>\" <real@example.test>", "real@example.test"},
        {"(comment) anna (more) @ example.org", "anna@example.org"},
        {"Shop: anna@example.test, bob@example.test;", "anna@example.test"},
        {"undisclosed-recipients:;", ""},
        {"=?UTF-8?B?0JDQvdC90LA=?= <anna@example.org>", "anna@example.org"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sender_address(c.from), c.address) << c.from;
}

struct MessageCase {
    const char* name;
    std::string raw;
    std::string message_id, from, subject, body;
};

// Messages as they reach the intake, and the records they give.
std::vector<MessageCase> message_cases() {
    // Fields go by position: name, raw mail, Message-ID, sender, subject, body. The raw bodies end
    // in a line break and the expected ones do not. The dovecot test delivers the same rows, so a
    // new one has to pass both directly and through a real mailbox.
    return {
        {"plain", "From: Anna <anna@example.org>\r\nSubject: Hello\r\nMessage-Id: <m1@example.org>\r\n\r\nHi there\r\n",
         "<m1@example.org>", "anna@example.org", "Hello", "Hi there"},
        {"no headers of note", "X-Other: 1\r\n\r\nbody\r\n", "", "", "", "body"},
        {"header names in other cases",
         "FROM: a@x.org\r\nsubject: s\r\nMESSAGE-ID: <m2@x>\r\n\r\nb\r\n", "<m2@x>", "a@x.org", "s", "b"},
        {"encoded subject and display name",
         "From: =?UTF-8?B?0JDQvdC90LA=?= <anna@example.org>\r\nSubject: =?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?= "
         "world\r\n\r\nx\r\n",
         "", "anna@example.org", "Привет world", "x"},
        {"base64 body",
         "From: a@x.org\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "0J/RgNC40LLQtdGCLCDQvNC40YAh\r\n",
         "", "a@x.org", "", "Привет, мир!"},
        {"quoted-printable body",
         "From: a@x.org\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=C3=A9 soft=\r\nbreak\r\n",
         "", "a@x.org", "", "café softbreak"},
        {"windows-1251 body",
         "From: a@x.org\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "\xCF\xF0\xE8\xE2\xE5\xF2\r\n",
         "", "a@x.org", "", "Привет"},
        {"unknown charset gives no body",
         "From: a@x.org\r\nContent-Type: text/plain; charset=x-no-such-set\r\n\r\ntext\r\n", "", "a@x.org", "", ""},
        {"undeclared UTF-8 body",
         "From: a@x.org\r\n\r\nПривет\r\n", "", "a@x.org", "", "Привет"},
    };
}

TEST(ParseMessage, Records) {
    for (const auto& c : message_cases()) {
        auto mail = parse_message(c.raw);
        // A failed ASSERT leaves the test, so the record is not read when parsing gave none.
        ASSERT_TRUE(mail) << c.name;
        EXPECT_EQ(mail->message_id, c.message_id) << c.name;
        EXPECT_EQ(mail->from, c.from) << c.name;
        EXPECT_EQ(mail->subject, c.subject) << c.name;
        EXPECT_EQ(mail->body, c.body) << c.name;
    }
}

// The two alternatives say different words, so the body shows which part was taken: "Привет" from
// the plain one, "café" from the HTML one. The dovecot test uses this mail as its last delivery.
const std::string kMultipart =
    "From: a@x.org\r\nSubject: alt\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"BOUND\"\r\n\r\n"
    "--BOUND\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "0J/RgNC40LLQtdGC\r\n"
    "--BOUND\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "<p>caf=C3=A9</p>\r\n"
    "--BOUND--\r\n";

TEST(ParseMessage, MultipartGivesItsPlainAlternativeDecoded) {
    auto mail = parse_message(kMultipart);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->body, "Привет");
    EXPECT_TRUE(mail->attachments.empty());
}

// The forms real clients send: the text the sender wrote, decoded, the
// quoted mail apart, the attachments named, the thread a reply joins.
TEST(ParseMessage, MailsAsClientsSendThem) {
    for (const auto& form : brenlow::testkit::person_mails()) {
        auto mail = parse_message(form.raw);
        ASSERT_TRUE(mail) << form.name;
        EXPECT_EQ(mail->message_id, form.message_id) << form.name;
        EXPECT_EQ(mail->from, form.from) << form.name;
        EXPECT_EQ(mail->from_name, form.from_name) << form.name;
        EXPECT_EQ(mail->subject, form.subject) << form.name;
        EXPECT_EQ(mail->body, form.body) << form.name;
        EXPECT_EQ(mail->quoted, form.quoted) << form.name;
        EXPECT_EQ(mail->attachments, form.attachments) << form.name;
        // An answer goes to this very mail, so its own Message-ID is expected here and not the one
        // it replied to.
        EXPECT_EQ(mail->reply_to_id, form.message_id) << form.name;
        EXPECT_EQ(mail->references, form.references) << form.name;
        EXPECT_EQ(mail->automatic, "") << form.name;
    }
}

TEST(ParseMessage, MailNoPersonWroteIsMarked) {
    for (const auto& form : brenlow::testkit::automatic_mails()) {
        auto mail = parse_message(form.raw);
        ASSERT_TRUE(mail) << form.name;
        EXPECT_EQ(mail->automatic, form.reason) << form.name;
    }
    // Marked as a person's: "Auto-Submitted: no", an unknown precedence.
    for (const std::string headers : {"Auto-Submitted: no\n", "Auto-Submitted: No (a person)\n", "Precedence: first-class\n",
                                      "Return-Path: <anna@example.test>\n"}) {
        // plain_mail puts the extra headers in as they are, which is why each of these strings
        // ends in a line feed.
        auto mail = parse_message(brenlow::testkit::plain_mail("anna@example.test", "s", "<p@x>", "b", headers));
        ASSERT_TRUE(mail) << headers;
        EXPECT_EQ(mail->automatic, "") << headers;
    }
}

TEST(ParseMessage, HeadersDecodedWhole) {
    struct Case {
        const char* subject;
        const char* decoded;
    };
    // White space between two encoded words is dropped, while it stays between an encoded word and
    // plain text, so "a", b and "c" give "a b c". Where a character is split, the bytes of both
    // words have to be joined before they are converted. An unknown charset still gives its ASCII
    // text here, unlike in a body, where the record stays empty.
    const Case cases[] = {
        // Two UTF-8 words side by side, the first with its base64 padding.
        {"=?UTF-8?B?0JLQvtC/0YDQvtGB?= =?UTF-8?B?INC/0L4g0LTQvtGB0YLQsNCy0LrQtQ==?=", "Вопрос по доставке"},
        {"=?utf-8?b?0J/QsNCy0LXQuw==?=\r\n =?utf-8?b?INCY0LLQsNC90L7Qsg==?=", "Павел Иванов"},
        // A character split between two words.
        {"=?utf-8?b?0J/Q?= =?utf-8?b?sNCy0LXQuw==?=", "Павел"},
        {"=?UTF-8?Q?Wei=C3=9F?= =?UTF-8?Q?e_Wand?= and more", "Weiße Wand and more"},
        {"=?UTF-8?Q?a?= b =?UTF-8?Q?c?=", "a b c"},
        {"=?koi8-r?B?98/a19LB1A==?= =?windows-1251?B?IPLu4uDw4A==?=", "Возврат товара"},
        {"plain\r\n folded\r\n\tsubject", "plain folded subject"},
        {"=?x-unknown?B?YWJj?=", "abc"},
    };
    for (const auto& c : cases) {
        // The subject goes in raw, so a case holding "\r\n " reaches the parser as a folded
        // header.
        auto mail = parse_message(std::string("From: a@x.org\r\nSubject: ") + c.subject + "\r\n\r\nb\r\n");
        ASSERT_TRUE(mail) << c.subject;
        EXPECT_EQ(mail->subject, std::string(c.decoded)) << c.subject;
    }
    // The display name takes the same path as a subject: two folded words join without the blank
    // of the fold, and the address after them is still found.
    auto named = parse_message("From: =?utf-8?b?0J/QsNCy0LXQuw==?=\r\n =?utf-8?b?INCY0LLQsNC90L7Qsg==?= <p@x.org>\r\n\r\nb\r\n");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->from, "p@x.org");
    EXPECT_EQ(named->from_name, "Павел Иванов");
}

TEST(ParseMessage, ReferencesAreBoundedAndChecked) {
    std::string refs;
    // Gives " <r0@x>" to " <r39@x>", 40 ids, to which the mail's own makes 41.
    for (int i = 0; i < 40; ++i) refs += " <r" + std::to_string(i) + "@x>";
    auto mail = parse_message("From: a@x.org\r\nMessage-ID: <own@x>\r\nReferences:" + refs +
                              "\r\nIn-Reply-To: <ignored@x>\r\n\r\nb\r\n");
    ASSERT_TRUE(mail);
    ASSERT_EQ(mail->references.size(), kMaxReferences);
    EXPECT_EQ(mail->references.front(), "<r0@x>");
    // The first id stays as the root of the thread, r1 to r21 are dropped, and r22 to r39 are
    // followed by the mail's own: 1 + 18 + 1 = 20 entries. In-Reply-To adds nothing when
    // References is present.
    EXPECT_EQ(mail->references[1], "<r22@x>");
    EXPECT_EQ(mail->references[kMaxReferences - 2], "<r39@x>");
    EXPECT_EQ(mail->references.back(), "<own@x>");
    // A Message-ID without the form of an id must not enter the thread, so both the reply id and
    // the references stay empty.
    auto bare = parse_message("From: a@x.org\r\nMessage-ID: not an id at all\r\n\r\nb\r\n");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->reply_to_id, "");
    EXPECT_TRUE(bare->references.empty());
}

TEST(ParseMessage, NotAMailMessage) {
    EXPECT_FALSE(parse_message(""));
    EXPECT_FALSE(parse_message("just some words, no header at all\r\n"));
}

// GoogleTest builds a new fixture object for each test, so every test here has a server and an
// empty inbox of its own.
struct Intake : ::testing::Test {
    ImapServer server;
};

TEST_F(Intake, FetchesUnseenWithoutFlagging) {
    // Has to stand in the test body itself: the skip and the failed assertion inside it both work
    // by returning from the enclosing function.
    BRENLOW_REQUIRE_IMAP_SERVER(server);
    auto empty = corvane::testkit::run(fetch_unseen(server.config()));
    ASSERT_TRUE(empty) << empty.error() << server.log();
    EXPECT_TRUE(empty->empty());  // an empty inbox

    const auto cases = message_cases();
    std::vector<std::uint64_t> uids;
    for (const auto& c : cases) uids.push_back(server.append(c.raw));
    // Kept out of uids because the poll is expected to pass over it and flag it as seen. With 9
    // cases and the multipart mail, 11 messages are delivered and 10 come back.
    const std::uint64_t not_mime = server.append("just some words, no header at all\n");
    uids.push_back(server.append(kMultipart));

    auto polled = corvane::testkit::run(fetch_unseen(server.config()));
    ASSERT_TRUE(polled) << polled.error();
    ASSERT_EQ(polled->size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& got = (*polled)[i];
        // Cases and results are matched by position, which relies on the poll giving messages in
        // the order of delivery.
        EXPECT_EQ(got.uid, uids[i]) << cases[i].name;
        EXPECT_NE(got.uidvalidity, 0u);
        EXPECT_EQ(got.message_id, cases[i].message_id) << cases[i].name;
        EXPECT_EQ(got.from, cases[i].from) << cases[i].name;
        EXPECT_EQ(got.subject, cases[i].subject) << cases[i].name;
        EXPECT_EQ(got.body, cases[i].body) << cases[i].name;
    }
    EXPECT_EQ(polled->back().body, "Привет");
    // Only the message that is none was flagged; the rest wait for the channel.
    EXPECT_EQ(server.unseen(), uids);
    EXPECT_EQ(server.all().size(), uids.size() + 1);
    // A second poll finds the same 10 messages, which shows that fetching alone sets no seen flag.
    EXPECT_EQ(corvane::testkit::run(fetch_unseen(server.config()))->size(), uids.size());

    const auto& first = polled->front();
    ASSERT_TRUE(corvane::testkit::run(mark_seen(server.config(), first.uidvalidity, first.uid)));
    // A UID means something only together with its UIDVALIDITY. With another value the same number
    // could name a different message, so the call has to fail and leave uids[1] unseen, as the
    // last check confirms.
    auto renumbered = corvane::testkit::run(mark_seen(server.config(), first.uidvalidity + 1, uids[1]));
    ASSERT_FALSE(renumbered);
    EXPECT_NE(renumbered.error().find("UIDVALIDITY"), std::string::npos);
    EXPECT_EQ(server.unseen(), std::vector<std::uint64_t>(uids.begin() + 1, uids.end()));
    (void)not_mime;
}

TEST_F(Intake, Failures) {
    BRENLOW_REQUIRE_IMAP_SERVER(server);
    auto config = server.config();

    struct Case {
        const char* name;
        std::function<void(brenlow::email::EmailConfig&)> change;
        std::string error;  // a part of the error text
    };
    // Each row spoils a copy of a config that works, so the error found belongs to that change.
    // The texts are matched as parts, since the rest may hold details of the server or the TLS
    // library.
    const Case cases[] = {
        {"unset password variable",
         [](auto& c) {
             c.imap_password_env = "CORVANE_TEST_NO_SUCH_PASSWORD";
             c.imap_port = 1;  // nothing is connected to
         },
         "imap password env 'CORVANE_TEST_NO_SUCH_PASSWORD' is not set"},
        {"wrong password", [](auto& c) { c.imap_password_env = "CORVANE_TEST_WRONG_PASSWORD"; }, "imap LOGIN failed: NO"},
        {"password with a line feed", [](auto& c) { c.imap_password_env = "CORVANE_TEST_LF_PASSWORD"; },
         "imap login refused: the password holds a line break"},
        {"user name with a carriage return", [](auto& c) { c.imap_username = "agent\rx"; },
         "imap login refused: the user name holds a line break"},
        {"certificate for another name", [](auto& c) { c.imap_host = "127.0.0.2"; }, "imap tls handshake with 127.0.0.2"},
        {"plain IMAP port", [&](auto& c) { c.imap_port = server.plain_port; }, "imap tls handshake with 127.0.0.1"},
    };
    // Both false passwords contain "Secret" and the real one contains "wo rd", so the two searches
    // in the loop notice a password that leaks into an error text.
    corvane::platform::set_env("CORVANE_TEST_WRONG_PASSWORD", "Wrong-Secret-7");
    corvane::platform::set_env("CORVANE_TEST_LF_PASSWORD", "line\nSecret-8");
    for (const auto& c : cases) {
        auto changed = config;
        c.change(changed);
        auto polled = corvane::testkit::run(fetch_unseen(changed));
        ASSERT_FALSE(polled) << c.name;
        EXPECT_NE(polled.error().find(c.error), std::string::npos) << c.name << ": " << polled.error();
        EXPECT_EQ(polled.error().find("Secret"), std::string::npos) << c.name;
        EXPECT_EQ(polled.error().find("wo rd"), std::string::npos) << c.name;
    }
    // The refused password never reached the server.
    EXPECT_EQ(server.log().find("Secret-8"), std::string::npos);
    // The part before the line break is looked for as well, since a login line cut at the break
    // would carry just that part.
    EXPECT_EQ(server.log().find("line"), std::string::npos);
}

// A server that accepts and never says a word.
TEST(IntakeTimeouts, SilentServer) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, which the config reads back from the acceptor.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The thread holds the accepted connection for 2 seconds, far beyond the 300 ms limits.
    // Closing it sooner could end the poll with a connection error instead of a timeout. The error
    // code overload matters too, as an exception leaving a thread ends the process.
    std::thread quiet([&] {
        boost::system::error_code ec;
        auto peer = acceptor.accept(ec);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    });
    brenlow::email::EmailConfig config;
    config.imap_host = "127.0.0.1";
    config.imap_port = acceptor.local_endpoint().port();
    config.imap_username = "u";
    config.imap_password_env = "CORVANE_TEST_TIMEOUT_PASSWORD";
    corvane::platform::set_env("CORVANE_TEST_TIMEOUT_PASSWORD", "p");
    ImapTimeouts timeouts;
    timeouts.connect = std::chrono::milliseconds(300);
    timeouts.read = std::chrono::milliseconds(300);
    auto polled = corvane::testkit::run(fetch_unseen(config, timeouts));
    // Joined before the assertions: a failed ASSERT returns, and destroying a thread that is still
    // joinable ends the program.
    quiet.join();
    ASSERT_FALSE(polled);
    EXPECT_NE(polled.error().find("timed out"), std::string::npos) << polled.error();
}

}  // namespace
}  // namespace brenlow::email

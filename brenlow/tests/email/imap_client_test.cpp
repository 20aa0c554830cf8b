// The IMAP conversation of one poll against a scripted server on 127.0.0.1
// (TLS with the test certificate): the commands sent, their quoting, and
// what a failing or odd reply does.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "brenlow/email/intake.hpp"
#include "support/test_support.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "support/test_certificate.hpp"

namespace brenlow::email {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers each command with what `respond` gives for it (the tagged line
// included); "LOGOUT" ends the connection. Records every command line.
class ScriptedImap {
public:
    using Responder = std::function<std::string(const std::string& tag, const std::string& command)>;

    // The certificate and key are loaded before the thread starts, because serve() uses the
    // context from its first connection on.
    explicit ScriptedImap(Responder respond) : respond_(std::move(respond)) {
        const auto& cert = corvane::testkit::test_certificate();
        context_.use_certificate_chain_file(cert.cert);
        context_.use_private_key_file(cert.key, asio::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread may be blocked in accept, which the flag alone does not end. Setting the flag
    // first and then connecting once wakes it, and it returns; the join keeps the members alive
    // until then.
    ~ScriptedImap() {
        stopping_ = true;
        boost::system::error_code ec;
        tcp::socket poke(io_);
        poke.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
        thread_.join();
    }
    // The acceptor is bound to port 0, so the system picks a free port and tests can run side by
    // side.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy taken under the lock, since the serving thread may be adding a command at the
    // same moment.
    std::vector<std::string> commands() const {
        std::lock_guard lk(mu_);
        return commands_;
    }
    brenlow::email::EmailConfig config(const std::string& password_env) const {
        brenlow::email::EmailConfig c;
        c.imap_host = "127.0.0.1";
        c.imap_port = port();
        c.imap_username = "agent";
        c.imap_password_env = password_env;
        return c;
    }

private:
    // Handles one connection at a time until stopped. A failed handshake or a dropped client ends
    // that connection only, and the next one is accepted.
    void serve() {
        while (!stopping_) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            // The destructor's own connection arrives here; the flag is checked again after accept
            // so that no handshake is tried on it.
            if (ec || stopping_) return;
            asio::ssl::stream<tcp::socket> stream(std::move(socket), context_);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) continue;
            asio::write(stream, asio::buffer(std::string("* OK scripted\r\n")), ec);
            asio::streambuf buffer;
            while (!ec) {
                // read_until may take in more than one line. `n` counts through the line end, so
                // "A1 NOOP" gives n = 9 and a line of 7 characters; consuming exactly n keeps what
                // follows for the next round.
                const std::size_t n = asio::read_until(stream, buffer, "\r\n", ec);
                if (ec) break;
                std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n - 2);
                buffer.consume(n);
                // Splits the tag from the command. A line without a space gives the whole line as
                // both, because npos + 1 wraps to 0.
                const auto space = line.find(' ');
                const std::string tag = line.substr(0, space), command = line.substr(space + 1);
                {
                    // The command is recorded before its answer is written, so a client that has
                    // its answer also finds the command in commands(). The lock is released before
                    // respond_ runs.
                    std::lock_guard lk(mu_);
                    commands_.push_back(command);
                }
                if (command == "LOGOUT") {
                    asio::write(stream, asio::buffer("* BYE\r\n" + tag + " OK bye\r\n"), ec);
                    break;
                }
                asio::write(stream, asio::buffer(respond_(tag, command)), ec);
            }
        }
    }

    Responder respond_;
    asio::io_context io_;
    asio::ssl::context context_{asio::ssl::context::tls_server};
    // Listens from construction on, so a client that connects before the thread reaches accept
    // waits in the queue and is not refused.
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::vector<std::string> commands_;
    // Declared last, after everything serve() touches.
    std::thread thread_;
};

// An IMAP literal: the length in bytes, a line end, then the raw text, as in "{5}" before "hello".
// The text may hold line ends and quotes without escaping.
std::string literal(const std::string& text) { return "{" + std::to_string(text.size()) + "}\r\n" + text; }

// A mailbox of unseen messages 1..n; `fetch` answers a FETCH of one UID.
ScriptedImap::Responder mailbox(std::vector<std::uint64_t> unseen,
                                std::function<std::string(const std::string& tag, std::uint64_t uid)> fetch) {
    // Captures both arguments by value, because the returned function is called from the server's
    // thread long after this call has ended.
    return [unseen, fetch](const std::string& tag, const std::string& command) -> std::string {
        if (command.starts_with("LOGIN ")) return tag + " OK logged in\r\n";
        if (command == "NOOP") return tag + " OK\r\n";
        if (command.starts_with("SELECT ") || command.starts_with("EXAMINE ")) return "* 5 EXISTS\r\n* OK [UIDVALIDITY 4242] ok\r\n" + tag + " OK [READ-WRITE] done\r\n";
        if (command == "UID SEARCH UNSEEN") {
            std::string line = "* SEARCH";
            // Lists the UIDs backwards: {1, 2} is sent as "* SEARCH 2 1". The tests expect UID 1
            // to be fetched first, so the client has to sort them itself.
            for (auto it = unseen.rbegin(); it != unseen.rend(); ++it) line += " " + std::to_string(*it);
            return line + "\r\n" + tag + " OK search done\r\n";
        }
        // Skips the 10 characters of "UID FETCH "; stoull then stops at the first non-digit, so "1
        // BODY[]" gives 1.
        if (command.starts_with("UID FETCH ")) return fetch(tag, std::stoull(command.substr(10)));
        if (command.starts_with("UID STORE ")) return tag + " OK stored\r\n";
        // CAPABILITY ends up here as well, so every poll in these tests also shows that its
        // refusal does not stop the client.
        return tag + " BAD unknown\r\n";
    };
}

// The answer to a FETCH of `uid` whose text is `text`.
std::string fetch_answer(const std::string& tag, std::uint64_t uid, const std::string& text) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[] " + literal(text) + ")\r\n" +
           tag + " OK fetched\r\n";
}

// The last `n` commands the server got.
std::vector<std::string> last_commands(const ScriptedImap& server, std::size_t n) {
    // `n` must not exceed the number of commands received, as the range is counted back from the
    // end.
    const auto commands = server.commands();
    return {commands.end() - static_cast<std::ptrdiff_t>(n), commands.end()};
}

std::string message(std::uint64_t uid) {
    return "From: a@x.org\r\nSubject: s" + std::to_string(uid) + "\r\n\r\nbody " + std::to_string(uid) + "\r\n";
}

struct ImapConversation : ::testing::Test {
    // The password holds a quote, a backslash and a space, the characters that make quoting in
    // LOGIN necessary.
    ImapConversation() { corvane::platform::set_env("CORVANE_TEST_SCRIPTED_PASSWORD", "a\"b\\c d"); }
};

TEST_F(ImapConversation, CommandsOfAPollAndTheQuotedLogin) {
    ScriptedImap server(mailbox({1, 2}, [](const std::string& tag, std::uint64_t uid) {
        return fetch_answer(tag, uid, message(uid));
    }));
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    ASSERT_TRUE(polled) << polled.error();
    ASSERT_EQ(polled->size(), 2u);
    EXPECT_EQ((*polled)[0].uid, 1u);
    EXPECT_EQ((*polled)[0].uidvalidity, 4242u);
    EXPECT_EQ((*polled)[0].subject, "s1");
    // The message ends with a line break, which the parsed body no longer has.
    EXPECT_EQ((*polled)[1].body, "body 2");
    // EXAMINE opens the inbox read-only before the fetches. In a mailbox opened with SELECT,
    // fetching BODY[] would itself set the seen flag, and a mail whose turn never finished would
    // be lost to the next search. The password a"b\c d is sent with its quote and backslash
    // escaped.
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"CAPABILITY", "LOGIN agent \"a\\\"b\\\\c d\"", "SELECT INBOX", "NOOP",
                                        "UID SEARCH UNSEEN", "EXAMINE \"INBOX\"", "UID FETCH 1 BODY[]",
                                        "UID FETCH 2 BODY[]", "LOGOUT"}));
}

TEST_F(ImapConversation, EmptyInboxStillLogsOut) {
    ScriptedImap server(mailbox({}, [](const std::string& tag, std::uint64_t) { return tag + " OK\r\n"; }));
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_TRUE(polled->empty());
    EXPECT_EQ(server.commands().back(), "LOGOUT");
}

TEST_F(ImapConversation, ThirdOfFiveFetchesFailingFailsThePollAndFlagsNothing) {
    // The UID follows the text here, unlike in fetch_answer, so the client must read on past the
    // literal to find it.
    ScriptedImap server(mailbox({1, 2, 3, 4, 5}, [](const std::string& tag, std::uint64_t uid) {
        if (uid == 3) return tag + " NO [SERVERBUG] cannot read the message\r\n";
        return "* " + std::to_string(uid) + " FETCH (BODY[] " + literal(message(uid)) + " UID " + std::to_string(uid) +
               ")\r\n" + tag + " OK fetched\r\n";
    }));
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    // Mails 1 and 2 had already been read, yet the poll returns the error and not a partial list.
    // Nothing is flagged, so all five are found again next time.
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error(), "imap UID FETCH failed: NO [SERVERBUG] cannot read the message");
    for (const auto& command : server.commands()) EXPECT_FALSE(command.starts_with("UID STORE")) << command;
    // The connection is dropped with a LOGOUT right after the refusal.
    const auto commands = server.commands();
    ASSERT_GE(commands.size(), 2u);
    // Mails 4 and 5 are not asked for after the refusal.
    EXPECT_EQ(commands[commands.size() - 2], "UID FETCH 3 BODY[]");
    EXPECT_EQ(commands.back(), "LOGOUT");
}

TEST_F(ImapConversation, MessagesWithoutTextAreFlaggedAndLeftOut) {
    // Four ways to have no usable mail: no text at all, no FETCH response, a text without headers,
    // and a quoted string. The fifth is an ordinary mail and must still come through.
    ScriptedImap server(mailbox({1, 2, 3, 4, 5}, [](const std::string& tag, std::uint64_t uid) -> std::string {
        if (uid == 1) return "* 1 FETCH (UID 1 BODY[] NIL)\r\n" + tag + " OK\r\n";
        if (uid == 2) return tag + " OK nothing\r\n";
        if (uid == 3) return "* 3 FETCH (UID 3 BODY[] " + literal("not a mail at all\r\n") + ")\r\n" + tag + " OK\r\n";
        // A text sent as a quoted string is not read either (servers send
        // mail as literals).
        if (uid == 4) return "* 4 FETCH (UID 4 BODY[] \"Subject: quoted\\\\x\r\n\r\n\")\r\n" + tag + " OK\r\n";
        return "* 5 FETCH (UID 5 BODY[] " + literal(message(5)) + ")\r\n" + tag + " OK\r\n";
    }));
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    ASSERT_TRUE(polled) << polled.error();
    ASSERT_EQ(polled->size(), 1u);
    EXPECT_EQ((*polled)[0].subject, "s5");
    // Left unseen, these four would be fetched again in every poll without ever giving a mail.
    EXPECT_EQ(last_commands(server, 5),
              (std::vector<std::string>{"UID STORE 1 +FLAGS (\\Seen)", "UID STORE 2 +FLAGS (\\Seen)",
                                        "UID STORE 3 +FLAGS (\\Seen)", "UID STORE 4 +FLAGS (\\Seen)", "LOGOUT"}));
}

TEST_F(ImapConversation, AMailPastTheLongestTakenIsReadPastFlaggedAndLeftOut) {
    // The server announces the mail's size and sends all of it: the client
    // keeps none of it, and the next fetch of the same session still reads
    // its own answer.
    const std::string huge = "Subject: big\r\n\r\n" + std::string(kMaxLiteralBytes, 'x');
    ScriptedImap server(mailbox({1, 2, 3}, [&huge](const std::string& tag, std::uint64_t uid) {
        return fetch_answer(tag, uid, uid == 2 ? huge : message(uid));
    }));
    corvane::log::ScopedCapture logs;
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    ASSERT_TRUE(polled) << polled.error();
    // The refusal says why, with the mail and the bound.
    const auto refused = logs->find("email longer than the longest one taken — flagged seen and left out");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("uid"), "2");
    EXPECT_EQ(refused[0].field("limit"), std::to_string(kMaxLiteralBytes));
    ASSERT_EQ(polled->size(), 2u);
    EXPECT_EQ((*polled)[0].subject, "s1");
    EXPECT_EQ((*polled)[1].subject, "s3");
    // Fetched with INBOX open read-only, selected again to flag.
    EXPECT_EQ(last_commands(server, 6),
              (std::vector<std::string>{"UID FETCH 1 BODY[]", "UID FETCH 2 BODY[]", "UID FETCH 3 BODY[]",
                                        "SELECT \"INBOX\"", "UID STORE 2 +FLAGS (\\Seen)", "LOGOUT"}));
}

TEST_F(ImapConversation, APollStopsFetchingOnceItsMailsReachItsBoundAndLeavesTheRestUnseen) {
    // One mail stays below the bound and two pass it: with a bound of 100, each would be 51 and
    // two make 102. The second is still kept, and the third is not fetched.
    const std::size_t each = kMaxPollBytes / 2 + 1;
    ScriptedImap server(mailbox({1, 2, 3}, [each](const std::string& tag, std::uint64_t uid) {
        std::string text = message(uid);
        // Pads the body and leaves the headers as they are, so the subject can still be read.
        text.resize(each, 'x');
        return fetch_answer(tag, uid, text);
    }));
    auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
    ASSERT_TRUE(polled) << polled.error();
    ASSERT_EQ(polled->size(), 2u);
    EXPECT_EQ((*polled)[1].subject, "s2");
    // No STORE is sent, so mail 3 stays unseen for a later poll.
    EXPECT_EQ(last_commands(server, 3),
              (std::vector<std::string>{"UID FETCH 1 BODY[]", "UID FETCH 2 BODY[]", "LOGOUT"}));
}

TEST_F(ImapConversation, AnAnswerPastItsBoundFailsThePollAndFlagsNothing) {
    // Besides the message, more than an answer's lines may carry: in a
    // second response, and in the same one; in lines of a kilobyte, and in
    // one line (which curl refuses on its own before it is whole).
    std::string lines;
    while (lines.size() <= kMaxReplyBytes) lines += std::string(1022, 'x') + "\r\n";
    // Has no line break at all, while `lines` above passes the bound in lines of 1024 bytes, their
    // line ends included.
    const std::string one_line(kMaxReplyBytes * 2, 'x');
    struct Case {
        std::string answer;
        // Tells whether the error must be the client's own text with the bound in it. Where it is
        // false, the poll only has to fail.
        bool bound_named;
    } cases[] = {
        {"* 1 FETCH (UID 1 BODY[] " + literal(message(1)) + ")\r\n* 1 FETCH (UID 1 BODY[HEADER] " + literal(lines) +
             ")\r\n",
         true},
        {"* 1 FETCH (UID 1 BODY[] " + literal(message(1)) + " BODY[HEADER] " + literal(lines) + ")\r\n", true},
        {"* 1 FETCH (UID 1 BODY[] " + literal(message(1)) + " BODY[HEADER] " + literal(one_line) + ")\r\n", false},
    };
    for (const auto& c : cases) {
        ScriptedImap server(mailbox({1}, [&c](const std::string& tag, std::uint64_t) {
            // The answer still closes with a tagged OK, so it is its length that makes the poll
            // fail and not a refusal by the server.
            return c.answer + tag + " OK fetched\r\n";
        }));
        auto polled = corvane::testkit::run(fetch_unseen(server.config("CORVANE_TEST_SCRIPTED_PASSWORD")));
        ASSERT_FALSE(polled);
        if (c.bound_named) {
            EXPECT_EQ(polled.error(), "imap protocol error: the answer to UID FETCH is longer than " +
                                          std::to_string(kMaxReplyBytes) + " bytes");
        }
        for (const auto& command : server.commands()) EXPECT_FALSE(command.starts_with("UID STORE")) << command;
    }
}

TEST_F(ImapConversation, MarkSeenChecksTheValidityFirst) {
    ScriptedImap server(mailbox({}, [](const std::string& tag, std::uint64_t) { return tag + " OK\r\n"; }));
    const auto config = server.config("CORVANE_TEST_SCRIPTED_PASSWORD");
    // The scripted mailbox reports UIDVALIDITY 4242. A UID names a message only together with that
    // number, so under 4241 the UID 9 could mean a different mail, and flagging it would hide one
    // that was never read.
    ASSERT_TRUE(corvane::testkit::run(mark_seen(config, 4242, 9)));
    EXPECT_FALSE(corvane::testkit::run(mark_seen(config, 4241, 9)));
    std::size_t stores = 0;
    for (const auto& command : server.commands()) stores += command == "UID STORE 9 +FLAGS (\\Seen)";
    // Counted over both calls: the first sent its STORE, the second sent none.
    EXPECT_EQ(stores, 1u);
}

TEST(ImapQuote, Table) {
    EXPECT_EQ(imap_quote("plain"), "\"plain\"");
    EXPECT_EQ(imap_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(imap_quote(""), "\"\"");
    // An IMAP quoted string cannot carry a line break or a zero byte, and a line break would end
    // the command early, so such input gives no result instead of an escaped form.
    EXPECT_FALSE(imap_quote("a\nb"));
    EXPECT_FALSE(imap_quote("a\rb"));
    // The length is given because a plain C string would end at the zero byte and leave just "a".
    EXPECT_FALSE(imap_quote(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace brenlow::email

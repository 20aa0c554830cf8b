// The mailer against a scripted SMTP peer on 127.0.0.1: what goes over the
// wire (the dot-stuffed message, one RCPT), and a peer that fails the
// exchange after it began: never reported as sent.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <mutex>
#include <thread>

#include "corvane_tools/mailer/mailer.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// After the 354: what the peer does with the message's data.
enum class AtData { Accept, CloseMidway, CloseWithoutReply, Defer };

// One session: plain SMTP, AUTH PLAIN offered and taken, then `at_data`.
// Records every line it read.
class ScriptedSmtp {
public:
    // The thread starts in the constructor's body, when all members exist and the acceptor is
    // already listening. A client may therefore connect at once, even before serve() reaches its
    // accept.
    explicit ScriptedSmtp(AtData at_data, std::string rcpt_reply = "250 ok")
        : at_data_(at_data), rcpt_reply_(std::move(rcpt_reply)) {
        thread_ = std::thread([this] { serve(); });
    }
    // Waits for the session to end. The accept has no time limit, so each test has to connect to
    // its peer once.
    ~ScriptedSmtp() { thread_.join(); }
    // The acceptor binds to port 0, so the system picks a free port and tests learn it here.
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy made under the lock, because the session thread may still be adding lines.
    std::vector<std::string> lines() {
        std::lock_guard lk(mu_);
        return lines_;
    }

private:
    void serve() {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        asio::streambuf buffer;
        // Writes share `ec` with the reads, so a failed reply ends the session loop too.
        const auto say = [&](const std::string& text) { asio::write(socket, asio::buffer(text + "\r\n"), ec); };
        say("220 scripted ESMTP");
        bool in_data = false;
        while (!ec) {
            // The buffer may receive more than one line at a time, as happens with message data.
            // `n` counts up to and including the CRLF, so just `n` bytes are consumed and the rest
            // waits for the next round.
            const std::size_t n = asio::read_until(socket, buffer, "\r\n", ec);
            if (ec) break;
            std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n - 2);
            buffer.consume(n);
            {
                // The line is recorded before it is answered, and the lock is released before any
                // socket call that could block.
                std::lock_guard lk(mu_);
                lines_.push_back(line);
            }
            if (in_data) {
                // Leaves after the first data line with the rest unread, so the client loses the
                // connection while it is still sending.
                if (at_data_ == AtData::CloseMidway) break;
                // A dot from the body arrives doubled, so a line that is just "." can only be the
                // end of the data.
                if (line != ".") continue;
                in_data = false;
                if (at_data_ == AtData::CloseWithoutReply) break;
                say(at_data_ == AtData::Defer ? "451 4.3.0 try later" : "250 2.0.0 queued");
                continue;
            }
            if (line.starts_with("EHLO")) say("250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME");
            else if (line.starts_with("AUTH")) say("235 2.7.0 ok");
            else if (line.starts_with("MAIL")) say("250 2.1.0 ok");
            else if (line.starts_with("RCPT")) say(rcpt_reply_);
            else if (line == "DATA") {
                say("354 go ahead");
                in_data = true;
            } else if (line == "QUIT") {
                say("221 bye");
                break;
            } else
                say("502 unknown");
        }
        socket.close(ec);
    }

    AtData at_data_;
    std::string rcpt_reply_;
    // Has to be declared before the acceptor, which is constructed from it.
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    // Guards `lines_`, which is shared between the session thread and the test.
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

mailer::SmtpConfig plain_smtp(std::uint16_t port) {
    mailer::SmtpConfig smtp;
    smtp.host = "127.0.0.1";
    smtp.port = port;
    smtp.username = "bot";
    smtp.password = "secret-password";
    smtp.from = "bot@example.test";
    smtp.tls = "none";
    return smtp;
}

Result<void, std::string> send(std::uint16_t port, const std::string& body) {
    return corvane::testkit::run(mailer::send_message(plain_smtp(port), "rcpt@example.test", "s", body,
                                                      mailer::MailerSettings{std::chrono::seconds(20)}));
}

TEST(MailerScripted, TheMessageGoesOutDotStuffedToOneRecipient) {
    ScriptedSmtp peer(AtData::Accept);
    auto sent = send(peer.port(), "first\n.\n.leading dot\nlast\n");
    ASSERT_TRUE(sent) << sent.error();
    // The peer records the final dot before it replies, so once the sending has succeeded all the
    // lines checked below are there.
    const auto lines = peer.lines();
    std::size_t rcpts = 0;
    for (const auto& line : lines) rcpts += line.starts_with("RCPT");
    EXPECT_EQ(rcpts, 1u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RCPT TO:<rcpt@example.test>"), lines.end());
    const auto body = std::find(lines.begin(), lines.end(), "first");
    ASSERT_NE(body, lines.end());
    ASSERT_LT(body + 4, lines.end());
    // Each body line that starts with a dot gains one: "." goes out as ".." and ".leading dot" as
    // "..leading dot". The single "." after "last" is the end mark.
    EXPECT_EQ(*(body + 1), "..");
    EXPECT_EQ(*(body + 2), "..leading dot");
    EXPECT_EQ(*(body + 3), "last");
    EXPECT_EQ(*(body + 4), ".");
    // AUTH PLAIN carries the login in base64, so the password's own text must show up on no line.
    for (const auto& line : lines) EXPECT_EQ(line.find("secret-password"), std::string::npos) << line;
}

TEST(MailerScripted, APeerThatFailsTheDataIsNeverASending) {
    struct Case {
        AtData at_data;
        std::string error_start;
    } cases[] = {
        {AtData::CloseMidway, "SMTP send failed: network error: "},
        {AtData::CloseWithoutReply, "SMTP send failed: network error: "},
        {AtData::Defer, "SMTP send failed: transient error (451): 4.3.0 try later"},
    };
    // Large enough that the peer closes while the client still writes.
    const std::string body(std::size_t{4} << 20, 'x');
    for (const auto& c : cases) {
        ScriptedSmtp peer(c.at_data);
        // The other two peers read the data to its end, so a short body is enough for them.
        auto sent = send(peer.port(), c.at_data == AtData::CloseMidway ? body : "short\n");
        ASSERT_FALSE(sent) << static_cast<int>(c.at_data);
        // rfind from position 0 matches only at the start, which makes this a prefix check; the
        // text after a network error is not fixed here.
        EXPECT_EQ(sent.error().rfind(c.error_start, 0), 0u) << sent.error();
    }
}

TEST(MailerScripted, ARefusedRecipientFailsBeforeTheData) {
    // The peer would accept the data, so the failure can only come from its answer to RCPT.
    ScriptedSmtp peer(AtData::Accept, "550 5.1.1 no such user");
    auto sent = send(peer.port(), "body\n");
    ASSERT_FALSE(sent);
    // The reply code moves into the parentheses, and a 5xx code is named permanent where the 451
    // above is transient.
    EXPECT_EQ(sent.error(), "SMTP send failed: permanent error (550): 5.1.1 no such user");
    for (const auto& line : peer.lines()) EXPECT_NE(line, "DATA");
}

}  // namespace

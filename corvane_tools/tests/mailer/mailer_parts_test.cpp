// The mailer's pieces that need no server: mailbox parsing, the choice of the
// body's transfer encoding and the message as built.
#include <gtest/gtest.h>

#include "corvane_tools/mailer/mailbox.hpp"
#include "corvane_tools/mailer/message.hpp"

using namespace corvane;
using namespace corvane::tools::mailer;

// One table covers both outcomes: a row with an address must parse to exactly that address and
// name, and a row without one must fail with exactly its reason. The reason texts are part of what
// is tested, since the sending code puts them at the end of its "invalid to address" and "invalid
// from address" errors. The row with two addresses fails on its user part, so a list is refused
// and not cut down to its first entry.
TEST(Mailbox, ParsesOrNamesTheReason) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: fails with `reason`
        const char* name;
        const char* reason;
    } cases[] = {
        {"bot@example.test", "bot@example.test", nullptr, nullptr},
        {"  bot@example.test  ", "bot@example.test", nullptr, nullptr},
        {"Support Team <help@example.test>", "help@example.test", "Support Team", nullptr},
        {"\"Doe, John\" <j.doe+x@example.test>", "j.doe+x@example.test", "Doe, John", nullptr},
        {"<only@example.test>", "only@example.test", nullptr, nullptr},
        {"пользователь@пример.тест", "пользователь@пример.тест", nullptr, nullptr},
        {"a@[127.0.0.1]", "a@[127.0.0.1]", nullptr, nullptr},
        {"\"two words\"@example.test", "\"two words\"@example.test", nullptr, nullptr},
        {"a@example.test, b@example.test", nullptr, nullptr, "Invalid email user"},
        {"no-at-sign", nullptr, nullptr, "Missing domain or user"},
        {"@example.test", nullptr, nullptr, "Missing domain or user"},
        {"user@", nullptr, nullptr, "Missing domain or user"},
        {"", nullptr, nullptr, "Missing domain or user"},
        {"Name <a@example.test", nullptr, nullptr, "Unbalanced angle bracket"},
        {"Name a@example.test>", nullptr, nullptr, "Unbalanced angle bracket"},
        {"<<a@example.test>>", nullptr, nullptr, "Unbalanced angle bracket"},
        {"Name >a@example.test<", nullptr, nullptr, "Unbalanced angle bracket"},
        {"bad user@example.test", nullptr, nullptr, "Invalid email user"},
        {"a..b@example.test", nullptr, nullptr, "Invalid email user"},
        {".a@example.test", nullptr, nullptr, "Invalid email user"},
        {"a@exa mple.test", nullptr, nullptr, "Invalid email domain"},
        {"a@-x.test", nullptr, nullptr, "Invalid email domain"},
        {"a@x..test", nullptr, nullptr, "Invalid email domain"},
        {"a@[300.1.1.1]", nullptr, nullptr, "Invalid email domain"},
        {"a@example.test\r\nBcc: x@example.test", nullptr, nullptr, "Invalid input"},
        {"a@example.test\n", nullptr, nullptr, "Invalid input"},
        {"Name\n <a@example.test>", nullptr, nullptr, "Invalid input"},
        {"Name <a@example.test> tail", nullptr, nullptr, "Invalid input"},
        {"\xff@example.test", nullptr, nullptr, "Invalid input"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_mailbox(c.text);
        if (c.address) {
            // ASSERT and not EXPECT, because the next two lines read through `parsed`, which holds
            // a mailbox only when parsing succeeded.
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(parsed->address, c.address) << c.text;
            // Null becomes std::nullopt, so a parser that returned an empty string for a missing
            // name would fail here.
            EXPECT_EQ(parsed->name, c.name ? std::optional<std::string>(c.name) : std::nullopt) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.reason) << c.text;
        }
    }
}

// Two limits decide the rows. A line may take 76 bytes with its line break counted: 75 + "\n" is
// 76 and stays 7bit, while 75 + "\r\n" and 76 + "\n" are 77 and do not. Among bodies that need
// encoding, base64 wins once more than a third of the bytes are unprintable: an accented letter is
// 2 bytes, so with four letters "a" it is 2 of 6 and stays quoted-printable, with three it is 2 of
// 5 and turns to base64.
TEST(MailMessage, BodyEncodingFollowsTheContent) {
    const std::string line75(75, 'a');
    const std::string line76(76, 'a');
    struct Case {
        // Held as std::string so that the row with a NUL keeps its three bytes; a plain C string
        // would end after the "a".
        std::string body;
        BodyEncoding expected;
    } cases[] = {
        {"", BodyEncoding::SevenBit},
        {"Hello\nworld\n", BodyEncoding::SevenBit},
        {"tab\tand CRLF\r\n", BodyEncoding::SevenBit},
        {line75 + "\n" + line75 + "\n", BodyEncoding::SevenBit},  // 76 with the line break
        {line76, BodyEncoding::SevenBit},                         // last line, no break
        {line76 + "\n", BodyEncoding::QuotedPrintable},
        {line75 + "\r\n", BodyEncoding::QuotedPrintable},
        {line76 + "a", BodyEncoding::QuotedPrintable},
        {"Meet me at the caf\xc3\xa9 at noon", BodyEncoding::QuotedPrintable},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80", BodyEncoding::Base64},
        {std::string("a\0b", 3), BodyEncoding::QuotedPrintable},
        {"bare\rreturn", BodyEncoding::QuotedPrintable},
        {"\xc3\xa9" "aaaa", BodyEncoding::QuotedPrintable},  // exactly a third is not more
        {"\xc3\xa9" "aaa", BodyEncoding::Base64},
        {"\n\n\n\xc3\xa9", BodyEncoding::Base64},  // line breaks count as unprintable
    };
    for (const auto& c : cases) EXPECT_EQ(choose_body_encoding(c.body), c.expected) << c.body;
}

namespace {

// Splits the header part of a message into its physical lines, without their CRLF. A folded header
// comes back as several entries, the later ones starting with a space or a tab, so callers have to
// join or skip those themselves.
std::vector<std::string> header_lines(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < message.size()) {
        const std::size_t end = message.find("\r\n", pos);
        // An empty line ends the header. In "A: 1\r\nB: 2\r\n\r\nbody" the third search starts at
        // 12 and finds the break at 12, so two lines are returned. Stopping here also means that
        // no returned line is empty, which lets callers read line[0] unchecked.
        if (end == std::string::npos || end == pos) break;
        lines.push_back(message.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace

// An answer names the mail it answers and its thread, and says that no
// person wrote it; an identifier that could break out of its header fails.
TEST(MailMessage, AnAnswerCarriesItsThreadAndIsMarkedAutomatic) {
    const Mailbox from{std::nullopt, "bot@example.test"};
    // The comma would separate two addresses if the name went out bare, so the To header is
    // expected with the name in quotes.
    const Mailbox to{"Ivanov, Pavel", "c11@example.test"};
    ReplyHeaders reply;
    reply.in_reply_to = "<m3@example.test>";
    // The thread in order, ending with the mail being answered; the header must keep this order.
    reply.references = {"<m1@example.test>", "<m2@example.test>", "<m3@example.test>"};
    reply.auto_replied = true;
    auto built = build_message(from, to, "Re: Order", "Yes.", reply);
    ASSERT_TRUE(built) << built.error();
    std::string unfolded;
    // Undoes folding: a continuation line is appended with its leading blank, and each other line
    // is put after a "\n". The first header gets its "\n" too, so the searches below can tie a
    // name to the start of a line wherever the header stands and however long it was folded.
    for (const auto& line : header_lines(*built)) unfolded += (line[0] == ' ' || line[0] == '\t' ? "" : "\n") + line;
    EXPECT_NE(unfolded.find("\nIn-Reply-To: <m3@example.test>"), std::string::npos) << *built;
    EXPECT_NE(unfolded.find("\nReferences: <m1@example.test> <m2@example.test> <m3@example.test>"), std::string::npos)
        << *built;
    EXPECT_NE(unfolded.find("\nAuto-Submitted: auto-replied"), std::string::npos) << *built;
    EXPECT_NE(unfolded.find("\nTo: \"Ivanov, Pavel\" <c11@example.test>"), std::string::npos) << *built;

    // A line break, missing brackets, an inner space and an empty identifier: each is tried in
    // both headers that carry identifiers.
    for (const std::string bad : {"<a@b>\r\nBcc: evil@example.test", "no-brackets@x", "<a b@x>", "<>"}) {
        ReplyHeaders broken;
        broken.in_reply_to = bad;
        EXPECT_FALSE(build_message(from, to, "s", "b", broken)) << bad;
        // With In-Reply-To empty again, only the references can cause the second failure. The bad
        // identifier stands second, so checking just the first entry would not be enough.
        broken.in_reply_to.clear();
        broken.references = {"<ok@x>", bad};
        EXPECT_FALSE(build_message(from, to, "s", "b", broken)) << bad;
    }
}

TEST(MailMessage, HeadersAreExactlyTheSixAndTheSubjectCannotBreakOut) {
    const Mailbox from{"Corvane Бот", "bot@example.test"};
    const Mailbox to{std::nullopt, "rcpt@example.test"};
    // The subject tries to open a header of its own. The lone dot in the body must stay single in
    // the built message, because dots are doubled only on the way to the server.
    auto built = build_message(from, to, "Hello\r\nBcc: evil@example.test", "one\n.\ntwo\n");
    ASSERT_TRUE(built) << built.error();
    std::vector<std::string> names;
    for (const auto& line : header_lines(*built)) {
        // A continuation line has no header name; taking one from it would put a false entry in
        // the list.
        if (line[0] == ' ' || line[0] == '\t') continue;
        names.push_back(line.substr(0, line.find(':')));
    }
    // Comparing whole vectors fixes the order as well as the set, so an added header fails here.
    // No reply headers were passed, hence no In-Reply-To, References or Auto-Submitted.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Content-Type",
                                               "Content-Transfer-Encoding"}));
    EXPECT_NE(built->find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(built->find("\r\nContent-Transfer-Encoding: 7bit\r\n"), std::string::npos);
    EXPECT_NE(built->find("\r\nTo: rcpt@example.test\r\n"), std::string::npos);
    EXPECT_NE(built->find("<bot@example.test>"), std::string::npos);
    EXPECT_EQ(built->find("Бот"), std::string::npos) << "a non-ASCII display name is encoded";
    // The line break forces an encoded subject although every character is ASCII. Just the start
    // of the encoded word is checked, which leaves the choice of its form open.
    EXPECT_NE(built->find("Subject: =?"), std::string::npos);
    EXPECT_EQ(built->find("\nBcc:"), std::string::npos);
    // Every line ends in CRLF; the body's lines too.
    EXPECT_NE(built->find("\r\n\r\none\r\n.\r\ntwo\r\n"), std::string::npos) << *built;
    // The first line feed of the message must be the second half of the first CRLF, so no bare one
    // comes before it.
    EXPECT_EQ(built->find('\n'), built->find("\r\n") + 1);

    auto empty = build_message(from, to, "", "");
    ASSERT_TRUE(empty);
    // An empty subject still gets its header, with nothing after the space.
    EXPECT_NE(empty->find("\r\nSubject: \r\n"), std::string::npos) << *empty;

    auto cyrillic = build_message(from, to, "Отчёт", "Привет, мир");
    ASSERT_TRUE(cyrillic);
    EXPECT_NE(cyrillic->find("Content-Transfer-Encoding: base64"), std::string::npos);
    EXPECT_NE(cyrillic->find("Subject: =?UTF-8?B?"), std::string::npos) << *cyrillic;
}

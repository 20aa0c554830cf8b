#pragma once
// Mails in the forms real clients and servers send them, with what the
// channel must read of each: the shared cases of the intake's and the
// program's tests. Line breaks are LF (the test inbox makes them CRLF).
#include <string>
#include <vector>

#include "brenlow/email/intake.hpp"

namespace brenlow::testkit {

struct MailForm {
    const char* name;
    std::string raw;
    std::string message_id;
    std::string from;
    std::string from_name;
    std::string subject;
    std::string body;
    std::string quoted;
    std::vector<email::EmailAttachment> attachments;
    std::vector<std::string> references;  // what a reply's References carries
};

// Mails people wrote: each gets an answer.
const std::vector<MailForm>& person_mails();

struct AutomaticMail {
    const char* name;
    std::string raw;
    std::string reason;
};

// Mails no person wrote: none gets an answer.
const std::vector<AutomaticMail>& automatic_mails();

// A plain mail from `from` to the shop (bot@example.test).
std::string plain_mail(const std::string& from, const std::string& subject, const std::string& message_id,
                       const std::string& body, const std::string& extra_headers = "");

}  // namespace brenlow::testkit

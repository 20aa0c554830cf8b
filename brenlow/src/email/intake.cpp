/*
 * Collects the unseen mails of an inbox and flags single ones as seen later. poll opens a session,
 * searches, then fetches and parses each message; parse_message turns the raw text into an
 * IncomingEmail with quoted text split off and reply references prepared. The UID and UIDVALIDITY
 * stored in a record are what mark_seen needs afterwards, and flag refuses when the mailbox was
 * renumbered in between. Each call opens its own session, so no connection is held between polls.
 */
#include "brenlow/email/intake.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <memory>

#include "brenlow/email/log_target.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/text.hpp"
#include "header_text.hpp"
#include "message_text.hpp"
#include "quoted_text.hpp"

namespace brenlow::email {

using corvane::Err;
using corvane::Result;

std::string sender_address(std::string_view from_value) { return first_mailbox(from_value).address; }

namespace {

// The References of a reply: the message's thread bounded to its first
// identifier and the newest ones, then the message's own identifier.
std::vector<std::string> reply_references(std::vector<std::string> thread, const std::string& own) {
    // Removed first, so that the message's own identifier appears once and at the end even if the
    // sender had already listed it.
    if (!own.empty()) std::erase(thread, own);
    const std::size_t room = own.empty() ? kMaxReferences : kMaxReferences - 1;
    // With room for 3, a b c d e becomes a d e: the first identifier stays as the root of the
    // thread, and the middle is cut.
    if (thread.size() > room) thread.erase(thread.begin() + 1, thread.end() - static_cast<std::ptrdiff_t>(room - 1));
    if (!own.empty()) thread.push_back(own);
    return thread;
}

}  // namespace

// Returns nullopt only when the mail parser yields no message. Fields are moved out of the parsed
// mail one by one, so each is read once.
std::optional<IncomingEmail> parse_message(std::string_view raw) {
    auto parsed = parse_mail_text(raw);
    if (!parsed) return std::nullopt;
    IncomingEmail mail;
    mail.message_id = std::move(parsed->message_id);
    mail.from = std::move(parsed->from_address);
    mail.from_name = std::move(parsed->from_name);
    mail.subject = std::move(parsed->subject);
    auto split = split_quoted(parsed->text);
    mail.body = std::move(split.fresh);
    mail.quoted = std::move(split.quoted);
    mail.attachments = std::move(parsed->attachments);
    const auto own = message_ids(mail.message_id);
    // Only a value with exactly one usable identifier can be replied to. With none or several,
    // reply_to_id stays empty and the references get no identifier of this message.
    if (own.size() == 1) mail.reply_to_id = own.front();
    // Needs reply_to_id to be set already, as it becomes the last reference.
    mail.references = reply_references(std::move(parsed->references), mail.reply_to_id);
    mail.automatic = parsed->automatic.value_or("");
    return mail;
}

namespace {

namespace asio = boost::asio;

// Both config and timeouts are references, so the calling coroutine has to keep them alive until
// this finishes; poll and flag hold them by value. The password is read from the environment at
// each opening, and a variable that is not set fails before any connection is made.
asio::awaitable<Result<std::unique_ptr<ImapSession>, std::string>> open_inbox(
    const EmailConfig& config, const ImapTimeouts& timeouts, std::optional<std::uint64_t> uidvalidity = std::nullopt) {
    auto password = corvane::platform::get_env(config.imap_password_env);
    if (!password) co_return Err{fmt::format("imap password env '{}' is not set", config.imap_password_env)};
    ImapAccount account{config.imap_host, config.imap_port, config.imap_username, std::move(*password)};
    std::string mailbox = "INBOX";
    co_return co_await ImapSession::open(std::move(account), std::move(mailbox), timeouts, uidvalidity);
}

// Works through the UIDs in ascending order. The records returned are not flagged here; their
// mails stay unseen until mark_seen is called for them. A failed fetch gives up the whole poll,
// and since nothing has been flagged by then, those mails are found again next time.
asio::awaitable<Result<std::vector<IncomingEmail>, std::string>> poll(EmailConfig config, ImapTimeouts timeouts) {
    auto session = co_await open_inbox(config, timeouts);
    if (!session) co_return Err{session.error()};
    const std::uint64_t uidvalidity = (*session)->uidvalidity();
    auto uids = co_await (*session)->search_unseen();
    if (!uids) co_return Err{uids.error()};
    std::vector<IncomingEmail> records;
    std::vector<std::uint64_t> unreadable;
    std::size_t kept = 0;
    for (std::uint64_t uid : *uids) {
        // The rest stay unseen for the next poll.
        if (kept >= kMaxPollBytes) break;
        auto fetched = co_await (*session)->fetch_message(uid);
        if (!fetched) co_return Err{fetched.error()};
        if (fetched->too_long)
            corvane::log::warn(kLogTarget, "email longer than the longest one taken — flagged seen and left out",
                               {{"uid", uid}, {"limit", kMaxLiteralBytes}});
        std::optional<IncomingEmail> mail;
        if (fetched->text) {
            // A long mail takes a while to take apart: not on the channel's I/O thread.
            const std::string& text = *fetched->text;
            auto parse = [&text] { return parse_message(text); };
            mail = co_await corvane::platform::run_blocking(parse);
        }
        if (!mail) {
            unreadable.push_back(uid);
            continue;
        }
        kept += fetched->text->size();
        mail->uid = uid;
        mail->uidvalidity = uidvalidity;
        records.push_back(std::move(*mail));
    }
    // Nothing the channel could answer: flagged now, failures ignored.
    for (std::uint64_t uid : unreadable) (void)co_await (*session)->mark_seen(uid);
    co_await (*session)->logout();
    co_return records;
}

asio::awaitable<Result<void, std::string>> flag(EmailConfig config, std::uint64_t uidvalidity, std::uint64_t uid,
                                                ImapTimeouts timeouts) {
    // Opening fails when the mailbox was renumbered since.
    auto session = co_await open_inbox(config, timeouts, uidvalidity);
    if (!session) co_return Err{session.error()};
    // A UID means the same message only under the same UIDVALIDITY. This also stops a session
    // whose server reported none, which reads as 0, when another number is expected.
    if (const std::uint64_t current = (*session)->uidvalidity(); current != uidvalidity)
        co_return Err{fmt::format("the mailbox was renumbered (UIDVALIDITY {} is now {})", uidvalidity, current)};
    if (auto stored = co_await (*session)->mark_seen(uid); !stored) co_return Err{stored.error()};
    co_await (*session)->logout();
    co_return Result<void, std::string>{};
}

}  // namespace

asio::awaitable<Result<std::vector<IncomingEmail>, std::string>> fetch_unseen(EmailConfig config,
                                                                             ImapTimeouts timeouts) {
    co_return co_await poll(std::move(config), timeouts);
}

asio::awaitable<Result<void, std::string>> mark_seen(EmailConfig config, std::uint64_t uidvalidity, std::uint64_t uid,
                                                     ImapTimeouts timeouts) {
    co_return co_await flag(std::move(config), uidvalidity, uid, timeouts);
}

}  // namespace brenlow::email

#include "brenlow/email/intake.hpp"

#include <fmt/format.h>

#include <memory>

#include "brenlow/email/channel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/text.hpp"
#include "message_text.hpp"

namespace brenlow::email {

using corvane::Err;
using corvane::Result;

std::string sender_address(std::string_view from_value) {
    const auto open = from_value.find('<');
    if (open != std::string_view::npos) {
        const auto close = from_value.find('>', open + 1);
        if (close != std::string_view::npos)
            return std::string(corvane::util::trim_unicode(from_value.substr(open + 1, close - open - 1)));
    }
    return std::string(corvane::util::trim_unicode(from_value));
}

std::optional<IncomingEmail> parse_message(std::string_view raw) {
    auto parsed = parse_mail_text(raw);
    if (!parsed) return std::nullopt;
    IncomingEmail mail;
    mail.message_id = std::move(parsed->message_id);
    mail.from = sender_address(parsed->from);
    mail.subject = std::move(parsed->subject);
    mail.body = std::move(parsed->body);
    return mail;
}

namespace {

Result<std::unique_ptr<ImapSession>, std::string> open_inbox(const EmailConfig& config,
                                                             const ImapTimeouts& timeouts, std::uint64_t& uidvalidity) {
    auto password = corvane::platform::get_env(config.imap_password_env);
    if (!password) return Err{fmt::format("imap password env '{}' is not set", config.imap_password_env)};
    auto session = ImapSession::open(config.imap_host, config.imap_port, timeouts);
    if (!session) return Err{session.error()};
    if (auto in = (*session)->login(config.imap_username, *password); !in) return Err{in.error()};
    auto selected = (*session)->select("INBOX");
    if (!selected) return Err{selected.error()};
    uidvalidity = *selected;
    return std::move(*session);
}

}  // namespace

Result<std::vector<IncomingEmail>, std::string> fetch_unseen(const EmailConfig& config,
                                                             const ImapTimeouts& timeouts) {
    std::uint64_t uidvalidity = 0;
    auto session = open_inbox(config, timeouts, uidvalidity);
    if (!session) return Err{session.error()};
    auto uids = (*session)->search_unseen();
    if (!uids) return Err{uids.error()};
    std::vector<IncomingEmail> records;
    std::vector<std::uint64_t> unreadable;
    std::size_t kept = 0;
    for (std::uint64_t uid : *uids) {
        // The rest stay unseen for the next poll.
        if (kept >= kMaxPollBytes) break;
        auto fetched = (*session)->fetch_message(uid);
        if (!fetched) return Err{fetched.error()};
        if (fetched->too_long)
            corvane::log::warn(kLogTarget, "email longer than the longest one taken — flagged seen and left out",
                               {{"uid", uid}, {"limit", kMaxLiteralBytes}});
        std::optional<IncomingEmail> mail;
        if (fetched->text) mail = parse_message(*fetched->text);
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
    for (std::uint64_t uid : unreadable) (void)(*session)->mark_seen(uid);
    (*session)->logout();
    return records;
}

Result<void, std::string> mark_seen(const EmailConfig& config, std::uint64_t uidvalidity,
                                    std::uint64_t uid, const ImapTimeouts& timeouts) {
    std::uint64_t current = 0;
    auto session = open_inbox(config, timeouts, current);
    if (!session) return Err{session.error()};
    if (current != uidvalidity)
        return Err{fmt::format("the mailbox was renumbered (UIDVALIDITY {} is now {})", uidvalidity, current)};
    if (auto stored = (*session)->mark_seen(uid); !stored) return Err{stored.error()};
    (*session)->logout();
    return {};
}

}  // namespace brenlow::email

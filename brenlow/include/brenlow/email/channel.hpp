#pragma once
// The e-mail channel of one agent: it polls the agent's inbox at a fixed
// interval and answers every new mail from an allowed sender in a fresh
// session of its own, replies over SMTP and hands the result to the
// agent's notification sinks. A mail is flagged seen only once it has been
// handled, so a crash in the middle of a turn answers it again after the
// restart instead of losing it.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenlow/channels/services.hpp"
#include "brenlow/email/handled_store.hpp"
#include "brenlow/email/intake.hpp"
#include "brenlow/email/log_target.hpp"
#include "brenlow/email/settings.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "corvane/platform/clock_types.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/pid.hpp"
#include "corvane_tools/mailer/mailbox.hpp"
#include "corvane_tools/mailer/message.hpp"

namespace brenlow::email {

inline constexpr std::size_t kBodyLimit = 20'000;          // characters of body in the prompt
inline constexpr std::size_t kPromptAttachments = 20;      // attachments named in the prompt
inline constexpr std::size_t kAttachmentNameLimit = 200;   // characters of an attachment's name there
inline constexpr std::size_t kProcessedLimit = 100'000;    // Message-Ids remembered

// The Message-Ids taken while the server runs; the oldest is forgotten
// once the bound is reached. Its lock is held only for one insertion.
class ProcessedSet {
public:
    explicit ProcessedSet(std::size_t limit = kProcessedLimit) : limit_(limit) {}
    // False when the set already held `id`.
    bool insert(const std::string& id);
    void erase(const std::string& id);
    bool contains(const std::string& id) const;
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::size_t limit_;
    std::list<std::string> order_;
    std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

// The replies each sender got in the last window, kept in memory: a
// mail whose sender reached the limit gets no turn and no reply. Its lock
// is held only for one look-up or one entry.
class SenderReplies {
public:
    // Whether one more reply to `sender` (compared in lower case) stays
    // within `limit` replies in `window` at `now`; a limit of 0 admits all.
    bool admits(const std::string& sender, std::uint64_t limit, corvane::platform::MonoDuration window,
                corvane::platform::MonoInstant now);
    void record(const std::string& sender, corvane::platform::MonoInstant now);

private:
    void forget_before(corvane::platform::MonoInstant oldest);
    std::mutex mu_;
    std::unordered_map<std::string, std::vector<corvane::platform::MonoInstant>> sent_;
};

// How a channel reaches its inbox, its SMTP server and its sinks. The
// defaults are the real ones; tests put doubles in.
struct MailboxAccess {
    std::function<boost::asio::awaitable<corvane::Result<std::vector<IncomingEmail>, std::string>>(EmailConfig)>
        fetch;
    std::function<boost::asio::awaitable<corvane::Result<void, std::string>>(EmailConfig, std::uint64_t uidvalidity,
                                                                             std::uint64_t uid)>
        mark_seen;
    std::function<boost::asio::awaitable<corvane::Result<void, std::string>>(
        corvane::tools::mailer::SmtpConfig, corvane::tools::mailer::Mailbox to, std::string subject, std::string body,
        corvane::tools::mailer::ReplyHeaders headers)>
        send_reply;
    std::function<boost::asio::awaitable<void>(const outbound::SinkReach&, const corvane::config::CronSink&,
                                               const outbound::RunReport&)>
        deliver;

    static MailboxAccess real();
};

struct EmailChannel {
    EmailConfig config;  // as it was at start-up, never changed
    std::string template_;
    channels::Services parts;   // what the channel reads of the kernel
    outbound::SinkReach sinks;  // what its notification sinks reach
    ProcessedSet processed;
    // The answered Message-IDs that outlive the process; null: none are kept.
    std::shared_ptr<HandledStore> handled;
    SenderReplies replies;
    std::optional<corvane::platform::MonoInstant> last_purge;
    MailboxAccess mailbox = MailboxAccess::real();
    // Opens a mail's session; empty: the kernel's create_session (tests make it fail).
    std::function<boost::asio::awaitable<corvane::KernelResult<std::pair<corvane::Pid, bool>>>(
        std::string session_id, std::optional<std::string> user)>
        open_session;

    EmailChannel(EmailConfig c, std::string name, channels::Services p, outbound::SinkReach s)
        : config(std::move(c)), template_(std::move(name)), parts(std::move(p)), sinks(std::move(s)) {}

    static std::shared_ptr<EmailChannel> create(EmailConfig config, std::string template_name,
                                                channels::Services parts, outbound::SinkReach sinks) {
        return std::make_shared<EmailChannel>(std::move(config), std::move(template_name), std::move(parts),
                                              std::move(sinks));
    }
};

// Whether the sender may write to the agent (`EmailConfig::admits_sender`).
bool sender_allowed(const EmailConfig& config, std::string_view sender);
// Whether `sender` is one of the channel's own addresses (its SMTP `from`,
// its IMAP login when that is an address), in any letter case.
bool own_address(const EmailConfig& config, std::string_view sender);
// The first 20 000 characters of the body.
std::string truncate_body(std::string_view body);
// "Subject: <subject>\n\n<body cut>", then the attachments by name, type
// and size, then the quoted earlier mail in what is left of the 20 000
// characters: the new text is never cut for the quoted part.
std::string prompt_text(const IncomingEmail& mail);
// "Re: <subject>".
std::string reply_subject(std::string_view subject);

// The channel's task: polls at once and then on the interval, never ends.
boost::asio::awaitable<void> run_email_channel(std::shared_ptr<EmailChannel> channel);

// One poll and the handling of every record it brought.
boost::asio::awaitable<void> run_cycle(EmailChannel& channel);

// Handles one record to the end.
boost::asio::awaitable<void> handle_record(EmailChannel& channel, const IncomingEmail& mail);

}  // namespace brenlow::email

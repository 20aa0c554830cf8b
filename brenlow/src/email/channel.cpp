#include "brenlow/email/channel.hpp"

#include <algorithm>
#include <chrono>
#include <boost/system/system_error.hpp>
#include <exception>
#include <optional>

#include "brenlow/channels/error_text.hpp"
#include "brenlow/channels/interval.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/values/pid.hpp"
#include "corvane_tools/mailer/mailer.hpp"

namespace brenlow::email {

namespace log = corvane::log;

bool ProcessedSet::insert(const std::string& id) {
    std::lock_guard lock(mu_);
    if (index_.contains(id)) return false;
    order_.push_back(id);
    index_.emplace(id, std::prev(order_.end()));
    if (order_.size() > limit_) {
        index_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

void ProcessedSet::erase(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
}

bool ProcessedSet::contains(const std::string& id) const {
    std::lock_guard lock(mu_);
    return index_.contains(id);
}

std::size_t ProcessedSet::size() const {
    std::lock_guard lock(mu_);
    return order_.size();
}

bool SenderReplies::admits(const std::string& sender, std::uint64_t limit, corvane::platform::MonoDuration window,
                           corvane::platform::MonoInstant now) {
    if (limit == 0) return true;
    std::lock_guard lock(mu_);
    forget_before(now - window);
    auto it = sent_.find(corvane::util::unicode_lower(sender));
    return it == sent_.end() || it->second.size() < limit;
}

void SenderReplies::record(const std::string& sender, corvane::platform::MonoInstant now) {
    std::lock_guard lock(mu_);
    sent_[corvane::util::unicode_lower(sender)].push_back(now);
}

void SenderReplies::forget_before(corvane::platform::MonoInstant oldest) {
    for (auto it = sent_.begin(); it != sent_.end();) {
        auto& times = it->second;
        std::erase_if(times, [&](corvane::platform::MonoInstant t) { return t <= oldest; });
        it = times.empty() ? sent_.erase(it) : std::next(it);
    }
}

MailboxAccess MailboxAccess::real() {
    MailboxAccess access;
    access.fetch = [](EmailConfig config) { return fetch_unseen(std::move(config)); };
    access.mark_seen = [](EmailConfig config, std::uint64_t uidvalidity, std::uint64_t uid) {
        return email::mark_seen(std::move(config), uidvalidity, uid);
    };
    access.send_reply = [](corvane::tools::mailer::SmtpConfig smtp, corvane::tools::mailer::Mailbox to, std::string subject,
                           std::string body, corvane::tools::mailer::ReplyHeaders headers) {
        return corvane::tools::mailer::send_message(std::move(smtp), std::move(to), std::move(subject),
                                                    std::move(body), std::move(headers));
    };
    access.deliver = [](const outbound::SinkReach& reach, const corvane::config::CronSink& sink,
                        const outbound::RunReport& report) { return outbound::deliver(reach, sink, report); };
    return access;
}

bool sender_allowed(const EmailConfig& config, std::string_view sender) { return config.admits_sender(sender); }

bool own_address(const EmailConfig& config, std::string_view sender) {
    const std::string from = corvane::util::unicode_lower(corvane::util::trim_unicode(sender));
    if (from.empty()) return false;
    const auto same = [&](std::string_view address) {
        return corvane::util::unicode_lower(corvane::util::trim_unicode(address)) == from;
    };
    if (config.smtp)
        if (auto mailbox = corvane::tools::mailer::parse_mailbox(config.smtp->from); mailbox && same(mailbox->address))
            return true;
    return config.imap_username.find('@') != std::string::npos && same(config.imap_username);
}

std::string truncate_body(std::string_view body) { return std::string(corvane::util::utf8_prefix(body, kBodyLimit)); }

namespace {

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 1024 * 1024) return std::to_string((bytes + 512) / 1024) + " KB";
    const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string attachment_lines(const std::vector<EmailAttachment>& attachments) {
    std::string out = "\n\nAttachments (not included):";
    const std::size_t shown = std::min(attachments.size(), kPromptAttachments);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& a = attachments[i];
        std::string name(corvane::util::utf8_prefix(a.name, kAttachmentNameLimit));
        out += "\n- " + (name.empty() ? std::string("(no name)") : name) + " (" + a.type + ", " + size_text(a.size) + ")";
    }
    if (attachments.size() > shown) out += "\n- and " + std::to_string(attachments.size() - shown) + " more";
    return out;
}

}  // namespace

std::string prompt_text(const IncomingEmail& mail) {
    std::string text = "Subject: " + mail.subject + "\n\n" + truncate_body(mail.body);
    if (!mail.attachments.empty()) text += attachment_lines(mail.attachments);
    const std::size_t used = corvane::util::utf8_length(mail.body);
    if (!mail.quoted.empty() && used < kBodyLimit)
        text += "\n\nQuoted from earlier mail:\n" +
                std::string(corvane::util::utf8_prefix(mail.quoted, kBodyLimit - used));
    return text;
}

std::string reply_subject(std::string_view subject) { return "Re: " + std::string(subject); }

namespace {

// Flags a handled record seen; a failure leaves it unseen on the server,
// and its Message-Id, still taken, keeps the next poll from answering it again.
boost::asio::awaitable<void> flag_seen(EmailChannel& channel, const IncomingEmail& mail) {
    auto stored = co_await channel.mailbox.mark_seen(channel.config, mail.uidvalidity, mail.uid);
    if (!stored)
        log::warn(kLogTarget, "email mark seen failed", {{"template", channel.template_}, {"error", stored.error()}});
}

// The reply's text: the answer; after a failed turn, the failure in the
// server's words, after what came of the answer.
std::string reply_body(const corvane::TurnOutcome& outcome) {
    const auto& error = outcome.ended.error();
    if (outcome.ended.status() != corvane::TurnStatus::Error || !error) return outcome.text;
    std::string failure = "Error: " + channels::shown_failure(*error);
    if (corvane::util::is_blank(outcome.text)) return failure;
    return outcome.text + "\n\n" + failure;
}

// Why the mail gets no answer though its sender is allowed: the channel's
// own mail, an automatic one, or a sender past the reply limit.
std::optional<std::string> unanswered_reason(EmailChannel& channel, const IncomingEmail& mail) {
    if (own_address(channel.config, mail.from)) return std::string("the channel's own address");
    if (!mail.automatic.empty()) return mail.automatic;
    const auto& config = channel.config;
    const auto window = std::chrono::seconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(config.sender_reply_window_secs, 1'000'000'000)));
    if (!channel.replies.admits(mail.from, config.sender_reply_limit, window, corvane::platform::mono_now()))
        return "reply limit: " + std::to_string(config.sender_reply_limit) + " in " +
               std::to_string(config.sender_reply_window_secs) + " s";
    return std::nullopt;
}

// Whether the durable store holds the Message-Id as answered; a store
// that fails says no (the mail is answered rather than lost).
boost::asio::awaitable<bool> answered_before(EmailChannel& channel, const std::string& message_id) {
    if (!channel.handled || message_id.empty()) co_return false;
    auto store = channel.handled;
    const std::string& name = channel.template_;
    auto look = [&] { return store->contains(name, message_id); };
    auto found = co_await corvane::platform::run_blocking(std::move(look));
    if (!found) {
        log::warn(kLogTarget, "email store read failed", {{"template", name}, {"error", found.error()}});
        co_return false;
    }
    co_return *found;
}

boost::asio::awaitable<void> remember_answered(EmailChannel& channel, const std::string& message_id) {
    if (!channel.handled || message_id.empty()) co_return;
    auto store = channel.handled;
    const std::string& name = channel.template_;
    auto write = [&] { return store->insert(name, message_id); };
    auto stored = co_await corvane::platform::run_blocking(std::move(write));
    if (!stored) log::warn(kLogTarget, "email store write failed", {{"template", name}, {"error", stored.error()}});
}

}  // namespace

boost::asio::awaitable<void> handle_record(EmailChannel& channel, const IncomingEmail& mail) {
    const std::string& name = channel.template_;
    if (!sender_allowed(channel.config, mail.from)) {
        log::info(kLogTarget, "email sender not allowed — skipping", {{"template", name}, {"from", mail.from}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    if (auto reason = unanswered_reason(channel, mail)) {
        log::info(kLogTarget, "email not answered — skipping",
                  {{"template", name}, {"from", mail.from}, {"message_id", mail.message_id}, {"reason", *reason}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    if (!mail.message_id.empty() && !channel.processed.insert(mail.message_id)) {
        log::debug(kLogTarget, "email already processed", {{"message_id", mail.message_id}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    if (co_await answered_before(channel, mail.message_id)) {
        log::debug(kLogTarget, "email already processed", {{"message_id", mail.message_id}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    // Left unseen for the next poll: the Message-Id is given back.
    auto give_back = [&] {
        if (!mail.message_id.empty()) channel.processed.erase(mail.message_id);
    };

    const channels::Services& parts = channel.parts;
    const std::string session_id = "email:" + name + ":" + corvane::Uuid::new_v4().hyphenated();
    std::optional<std::string> external;
    if (!mail.from.empty()) external = mail.from;
    auto user = co_await identity::resolve_user_async(user_registry_of(parts), corvane::Origin::Email, std::move(external));
    std::optional<corvane::KernelResult<std::pair<corvane::Pid, bool>>> opened;
    if (channel.open_session) {
        opened.emplace(co_await channel.open_session(session_id, std::move(user)));
    } else {
        opened.emplace(co_await parts.conversations->create_session(session_id, name, std::move(user), std::nullopt));
    }
    auto& created = *opened;
    if (!created) {
        log::warn(kLogTarget, "email session create failed", {{"template", name}, {"error", created.error().to_string()}});
        give_back();
        co_return;
    }
    const corvane::Pid pid = created->first;
    auto sent = co_await parts.conversations->send_message(pid, corvane::Message::user(prompt_text(mail)));
    if (!sent) {
        log::warn(kLogTarget, "email inject failed", {{"template", name}, {"error", sent.error().to_string()}});
        co_await parts.conversations->close_session(session_id);
        give_back();
        co_return;
    }
    if (sent->suppressed && !sent->reply) {
        co_await parts.conversations->close_session(session_id);
        co_await flag_seen(channel, mail);
        co_return;
    }
    auto outcome = co_await parts.runner->run_and_collect(pid, std::nullopt);
    co_await parts.conversations->close_session(session_id);
    log::info(kLogTarget, "email turn finished",
              {{"template", name}, {"from", mail.from}, {"status", std::string(corvane::status_text(outcome.ended.status()))}, {"answer_len", outcome.text.size()}});

    if (channel.config.smtp) {
        corvane::tools::mailer::ReplyHeaders headers;
        headers.in_reply_to = mail.reply_to_id;
        headers.references = mail.references;
        headers.auto_replied = true;
        corvane::tools::mailer::Mailbox to;
        to.address = mail.from;
        if (!mail.from_name.empty()) to.name = mail.from_name;
        auto replied = co_await channel.mailbox.send_reply(*channel.config.smtp, std::move(to),
                                                           reply_subject(mail.subject), reply_body(outcome),
                                                           std::move(headers));
        if (replied) channel.replies.record(mail.from, corvane::platform::mono_now());
        else log::warn(kLogTarget, "email reply failed", {{"template", name}, {"error", replied.error()}});
    }
    co_await remember_answered(channel, mail.message_id);
    if (!channel.config.notify.empty()) {
        outbound::RunReport report;
        report.producer = "email";
        report.source = name;
        report.template_ = name;
        report.status = std::string(corvane::status_text(outcome.ended.status()));
        report.answer = outcome.text;
        report.session_id = session_id;
        report.pid = pid.short_str();
        report.cost_usd = static_cast<double>(outcome.cost_micros) / 1'000'000.0;
        for (const auto& sink : channel.config.notify) co_await channel.mailbox.deliver(channel.sinks, sink, report);
    }
    co_await flag_seen(channel, mail);
}

namespace {

// Once a day the store lets go of what it need no longer remember.
boost::asio::awaitable<void> purge_handled(EmailChannel& channel) {
    const auto now = corvane::platform::mono_now();
    if (!channel.handled || (channel.last_purge && now - *channel.last_purge < std::chrono::hours(24))) co_return;
    channel.last_purge = now;
    // Named before it is awaited: a capture that owns something is not
    // left in the awaited expression.
    auto purge = [store = channel.handled] { return store->purge(); };
    auto purged = co_await corvane::platform::run_blocking(std::move(purge));
    if (!purged)
        log::warn(kLogTarget, "email store purge failed", {{"template", channel.template_}, {"error", purged.error()}});
}

}  // namespace

boost::asio::awaitable<void> run_cycle(EmailChannel& channel) {
    co_await purge_handled(channel);
    std::optional<corvane::Result<std::vector<IncomingEmail>, std::string>> fetched;
    try {
        fetched.emplace(co_await channel.mailbox.fetch(channel.config));
    } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::operation_aborted) throw;
        fetched.emplace(corvane::Err{std::string(e.what())});
    } catch (const std::exception& e) {
        fetched.emplace(corvane::Err{std::string(e.what())});
    }
    auto& polled = *fetched;
    if (!polled) {
        log::warn(kLogTarget, "email poll failed", {{"template", channel.template_}, {"error", polled.error()}});
        co_return;
    }
    for (const auto& mail : *polled) co_await handle_record(channel, mail);
}

boost::asio::awaitable<void> run_email_channel(std::shared_ptr<EmailChannel> channel) {
    const std::uint64_t secs = channel->config.poll_interval_secs();
    log::info(kLogTarget, "email channel started",
              {{"template", channel->template_}, {"host", channel->config.imap_host}, {"secs", secs}});
    // Held far below the clock's range, so a huge setting cannot overflow it.
    const auto period = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(secs, 1'000'000'000)));
    channels::IntervalTicker ticker(period, channels::MissedTicks::Skip);
    for (;;) {
        co_await ticker.tick();
        // Nothing a cycle meets ends the channel: the next tick polls again.
        std::optional<std::string> failure;
        try {
            co_await run_cycle(*channel);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure)
            log::warn(kLogTarget, "email poll failed", {{"template", channel->template_}, {"error", *failure}});
    }
}

}  // namespace brenlow::email

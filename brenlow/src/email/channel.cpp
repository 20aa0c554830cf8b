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
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/pid.hpp"
#include "corvane/kernel/turn.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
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

MailboxAccess MailboxAccess::real() {
    MailboxAccess access;
    access.fetch = [](EmailConfig config) { return fetch_unseen(std::move(config)); };
    access.mark_seen = [](EmailConfig config, std::uint64_t uidvalidity, std::uint64_t uid) {
        return email::mark_seen(std::move(config), uidvalidity, uid);
    };
    access.send_reply = [](corvane::config::SmtpConfig smtp, std::string to, std::string subject, std::string body) {
        return corvane::tools::mailer::send_message(std::move(smtp), std::move(to), std::move(subject),
                                                    std::move(body));
    };
    access.deliver = [](const outbound::SinkReach& reach, const corvane::config::CronSink& sink,
                        const outbound::RunReport& report) { return outbound::deliver(reach, sink, report); };
    return access;
}

bool sender_allowed(const EmailConfig& config, std::string_view sender) { return config.admits_sender(sender); }

std::string truncate_body(std::string_view body) { return std::string(corvane::util::utf8_prefix(body, kBodyLimit)); }

std::string prompt_text(const IncomingEmail& mail) {
    return "Subject: " + mail.subject + "\n\n" + truncate_body(mail.body);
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
    if (outcome.status != corvane::TurnStatus::Error || !outcome.error) return outcome.text;
    std::string failure = "Error: " + channels::shown_failure(*outcome.error);
    if (corvane::util::is_blank(outcome.text)) return failure;
    return outcome.text + "\n\n" + failure;
}

}  // namespace

boost::asio::awaitable<void> handle_record(EmailChannel& channel, const IncomingEmail& mail) {
    const std::string& name = channel.template_;
    if (!sender_allowed(channel.config, mail.from)) {
        log::info(kLogTarget, "email sender not allowed — skipping", {{"template", name}, {"from", mail.from}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    if (!mail.message_id.empty() && !channel.processed.insert(mail.message_id)) {
        log::debug(kLogTarget, "email already processed", {{"message_id", mail.message_id}});
        co_await flag_seen(channel, mail);
        co_return;
    }
    // Left unseen for the next poll: the Message-Id is given back.
    auto give_back = [&] {
        if (!mail.message_id.empty()) channel.processed.erase(mail.message_id);
    };

    const channels::KernelParts& parts = channel.parts;
    const std::string session_id = "email:" + name + ":" + corvane::Uuid::new_v4().hyphenated();
    std::optional<std::string> external;
    if (!mail.from.empty()) external = mail.from;
    auto user = co_await identity::resolve_user_async(corvane::user_registry_of(parts.kernel), corvane::Origin::Email, std::move(external));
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
    auto outcome = co_await corvane::turn::run_and_collect(parts.kernel, pid, std::nullopt);
    co_await parts.conversations->close_session(session_id);
    log::info(kLogTarget, "email turn finished",
              {{"template", name}, {"from", mail.from}, {"status", std::string(corvane::status_text(outcome.status))}, {"answer_len", outcome.text.size()}});

    if (channel.config.smtp) {
        auto replied = co_await channel.mailbox.send_reply(*channel.config.smtp, mail.from,
                                                           reply_subject(mail.subject), reply_body(outcome));
        if (!replied) log::warn(kLogTarget, "email reply failed", {{"template", name}, {"error", replied.error()}});
    }
    if (!channel.config.notify.empty()) {
        outbound::RunReport report;
        report.producer = "email";
        report.source = name;
        report.template_ = name;
        report.status = std::string(corvane::status_text(outcome.status));
        report.answer = outcome.text;
        report.session_id = session_id;
        report.pid = pid.short_str();
        report.cost_usd = static_cast<double>(outcome.cost_micros) / 1'000'000.0;
        for (const auto& sink : channel.config.notify) co_await channel.mailbox.deliver(channel.sinks, sink, report);
    }
    co_await flag_seen(channel, mail);
}

boost::asio::awaitable<void> run_cycle(EmailChannel& channel) {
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

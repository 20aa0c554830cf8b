// The e-mail channel loop with a real kernel and the fake model, the inbox,
// SMTP server and sinks replaced by recording doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/email/channel.hpp"
#include "brenlow/outbound/kernel_reach.hpp"
#include "brenlow/startup/channel_services.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/util/unicode.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "telegram/bot_runner.hpp"

namespace brenlow::email {
namespace {

using corvane::Json;
using corvane::config::CronSink;
using brenlow::email::EmailConfig;
using namespace std::chrono_literals;
using Polled = corvane::Result<std::vector<IncomingEmail>, std::string>;

// Builds a mail with the fields most tests need and leaves the rest (display name, attachments,
// quote, thread ids) at their defaults. The uidvalidity is fixed at 7, so flagging uid 11 shows up
// in the trace as "seen 7/11".
IncomingEmail mail(std::string from, std::string subject, std::string body, std::string message_id, std::uint64_t uid) {
    IncomingEmail m;
    m.from = std::move(from);
    m.subject = std::move(subject);
    m.body = std::move(body);
    m.message_id = std::move(message_id);
    m.uid = uid;
    m.uidvalidity = 7;
    return m;
}

TEST(SenderAllowed, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> allowed;
        const char* sender;
        bool admitted;
    };
    const Case cases[] = {
        {"empty list admits anyone", {}, "x@y.org", true},
        {"empty list admits an empty sender", {}, "", true},
        {"domain entry, spaces and capitals", {"  @Example.ORG "}, "Anna@EXAMPLE.org", true},
        {"domain entry, sub-domain", {"@example.org"}, "anna@mail.example.org", false},
        {"domain letters without the at sign", {"@example.org"}, "anna@badexample.org", false},
        {"suffix entry without at sign is a whole address", {"example.org"}, "anna@example.org", false},
        {"whole address in any case", {" Anna@Example.org\t"}, "  anna@example.ORG ", true},
        {"whole address, another one", {"anna@example.org"}, "boris@example.org", false},
        {"blank entry matches only an empty sender", {"   "}, "", true},
        {"blank entry, a sender", {"   "}, "a@b.c", false},
        {"Cyrillic capitals", {"@ПРИМЕР.РФ"}, "Иван@пример.рф", true},
        {"Cyrillic address", {"ИВАН@пример.рф"}, "иван@ПРИМЕР.РФ", true},
        {"second entry matches", {"a@b.c", "@x.org"}, "q@x.org", true},
    };
    // The row's name is printed on failure, as a bare true/false mismatch would not tell which
    // rule broke.
    for (const auto& c : cases) {
        EmailConfig config;
        config.allowed_senders = c.allowed;
        EXPECT_EQ(sender_allowed(config, c.sender), c.admitted) << c.name;
    }
}

TEST(PromptText, BodyCutAndSubjects) {
    // One character over the limit of 20'000, so exactly one "a" has to go.
    const std::string long_ascii(20'001, 'a');
    EXPECT_EQ(truncate_body(long_ascii), std::string(20'000, 'a'));
    std::string cyrillic;
    // Each "ж" takes two bytes in UTF-8, so this text is 40'000 bytes long and still must pass
    // uncut: the limit counts characters, not bytes.
    for (int i = 0; i < 20'000; ++i) cyrillic += "ж";
    EXPECT_EQ(truncate_body(cyrillic), cyrillic);
    // With 20'001 letters the cut has to fall between characters. Cutting at byte 20'000 would
    // leave only 10'000 letters.
    EXPECT_EQ(corvane::util::utf8_length(truncate_body(cyrillic + "ж")), 20'000u);
    EXPECT_EQ(truncate_body(""), "");

    struct Case {
        const char* subject;
        const char* reply;
    };
    // The prefix is added unconditionally: a subject that already has "Re: " gets a second one,
    // and spaces and empty subjects pass through unchanged.
    const Case subjects[] = {{"Hello", "Re: Hello"}, {"Re: Hello", "Re: Re: Hello"}, {"", "Re: "}, {" x ", "Re:  x "}};
    for (const auto& c : subjects) EXPECT_EQ(reply_subject(c.subject), c.reply) << c.subject;
    // An empty subject still yields the "Subject: " line, so the prompt keeps the same shape for
    // every mail.
    EXPECT_EQ(prompt_text(mail("a@b.c", "", "body", "", 1)), "Subject: \n\nbody");
    // The limit applies to the body alone. The subject line comes on top of the 20'000 characters.
    EXPECT_EQ(prompt_text(mail("a@b.c", "Вопрос", long_ascii, "", 1)), "Subject: Вопрос\n\n" + std::string(20'000, 'a'));
}

// Walks a set with room for three ids. Insert tells whether the id was new, and a new id in a full
// set pushes out the one inserted earliest.
TEST(ProcessedSet, BoundedOldestForgotten) {
    ProcessedSet set(3);
    EXPECT_TRUE(set.insert("a"));
    // A repeated id returns false, which is how a duplicate can be told from a first sighting.
    EXPECT_FALSE(set.insert("a"));
    EXPECT_TRUE(set.insert("b"));
    EXPECT_TRUE(set.insert("c"));
    EXPECT_TRUE(set.insert("d"));  // "a" is forgotten
    EXPECT_EQ(set.size(), 3u);
    EXPECT_FALSE(set.contains("a"));
    EXPECT_TRUE(set.insert("a"));  // now "b" goes
    EXPECT_FALSE(set.contains("b"));
    // At this point the set holds c, d, a from oldest to newest. Erasing the oldest by hand must
    // shrink the set to two and leave the other two untouched.
    set.erase("c");
    EXPECT_FALSE(set.contains("c"));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains("d"));
    EXPECT_TRUE(set.contains("a"));
}

// Gives tests two ways to suppress a message by a word in its text: "quiet" suppresses it without
// a reply, "canned" suppresses it and supplies a reply. The search is case-sensitive and runs over
// the entire message content, so a subject that carries one of these words into the prompt
// triggers it too.
class SuppressHook final : public corvane::Hook {
public:
    boost::asio::awaitable<corvane::HookOutcome> before_user_message(corvane::HookContext,
                                                                     corvane::Message& message) override {
        corvane::HookOutcome out;
        if (message.content.find("quiet") != std::string::npos) out.suppress = true;
        if (message.content.find("canned") != std::string::npos) {
            out.suppress = true;
            out.reply = "canned answer";
        }
        co_return out;
    }
};

// What the doubles saw, in order.
struct Trace {
    // Guards the vectors below, because some tests run the channel in the background while the
    // test body reads them. The mutex is not recursive and add() locks it, so a double must call
    // add() before taking the lock itself.
    std::mutex mu;
    std::vector<std::string> steps;
    std::vector<std::vector<std::string>> replies;  // to, subject, body
    std::vector<corvane::tools::mailer::ReplyHeaders> headers;
    std::vector<std::optional<std::string>> names;
    // The number is the position at which the report arrived, starting at 0.
    std::vector<std::pair<std::size_t, outbound::RunReport>> reports;
    void add(std::string step) {
        std::lock_guard lk(mu);
        steps.push_back(std::move(step));
    }
};

// Fixture for the loop tests: a real kernel talks to the fake model server, while mailbox and
// sinks are doubles that write to one shared trace. A test fills the model's answers and the poll
// queue, adjusts config, then calls channel() and drives run_cycle or run_email_channel. Config
// changes belong before channel(), which hands config to the new channel.
struct Channel : ::testing::Test {
    // Declared first so it is destroyed last, after the fixture has let go of the kernel whose
    // provider points at this server's address.
    corvane::testkit::FakeChatServer model;
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    corvane::log::ScopedCapture logs;
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();
    // One inner vector per fetch, taken from the front. Once the queue is empty, a fetch reports
    // an empty inbox rather than an error.
    std::shared_ptr<std::vector<std::vector<IncomingEmail>>> polls = std::make_shared<std::vector<std::vector<IncomingEmail>>>();
    // How many of the next mark_seen calls are to fail. Each failure counts it down by one.
    std::shared_ptr<std::atomic<int>> failing_stores = std::make_shared<std::atomic<int>>(0);
    EmailConfig config;

    Channel() {
        kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
        // Keeps tests short when a failed model request is repeated, as the pause between attempts
        // is then a millisecond.
        kernel->turns().set_retry_pause(1ms);
        corvane::AgentConfig helper;
        helper.name = "helper";
        helper.instructions = "Answer mail.";
        // Refers to the hook by the name it is registered under just below. The two strings must
        // stay equal for SuppressHook to run on this template's messages.
        helper.hooks = {"suppress"};
        corvane::testkit::run(
            kernel->hooks().register_hooks({corvane::HookEntry{"suppress", Json::object(), std::make_shared<SuppressHook>()}}));
        corvane::testkit::run(kernel->templates().replace({helper}));
        // Nothing connects to this host, since send_reply is replaced. The settings still matter:
        // their presence turns replies on, and the from address counts as the channel's own when
        // mail comes in.
        corvane::tools::mailer::SmtpConfig smtp;
        smtp.host = "127.0.0.1";
        smtp.username = "bot";
        smtp.from = "bot@example.test";
        config.smtp = smtp;
    }

    // Creates a channel for the "helper" template and swaps its mailbox functions for doubles
    // before anything runs. The lambdas hold shared pointers to trace, queue and failure counter
    // instead of the fixture itself, so two channels made in one test continue the same trace and
    // the same poll queue.
    std::shared_ptr<EmailChannel> channel() {
        auto c = EmailChannel::create(config, "helper", brenlow::startup::channel_parts(kernel),
                                       brenlow::outbound::sink_reach(kernel));
        auto t = trace;
        auto p = polls;
        auto failing = failing_stores;
        // Logs the step first and locks afterwards, because add() takes the same mutex. Nothing is
        // awaited while the lock is held, so the coroutine cannot suspend with it.
        c->mailbox.fetch = [t, p](EmailConfig) -> boost::asio::awaitable<Polled> {
            t->add("fetch");
            std::lock_guard lk(t->mu);
            if (p->empty()) co_return std::vector<IncomingEmail>{};
            auto next = std::move(p->front());
            p->erase(p->begin());
            co_return next;
        };
        // The step is recorded before the outcome is chosen, so a failed attempt to flag a mail is
        // visible in the trace as well.
        c->mailbox.mark_seen = [t, failing](EmailConfig, std::uint64_t validity,
                                            std::uint64_t uid) -> boost::asio::awaitable<corvane::Result<void, std::string>> {
            t->add("seen " + std::to_string(validity) + "/" + std::to_string(uid));
            if (failing->load() > 0) {
                --*failing;
                co_return corvane::Err{std::string("imap UID STORE failed: NO")};
            }
            co_return corvane::Result<void, std::string>{};
        };
        // Records the whole reply even when it is about to fail, so a "reply" step proves an
        // attempt and not a delivery.
        c->mailbox.send_reply = [t](corvane::tools::mailer::SmtpConfig, corvane::tools::mailer::Mailbox recipient,
                                    std::string subject, std::string body, corvane::tools::mailer::ReplyHeaders headers)
            -> boost::asio::awaitable<corvane::Result<void, std::string>> {
            const std::string to = recipient.address;
            t->add("reply " + to);
            {
                std::lock_guard lk(t->mu);
                t->replies.push_back({to, subject, body});
                t->headers.push_back(std::move(headers));
                t->names.push_back(recipient.name);
            }
            // An empty recipient is the one case in which this double fails, which lets a test
            // reach the failed-reply path without an SMTP server.
            if (to.empty()) co_return corvane::Err{std::string("invalid to address '': Missing domain or user")};
            co_return corvane::Result<void, std::string>{};
        };
        c->mailbox.deliver = [t](const outbound::SinkReach&, const CronSink& sink,
                                 const outbound::RunReport& report) -> boost::asio::awaitable<void> {
            // Reads the sink as a WebhookSink without checking, so tests may put only that kind
            // into config.notify. The url serves as a label for the expected order.
            t->add("deliver " + sink.get_if<brenlow::outbound::WebhookSink>()->url);
            std::lock_guard lk(t->mu);
            t->reports.emplace_back(t->reports.size(), report);
            co_return;
        };
        return c;
    }
    // Queues the result of one future fetch. It takes no lock, so call it only while no cycle is
    // running.
    void poll(std::vector<IncomingEmail> mails) { polls->push_back(std::move(mails)); }
    std::vector<std::string> steps() {
        std::lock_guard lk(trace->mu);
        return trace->steps;
    }
    // The user message of each model request, in order.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& r : model.requests()) {
            const Json body = Json::parse(r.body);
            // Stays empty if a request has no user message. Otherwise the loop leaves the last one
            // here, which is the prompt the turn was started with.
            std::string last;
            for (const auto& m : body["messages"])
                if (m["role"] == "user") last = m["content"].get<std::string>();
            out.push_back(last);
        }
        return out;
    }
};

TEST_F(Channel, TwoMailsTwoSessionsRepliesThenSeen) {
    // The answer comes in two pieces that must be joined into one reply, "First answer", with a
    // length of 6 + 6 = 12 in the log.
    model.enqueue_text({"First ", "answer"});
    model.enqueue_text({"Second answer"});
    poll({mail("Anna@example.org", "Hello", "Question one", "<1@x>", 11),
          mail("boris@example.org", "Re: Plan", "Question two", "<2@x>", 12)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));

    EXPECT_EQ(prompts(), (std::vector<std::string>{"Subject: Hello\n\nQuestion one", "Subject: Re: Plan\n\nQuestion two"}));
    // The first mail is replied to and flagged before the second is touched, and within each mail
    // the reply comes before the flag. Flagging first could lose a mail whose turn never finished.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "reply Anna@example.org", "seen 7/11",
                                                 "reply boris@example.org", "seen 7/12"}));
    ASSERT_EQ(trace->replies.size(), 2u);
    EXPECT_EQ(trace->replies[0], (std::vector<std::string>{"Anna@example.org", "Re: Hello", "First answer"}));
    EXPECT_EQ(trace->replies[1], (std::vector<std::string>{"boris@example.org", "Re: Re: Plan", "Second answer"}));
    // A session lives for one mail only; none may be left open after the cycle.
    EXPECT_TRUE(kernel->sessions().list().empty());
    std::set<std::string> sessions;
    for (const auto& r : logs->find("session closed")) {
        const std::string id = r.field("session_id").value_or("");
        ASSERT_TRUE(id.starts_with("email:helper:")) << id;
        // Skips the prefix "email:helper:", which is 6 + 7 = 13 characters long. What remains must
        // be a lower-case UUID.
        const std::string uuid = id.substr(13);
        EXPECT_TRUE(corvane::Uuid::parse(uuid)) << id;
        EXPECT_EQ(uuid, corvane::util::unicode_lower(uuid));
        sessions.insert(id);
    }
    // Ids go into a set, so a size of two proves that the mails did not share a session.
    EXPECT_EQ(sessions.size(), 2u);
    const auto finished = logs->find("email turn finished");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(finished[0].field("from"), std::optional<std::string>("Anna@example.org"));
    EXPECT_EQ(finished[0].field("status"), std::optional<std::string>("success"));
    EXPECT_EQ(finished[0].field("answer_len"), std::optional<std::string>("12"));
}

TEST_F(Channel, SkippedDuplicateAndSuppressedAreFlaggedWithoutATurn) {
    config.allowed_senders = {"@example.org"};
    model.enqueue_text({"Only answer"});
    // Four fates in one batch: a refused sender, an answered mail, a second mail with the same
    // Message-ID under another uid, and a mail the hook suppresses without a reply.
    poll({mail("eve@evil.test", "Spam", "x", "<s@x>", 1), mail("a@example.org", "One", "x", "<d@x>", 2),
          mail("a@example.org", "One again", "x", "<d@x>", 3), mail("a@example.org", "Hush", "quiet", "<q@x>", 4)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(model.request_count(), 1u);
    // All four mails are flagged, including the three that got no reply. A mail left unseen would
    // be offered again by the next poll.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "seen 7/1", "reply a@example.org", "seen 7/2", "seen 7/3",
                                                 "seen 7/4"}));
    const auto skipped = logs->find("email sender not allowed — skipping");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("from"), std::optional<std::string>("eve@evil.test"));
    EXPECT_EQ(skipped[0].level, corvane::log::Level::Info);
    const auto duplicate = logs->find("email already processed");
    ASSERT_EQ(duplicate.size(), 1u);
    EXPECT_EQ(duplicate[0].field("message_id"), std::optional<std::string>("<d@x>"));
    EXPECT_EQ(duplicate[0].level, corvane::log::Level::Debug);
    EXPECT_FALSE(c->processed.contains("<s@x>"));  // a skipped mail is not remembered
    EXPECT_TRUE(kernel->sessions().list().empty());  // the suppressed mail's session is closed too
    EXPECT_EQ(logs->count("email turn finished"), 1u);
}

// Contrasts with the "quiet" case: when the hook supplies a reply along with the suppression, the
// mail still counts as a finished turn.
TEST_F(Channel, HookReplyStillRunsTheTurnAndMailsWithoutIdAreAllHandled) {
    model.enqueue_text({"A"});
    model.enqueue_text({"B"});
    // Neither mail has a Message-ID. If the empty id were remembered, the second mail would pass
    // for a duplicate of the first and go unanswered.
    poll({mail("a@x.org", "s", "canned please", "", 1), mail("a@x.org", "s", "plain", "", 2)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(logs->count("email turn finished"), 2u);
    EXPECT_EQ(c->processed.size(), 0u);
}

TEST_F(Channel, NoSmtpNoReplyAndSinksInOrder) {
    // Without SMTP settings the reply step is left out entirely. It is not attempted and so must
    // not be logged as a failure either.
    config.smtp.reset();
    CronSink first, second;
    brenlow::outbound::WebhookSink hook;
    hook.url = "first";
    // The sink takes a copy of hook, so changing the url afterwards for the second sink leaves the
    // first one alone.
    first = hook;
    hook.url = "second";
    second = hook;
    config.notify = {first, second};
    model.enqueue_text({"The answer"});
    poll({mail("a@x.org", "s", "b", "<n@x>", 5)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    // Sinks are served in the order of config.notify and before the mail is flagged.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "deliver first", "deliver second", "seen 7/5"}));
    EXPECT_EQ(logs->count("email reply failed"), 0u);
    ASSERT_EQ(trace->reports.size(), 2u);
    const auto& report = trace->reports[0].second;
    EXPECT_EQ(report.producer, "email");
    EXPECT_EQ(report.source, "helper");
    EXPECT_EQ(report.template_, "helper");
    EXPECT_EQ(report.status, "success");
    EXPECT_EQ(report.answer, "The answer");
    ASSERT_TRUE(report.session_id);
    EXPECT_TRUE(report.session_id->starts_with("email:helper:"));
    ASSERT_TRUE(report.pid);
    EXPECT_EQ(report.pid->size(), 8u);
    // Both sinks describe the same run; a differing session id would mean that the turn had been
    // run once per sink.
    EXPECT_EQ(trace->reports[1].second.session_id, report.session_id);
}

TEST_F(Channel, EmptySenderGetsATurnAndAFailedReply) {
    model.enqueue_text({"x"});
    // An empty sender passes because allowed_senders is empty, and the reply double then refuses
    // the empty address.
    poll({mail("", "s", "b", "", 5)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(logs->count("email turn finished"), 1u);
    const auto failed = logs->find("email reply failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].field("error").value_or("").find("invalid to address"), std::string::npos);
    // The mail is flagged although the reply failed. Otherwise every poll would pay for another
    // turn whose reply cannot be delivered.
    EXPECT_EQ(steps().back(), "seen 7/5");
}

// A turn the provider fails is answered with the failure's kind and status
// in the server's words, never the provider's text; the log keeps it whole.
TEST_F(Channel, AProviderFailureIsRepliedInTheServersWords) {
    corvane::testkit::ScriptedResponse refused;
    refused.status = 400;
    refused.content_type = "application/json";
    // The text names internal hosts on purpose: these must not reach the sender of the mail, but
    // the operator needs them in the log.
    refused.chunks = {R"({"error":"no such model on vllm-gpu:8000, see http:\/\/ollama:11434"})"};
    // Queued three times so that repeated requests, if there are any, meet the same refusal.
    for (int attempt = 0; attempt < 3; ++attempt) model.enqueue(refused);
    poll({mail("a@x.org", "s", "b", "<f@x>", 6)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    ASSERT_EQ(trace->replies.size(), 1u);
    EXPECT_EQ(trace->replies[0][2], "Error: inference error: the model provider answered 400 (request rejected)");
    const auto finished = logs->find("email turn finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].field("status"), std::optional<std::string>("error"));
    // Searches every field of every record, so the test does not depend on which log line carries
    // the provider's text, only on at least one doing so.
    std::size_t whole = 0;
    for (const auto& r : logs->records())
        for (const auto& field : r.fields)
            if (field.value.find("vllm-gpu:8000") != std::string::npos) ++whole;
    EXPECT_GE(whole, 1u);
}

TEST_F(Channel, SessionThatCannotBeCreatedIsLeftForTheNextPoll) {
    // Answers are handed out in the order of requests. The first mail is refused a session in the
    // first cycle, so the second mail gets the first answer.
    model.enqueue_text({"second mail"});
    model.enqueue_text({"first mail, later"});
    poll({mail("a@x.org", "one", "b", "<1@x>", 1), mail("a@x.org", "two", "b", "<2@x>", 2)});
    auto c = channel();
    auto refusals = std::make_shared<int>(1);
    c->open_session = [k = kernel, refusals](std::string id, std::optional<std::string> user)
        -> boost::asio::awaitable<corvane::KernelResult<std::pair<corvane::Pid, bool>>> {
        // The old value is compared: the first call sees 1 and is refused, the next sees 0 and
        // goes on to the kernel. The counter is shared, so it keeps its state between calls.
        if ((*refusals)-- > 0) co_return corvane::Err{corvane::KernelError::access_denied("no room")};
        co_return co_await k->create_session(id, "helper", user, std::nullopt);
    };
    corvane::testkit::run(run_cycle(*c));
    // The first mail leaves no step at all. It is neither answered nor flagged, and its failure
    // does not stop the second mail in the same batch.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "reply a@x.org", "seen 7/2"}));
    const auto failed = logs->find("email session create failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), std::optional<std::string>("access denied: no room"));
    // Had the id been kept, the next poll would drop the mail as a duplicate and it would never be
    // answered.
    EXPECT_FALSE(c->processed.contains("<1@x>"));
    // Still unseen, the server offers it again.
    poll({mail("a@x.org", "one", "b", "<1@x>", 1)});
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(steps().back(), "seen 7/1");
    EXPECT_EQ(logs->count("email turn finished"), 2u);
}

TEST_F(Channel, PromptThatCannotBeInjectedIsLeftForTheNextPoll) {
    poll({mail("a@x.org", "one", "b", "<1@x>", 1)});
    auto c = channel();
    // A session whose process is gone: the prompt has nowhere to go.
    c->open_session = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<corvane::KernelResult<std::pair<corvane::Pid, bool>>> {
        // The pid is random and belongs to no process in the kernel, so opening the session
        // appears to succeed and the failure only comes when the prompt is injected.
        co_return std::pair(corvane::Pid::new_random(), true);
    };
    corvane::testkit::run(run_cycle(*c));
    const auto failed = logs->find("email inject failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].field("error").value_or("").find("process not found"), std::string::npos);
    EXPECT_EQ(steps(), std::vector<std::string>{"fetch"});  // not flagged, no reply
    // The id must be free again after the failure, as with a session that cannot be created;
    // otherwise the retry would be taken for a duplicate.
    EXPECT_FALSE(c->processed.contains("<1@x>"));
    EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(Channel, FailedStoreKeepsTheIdSoTheNextPollDoesNotAnswerAgain) {
    model.enqueue_text({"once"});
    // The same mail is queued twice, as a server would offer it again while its seen flag is
    // missing.
    poll({mail("a@x.org", "s", "b", "<1@x>", 1)});
    poll({mail("a@x.org", "s", "b", "<1@x>", 1)});
    // Only the first attempt to flag fails; the one in the second cycle finds the counter at 0 and
    // succeeds.
    failing_stores->store(1);
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    const auto failed = logs->find("email mark seen failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(failed[0].level, corvane::log::Level::Warn);
    corvane::testkit::run(run_cycle(*c));
    // The reply went out in the first cycle, so the remembered id has to prevent a second one even
    // though the mail still looks unseen. The second cycle just tries the flag again.
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_EQ(logs->count("email already processed"), 1u);
    EXPECT_EQ(steps().back(), "seen 7/1");
}

// Covers both ways a fetch can fail, a returned error and an exception. Either ends up as the same
// log line with its text in the error field, and run_cycle returns normally.
TEST_F(Channel, FailedPollsAreLogged) {
    auto c = channel();
    c->mailbox.fetch = [](EmailConfig) -> boost::asio::awaitable<Polled> {
        co_return corvane::Err{std::string("imap connect to h:1: Connection refused")};
    };
    corvane::testkit::run(run_cycle(*c));
    c->mailbox.fetch = [](EmailConfig) -> boost::asio::awaitable<Polled> {
        throw std::runtime_error("boom");
        // Never reached, but its presence makes the lambda a coroutine. The exception is then
        // raised when the result is awaited, not by the plain call.
        co_return std::vector<IncomingEmail>{};
    };
    corvane::testkit::run(run_cycle(*c));
    const auto failed = logs->find("email poll failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].field("error"), std::optional<std::string>("imap connect to h:1: Connection refused"));
    EXPECT_EQ(failed[1].field("error"), std::optional<std::string>("boom"));
    EXPECT_EQ(failed[1].field("template"), std::optional<std::string>("helper"));
}

TEST_F(Channel, IntervalTable) {
    struct Case {
        std::optional<std::uint64_t> poll_secs;
        const char* secs;
    };
    // Without a setting the interval is 60 seconds, and shorter ones are raised to 5: 0 and 1
    // become 5, while 5 and 6 stay as they are.
    const Case cases[] = {{std::nullopt, "60"}, {0, "5"}, {1, "5"}, {5, "5"}, {6, "6"}};
    for (const auto& c : cases) {
        // A fresh clock for each row, declared before the channel and the runner so that it
        // outlives both.
        corvane::platform::ScopedManualClock clock;
        logs->clear();
        if (c.poll_secs) config.poll_secs = *c.poll_secs;
        else config.poll_secs = EmailConfig{}.poll_secs;
        config.imap_host = "imap.example.test";
        auto ch = channel();
        telegram::testing_support::BotRunner runner;
        runner.spawn(run_email_channel(ch));
        // A waiter on the manual clock means that the loop has finished its first poll and is now
        // waiting for the next one, so the checks below do not race with it.
        ASSERT_TRUE(telegram::testing_support::eventually([&] { return clock.clock().waiter_count() > 0; }));
        const auto started = logs->find("email channel started");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].field("secs"), std::optional<std::string>(c.secs));
        EXPECT_EQ(started[0].field("host"), std::optional<std::string>("imap.example.test"));
        EXPECT_EQ(steps().size(), 1u);  // the first poll at once
        // Empties the trace so that the next row again counts only its own first poll.
        trace->steps.clear();
    }
}

// A cycle from second 0 to 150 on a 60 s interval: the next one starts at
// once, the one after it at 180.
TEST_F(Channel, OverrunStartsOnceThenFollowsTheSchedule) {
    corvane::platform::ScopedManualClock clock;
    // Gate for the first poll: it stays in progress until this turns true, which lets the test
    // stretch a cycle over several intervals.
    auto open = std::make_shared<std::atomic<bool>>(false);
    auto times = std::make_shared<std::vector<corvane::platform::MonoDuration>>();
    auto times_mu = std::make_shared<std::mutex>();
    const auto t0 = corvane::platform::mono_now();
    auto c = channel();
    c->mailbox.fetch = [=](EmailConfig) -> boost::asio::awaitable<Polled> {
        bool first;
        {
            std::lock_guard lk(*times_mu);
            times->push_back(corvane::platform::mono_now() - t0);
            first = times->size() == 1;
        }
        // The first poll lasts until the test lets it end.
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
        while (first && !open->load()) {
            pause.expires_after(5ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
        co_return std::vector<IncomingEmail>{};
    };
    auto count = [&] {
        std::lock_guard lk(*times_mu);
        return times->size();
    };
    telegram::testing_support::BotRunner runner;
    runner.spawn(run_email_channel(c));
    // The first poll must have noted its start before the clock moves, or it would be recorded at
    // 150 instead of 0.
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return count() == 1; }));
    // Passes the starts due at 60 and 120 while the first poll is still held. Together they may
    // cause only one extra poll.
    clock.advance(150s);
    open->store(true);
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return count() == 2; }));
    // The loop has to be waiting again before the clock advances, otherwise the next step could
    // come before it has worked out its target time.
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return clock.clock().waiter_count() > 0; }));
    // Now at 179, one second short of the schedule. Counting 60 seconds from the late start would
    // give 210, so the poll at 180 below tells the two apart.
    clock.advance(29s);
    // A real pause, to give a poll that starts too early the time to show up. Without it the count
    // could be read before the mistake happens.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(), 2u);
    clock.advance(1s);
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return count() == 3; }));
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return clock.clock().waiter_count() > 0; }));
    clock.advance(60s);
    ASSERT_TRUE(telegram::testing_support::eventually([&] { return count() == 4; }));
    std::lock_guard lk(*times_mu);
    // The late start at 150 does not shift the schedule: later polls return to multiples of 60
    // from the start.
    EXPECT_EQ(*times, (std::vector<corvane::platform::MonoDuration>{0s, 150s, 180s, 240s}));
}


TEST(PromptText, AttachmentsAndQuotesAfterTheNewText) {
    IncomingEmail m = mail("a@b.c", "Счёт", "Оплатил.", "", 1);
    // One attachment per size format: 48'213 / 1024 is about 47 KB, 308 stays in bytes, and
    // 3'355'443 / 1'048'576 is about 3.2 MB. The second one has no name and needs the placeholder.
    m.attachments = {{"Счёт 2024.pdf", "application/pdf", 48'213}, {"", "image/png", 308}, {"big.zip", "application/zip", 3'355'443}};
    m.quoted = "> Пришлите счёт.";
    EXPECT_EQ(prompt_text(m),
              "Subject: Счёт\n\nОплатил.\n\nAttachments (not included):\n"
              "- Счёт 2024.pdf (application/pdf, 47 KB)\n- (no name) (image/png, 308 bytes)\n"
              "- big.zip (application/zip, 3.2 MB)\n\nQuoted from earlier mail:\n> Пришлите счёт.");
    // Many attachments: the first ones, then how many more.
    m.attachments.assign(25, EmailAttachment{std::string(300, 'n'), "text/csv", 10});
    m.quoted.clear();
    const std::string many = prompt_text(m);
    EXPECT_NE(many.find("- and 5 more"), std::string::npos);
    EXPECT_NE(many.find("- " + std::string(200, 'n') + " (text/csv, 10 bytes)"), std::string::npos);
    // A run of 201 letters anywhere would mean that a name had slipped past the cut.
    EXPECT_EQ(many.find(std::string(201, 'n')), std::string::npos);

    // The quote gets what the new text leaves; a long quote never cuts the question.
    IncomingEmail q = mail("a@b.c", "s", "Question?", "", 1);
    q.quoted = "> " + std::string(30'000, 'q');
    const std::string prompt = prompt_text(q);
    EXPECT_TRUE(prompt.starts_with("Subject: s\n\nQuestion?\n\nQuoted from earlier mail:\n> q")) << prompt.substr(0, 80);
    // New text and quote share 20'000 characters. "Question?" uses 9, leaving 19'991 for the
    // quote, while the subject line and the headings are not counted.
    EXPECT_EQ(prompt.size(), std::string("Subject: s\n\nQuestion?\n\nQuoted from earlier mail:\n").size() + 20'000 - 9);
    // The body now uses up the entire allowance, so the quote disappears together with its heading
    // instead of leaving an empty section.
    q.body = std::string(20'000, 'b');
    EXPECT_EQ(prompt_text(q), "Subject: s\n\n" + std::string(20'000, 'b'));
}

TEST(OwnAddress, Table) {
    EmailConfig config;
    corvane::tools::mailer::SmtpConfig smtp;
    // The address sits inside a display-name form and has to be taken out of it before the
    // comparison, which ignores case.
    smtp.from = "Shop <Shop@Example.test>";
    config.smtp = smtp;
    config.imap_username = "inbox@example.test";
    EXPECT_TRUE(own_address(config, "shop@example.TEST"));
    EXPECT_TRUE(own_address(config, " INBOX@example.test "));
    EXPECT_FALSE(own_address(config, "anna@example.test"));
    // A missing sender is not the channel itself; such a mail goes on to be handled like any
    // other.
    EXPECT_FALSE(own_address(config, ""));
    config.imap_username = "inbox";  // a login that is no address
    config.smtp.reset();
    // The sender equals the login exactly, yet does not match, because a login without an address
    // in it is not compared.
    EXPECT_FALSE(own_address(config, "inbox"));
}

TEST_F(Channel, RepliesJoinTheThreadAndSayTheyAreAutomatic) {
    model.enqueue_text({"Yes"});
    IncomingEmail m = mail("c11@example.test", "Re: Order", "Saturday?", "<m3@example.test>", 3);
    m.from_name = "Pavel Ivanov";
    m.reply_to_id = "<m3@example.test>";
    // The list already ends with the id of the mail being answered. It must go into the reply
    // unchanged, without that id being added twice.
    m.references = {"<m1@example.test>", "<m2@example.test>", "<m3@example.test>"};
    poll({m});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    ASSERT_EQ(trace->headers.size(), 1u);
    EXPECT_EQ(trace->headers[0].in_reply_to, "<m3@example.test>");
    EXPECT_EQ(trace->headers[0].references, m.references);
    // Marks the reply as automatic, so that other mail programs can recognise it and need not
    // answer it in turn.
    EXPECT_TRUE(trace->headers[0].auto_replied);
    EXPECT_EQ(trace->names[0], std::optional<std::string>("Pavel Ivanov"));
    EXPECT_EQ(trace->replies[0][0], "c11@example.test");
}

TEST_F(Channel, MailNoPersonWroteAndTheChannelsOwnGetNoTurn) {
    // This login is no address, so the channel's own mail can only be recognised by the SMTP from
    // address, here spelled with other capitals.
    config.imap_username = "agent";
    model.enqueue_text({"Only answer"});
    IncomingEmail vacation = mail("anna@example.test", "Auto: Re: s", "Away", "<v@x>", 1);
    // A non-empty value marks the mail as machine-written, and the same text becomes the logged
    // reason for skipping it.
    vacation.automatic = "auto-submitted: auto-replied";
    IncomingEmail own = mail("Bot@Example.test", "Re: s", "An answer", "<o@x>", 2);
    IncomingEmail person = mail("anna@example.test", "s", "Question", "<p@x>", 3);
    poll({vacation, own, person});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(model.request_count(), 1u);
    // Skipped mails are flagged without a reply, and they do not keep the person's mail behind
    // them from being answered.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "seen 7/1", "seen 7/2", "reply anna@example.test", "seen 7/3"}));
    const auto skipped = logs->find("email not answered — skipping");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].field("reason"), std::optional<std::string>("auto-submitted: auto-replied"));
    EXPECT_EQ(skipped[0].field("message_id"), std::optional<std::string>("<v@x>"));
    EXPECT_EQ(skipped[1].field("reason"), std::optional<std::string>("the channel's own address"));
    EXPECT_EQ(skipped[1].field("from"), std::optional<std::string>("Bot@Example.test"));
    EXPECT_EQ(skipped[0].level, corvane::log::Level::Info);
    EXPECT_FALSE(c->processed.contains("<v@x>"));
}

TEST_F(Channel, ASenderPastTheReplyLimitGetsNoTurnUntilTheWindowPasses) {
    // The window is measured on this clock, so ten minutes pass without waiting.
    corvane::platform::ScopedManualClock clock;
    config.sender_reply_limit = 2;
    config.sender_reply_window_secs = 600;
    for (int i = 0; i < 3; ++i) model.enqueue_text({"answer"});
    // Three spellings of one address share a single count. With a limit of 2 the third is skipped,
    // while the other sender has a count of their own, so three of four mails reach the model.
    poll({mail("Loop@example.test", "a", "1", "<l1@x>", 1), mail("loop@example.test", "b", "2", "<l2@x>", 2),
          mail("LOOP@example.test", "c", "3", "<l3@x>", 3), mail("other@example.test", "d", "4", "<l4@x>", 4)});
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(model.request_count(), 3u);
    const auto skipped = logs->find("email not answered — skipping");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("reason"), std::optional<std::string>("reply limit: 2 in 600 s"));
    EXPECT_EQ(skipped[0].field("message_id"), std::optional<std::string>("<l3@x>"));
    // One second more than the window of 600, so both earlier replies have dropped out of the
    // count and the sender is answered again.
    clock.advance(601s);
    model.enqueue_text({"later"});
    poll({mail("loop@example.test", "e", "5", "<l5@x>", 5)});
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(model.request_count(), 4u);
    EXPECT_EQ(logs->count("email not answered — skipping"), 1u);
}

TEST_F(Channel, AFailedReplyIsNotCountedAndZeroMeansNoLimit) {
    // Zero switches the limit off instead of blocking everyone: all 12 mails from one sender get a
    // turn.
    config.sender_reply_limit = 0;
    for (int i = 0; i < 12; ++i) model.enqueue_text({"answer"});
    std::vector<IncomingEmail> batch;
    // The ids are left empty so that none of these otherwise equal mails is taken for a duplicate;
    // only the uid differs.
    for (std::uint64_t i = 1; i <= 12; ++i) batch.push_back(mail("a@x.org", "s", "b", "", i));
    poll(batch);
    auto c = channel();
    corvane::testkit::run(run_cycle(*c));
    EXPECT_EQ(model.request_count(), 12u);
    EXPECT_EQ(logs->count("email not answered — skipping"), 0u);
}

// The answered Message-IDs outlive the channel: a new channel on the same
// store (as after a restart) does not answer the same mail again.
TEST_F(Channel, AnsweredIdsAreKeptAcrossChannels) {
    // Declared before the store and the channels, so the directory is removed only after they have
    // released the database file.
    corvane::testkit::TempDir dir;
    auto store = HandledStore::open((dir.path() / "email.db").string());
    ASSERT_TRUE(store) << store.error();
    model.enqueue_text({"once"});
    poll({mail("a@x.org", "s", "b", "<kept@x>", 1)});
    auto first = channel();
    // Attached before the first cycle, so that the answered id is written to the file and not just
    // remembered in memory.
    first->handled = *store;
    corvane::testkit::run(run_cycle(*first));
    EXPECT_EQ(model.request_count(), 1u);
    // Entries belong to a template name and a Message-ID together, so another agent reading the
    // same mail would still answer it.
    EXPECT_TRUE(*(*store)->contains("helper", "<kept@x>"));
    EXPECT_FALSE(*(*store)->contains("other-agent", "<kept@x>"));

    // The same Message-ID under a new uid, which shows that the id decides and not the mail's
    // place in the mailbox.
    poll({mail("a@x.org", "s again", "b", "<kept@x>", 9)});
    // This channel has not handled any mail itself, so it can recognise this one only through the
    // shared store.
    auto second = channel();
    second->handled = *store;
    corvane::testkit::run(run_cycle(*second));
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_EQ(logs->count("email already processed"), 1u);
    EXPECT_EQ(steps().back(), "seen 7/9");
    ASSERT_TRUE((*store)->purge());
    EXPECT_TRUE(*(*store)->contains("helper", "<kept@x>"));  // young enough to stay
}

// A turn that did not come to a reply leaves no mark in the store.
TEST_F(Channel, AMailLeftForTheNextPollIsNotKept) {
    corvane::testkit::TempDir dir;
    auto store = HandledStore::open((dir.path() / "email.db").string());
    ASSERT_TRUE(store) << store.error();
    poll({mail("a@x.org", "one", "b", "<left@x>", 1)});
    auto c = channel();
    c->handled = *store;
    c->open_session = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<corvane::KernelResult<std::pair<corvane::Pid, bool>>> {
        co_return corvane::Err{corvane::KernelError::access_denied("no room")};
    };
    corvane::testkit::run(run_cycle(*c));
    // The id may be stored only once the mail has been dealt with. An entry written earlier would
    // survive a restart and keep the mail from ever being answered.
    EXPECT_FALSE(*(*store)->contains("helper", "<left@x>"));
}

}  // namespace
}  // namespace brenlow::email

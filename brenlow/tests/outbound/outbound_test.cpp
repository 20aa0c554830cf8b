// Delivery of run reports to each sink kind, against real receivers on
// 127.0.0.1 (a scripted HTTP site, the mail server) and in-process doubles.
#include <gtest/gtest.h>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/workflow/workflow_sink.hpp"
#include "brenlow/outbound/kernel_reach.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "brenlow/outbound/reach.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "brenlow/telegram/settings.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane/log/line_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "brenlow/cron/schedule.hpp"
#include "mailer/mail_server.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::outbound {
namespace {

using corvane::Json;
using corvane::config::CronSink;
using corvane::testkit::FixtureSite;
using corvane::testkit::SiteReply;

// The values here reappear in the expected texts below: producer and source form session ids and
// store scopes, and 0.0125 is a binary fraction that prints exactly. Changing one means changing
// those expectations.
RunReport report(std::string answer = "the answer") {
    RunReport r;
    r.producer = "cron";
    r.source = "digest";
    r.template_ = "reporter";
    r.status = "success";
    r.answer = std::move(answer);
    r.session_id = "cron:digest:1";
    r.pid = "1a2b3c4d";
    r.cost_usd = 0.0125;
    return r;
}

corvane::platform::UtcTime at(const char* text) { return cron::parse_rfc3339_instant(text).value(); }

// The address rules with `hosts` admitted (the tests' receivers are on
// 127.0.0.1) and, when given, names answered from a table.
corvane::ToolReach admitting(std::vector<std::string> hosts,
                             std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> names = {}) {
    // With no names given, the resolver is left as ToolReach sets it up, so real name lookup
    // applies. With a table, tests can give a made-up name any address they need.
    corvane::ToolReach reach;
    reach.addresses.admit_hosts = std::move(hosts);
    reach.addresses.admit_setting = "tools.allow_hosts";
    if (!names.empty()) {
        auto table = std::make_shared<corvane::http::ResolverTable>();
        table->names = std::move(names);
        reach.addresses.resolver = std::move(table);
    }
    return reach;
}

// The members are built in order and destroyed in reverse, so the loopback rules are in force
// before the kernel exists and until after it is gone. A test that needs stricter rules sets a
// further ScopedToolReach in an inner block.
struct Outbound : ::testing::Test {
    corvane::ScopedToolReach loopback{admitting({"127.0.0.1"})};
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    // Runs one delivery to its end and gives nothing back. A failing sink does not reach the
    // caller, so the tests look at the captured log and at what the receiver got. Each call also
    // makes a new SinkReach.
    void deliver_to(CronSink sink, const RunReport& r) { corvane::testkit::run(deliver(sink_reach(kernel), sink, r)); }
};

// A port on 127.0.0.1 that refuses connections.
std::string refused_url() {
    return "http://127.0.0.1:" + std::to_string(corvane::testkit::refused_port()) + "/hook";
}

TEST_F(Outbound, LogSinkWritesTheAnswerOnlyWhenItIsNotBlank) {
    corvane::log::ScopedCapture logs;
    deliver_to(CronSink{brenlow::outbound::LogSink{}}, report(" \n\t "));
    EXPECT_EQ(logs->count("run finished"), 1u);
    // One record in total: the blank answer left no "result:" record beside "run finished".
    EXPECT_EQ(logs->records().size(), 1u);
    deliver_to(CronSink{brenlow::outbound::LogSink{}}, report("  hi  "));
    // Blankness only decides whether the answer is logged; the blanks around a real answer are
    // kept.
    EXPECT_EQ(logs->count("result:\n  hi  "), 1u);
    EXPECT_EQ(logs->find("run finished")[0].field("source"), "digest");
    // The line written of it is one line, the answer's breaks escaped; a
    // long answer (a model's text) is cut at the message's cap.
    const auto shown = corvane::log::format_line(logs->find("result:\n  hi  ")[0]);
    EXPECT_TRUE(shown.ends_with(" INFO brenlow::outbound: result:\\n  hi   source=digest")) << shown;
    // 9 bytes for the first line and its break, then 900 KiB: 921609 bytes in all, enough to pass
    // the message cap.
    const std::string answer = "line one\n" + std::string(900 * 1024, 'a');
    deliver_to(CronSink{brenlow::outbound::LogSink{}}, report(answer));
    const auto line = corvane::log::format_line(logs->find("result:\n" + answer).at(0));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("result:\\nline one\\naaa"), std::string::npos) << line.substr(0, 100);
    // The cut is counted on the escaped message. 8 is the length of "result:" with its break, and
    // 2 comes from the two breaks, each of which grows from one byte to two. So the number is
    // 921609 + 8 + 2 less the cap.
    EXPECT_NE(line.find("...[" + std::to_string(answer.size() + 8 - corvane::log::kMaxLogMessageBytes + 2) +
                        " bytes cut] source=digest"),
              std::string::npos)
        << line.substr(line.size() - 100);
}

TEST(OutboundTexts, BodiesAndPlaceholders) {
    auto r = report("done");
    // JSON has no infinity, so the cost must come out as null. The two ids reset below do the
    // same: their keys stay in the body with null, and a receiver finds the same set of fields
    // each time.
    r.cost_usd = std::numeric_limits<double>::infinity();
    r.session_id.reset();
    r.pid.reset();
    // The keys stand in alphabetical order, and a quarter of a second is written with three digits
    // as .250. The offset is spelled +00:00 rather than Z.
    EXPECT_EQ(webhook_body(r, at("2026-03-01T07:00:05.25Z")),
              R"({"answer":"done","cost_usd":null,"pid":null,"session_id":null,"source":"digest",)"
              R"("status":"success","template":"reporter","timestamp":"2026-03-01T07:00:05.250+00:00"})");
    EXPECT_EQ(messages_db_meta(r), R"({"cost_usd":null,"source":"digest","status":"success"})");
    EXPECT_EQ(messages_db_meta(report()), R"({"cost_usd":0.0125,"source":"digest","status":"success"})");
    // Telegram HTML: the source in bold, the answer's Markdown rendered, what could be markup escaped.
    EXPECT_EQ(telegram_messages(report("**bold** _x_ 1 < 2 & 3")),
              std::vector<std::string>{"\xF0\x9F\xA4\x96 <b>digest</b>: success\n\n<b>bold</b> <i>x</i> 1 &lt; 2 &amp; 3"});
    // An empty answer leaves just the header, without the blank line that would otherwise follow
    // it. The source is escaped as well, since a bare angle bracket in it would be read as markup.
    auto odd = report("");
    odd.source = "a<b>";
    EXPECT_EQ(telegram_messages(odd), std::vector<std::string>{"\xF0\x9F\xA4\x96 <b>a&lt;b&gt;</b>: success"});
    // A long answer goes out in several messages, the header with the first.
    auto messages = telegram_messages(report(std::string(3000, 'a') + "\n\n" + std::string(3000, 'b')));
    // The two halves together pass Telegram's limit of 4096 characters for a message. The text is
    // divided at the paragraph break, and the break itself is dropped, so the second message holds
    // nothing but the b's.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("\xF0\x9F\xA4\x96 <b>digest</b>: success\n\naaa")) << messages[0].substr(0, 40);
    EXPECT_EQ(messages[1], std::string(3000, 'b'));

    const auto now = at("2026-03-01T07:00:05Z");
    struct Row {
        std::optional<std::string> wrap;
        const char* answer;
        const char* expected;
    };
    // Without a wrap the answer goes out untouched, even where it contains {ts}. With one,
    // {result} is filled in before {ts} and {template}, so placeholders inside the answer are
    // replaced too: "said {ts}" comes out with the time. A wrap without {result} drops the answer.
    // {template} is the receiving template passed as an argument, not the report's own "reporter".
    const Row rows[] = {
        {std::nullopt, "plain {ts}", "plain {ts}"},
        {"Job {job} at {ts}: {result}", "42", "Job digest at 2026-03-01T07:00:05+00:00: 42"},
        {"no placeholders", "dropped", "no placeholders"},
        {"{result}", "said {ts} and {template}", "said 2026-03-01T07:00:05+00:00 and analyst"},
        {"{template}/{template}", "", "analyst/analyst"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(agent_text(row.wrap, report(row.answer), "analyst", now), row.expected) << row.expected;
}

TEST_F(Outbound, WebhookPostsTheBodyWithAuthorizationOnlyFromAUsableVariable) {
    FixtureSite site;
    site.set("/hook", SiteReply{200, {}, "ok"});
    site.set("/fails", SiteReply{500, {}, "no"});
    corvane::platform::ScopedEnv env;
    // Three states of a token variable: filled, set but empty, and unset. ScopedEnv limits the
    // changes to this test.
    env.set("HOOK_TOKEN", "t0k").set("EMPTY_TOKEN", "").unset("MISSING_TOKEN");
    corvane::log::ScopedCapture logs;
    deliver_to(CronSink{brenlow::outbound::WebhookSink{site.url("/hook"), "HOOK_TOKEN"}}, report());
    deliver_to(CronSink{brenlow::outbound::WebhookSink{site.url("/hook"), "EMPTY_TOKEN"}}, report());
    deliver_to(CronSink{brenlow::outbound::WebhookSink{site.url("/hook"), "MISSING_TOKEN"}}, report());
    deliver_to(CronSink{brenlow::outbound::WebhookSink{site.url("/fails"), std::nullopt}}, report());
    auto requests = site.requests();
    // All four posts arrive. A variable that is empty or unset costs the post its authorization
    // header, not its delivery.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].header("authorization"), "");
    EXPECT_EQ(requests[2].header("authorization"), "");
    const std::string body = requests[0].body;
    // The time of sending cannot be known beforehand. As timestamp is the last key, everything in
    // front of it can be compared exactly, and the time is only checked to be readable.
    const auto stamp = body.find(R"(,"timestamp":")");
    ASSERT_NE(stamp, std::string::npos);
    EXPECT_EQ(body.substr(0, stamp),
              R"({"answer":"the answer","cost_usd":0.0125,"pid":"1a2b3c4d","session_id":"cron:digest:1",)"
              R"("source":"digest","status":"success","template":"reporter")");
    EXPECT_TRUE(cron::parse_rfc3339_instant(Json::parse(body)["timestamp"].get<std::string>()));
    // Looks for a Z just before a closing quote, which is how a timestamp in the short UTC form
    // would end.
    EXPECT_EQ(body.find("Z\""), std::string::npos);
    EXPECT_TRUE(logs->records().empty());  // a 500 is delivered too

    // Unlike the 500 above, a refused connection yields no answer at all, and that is what counts
    // as a failure.
    const std::string url = refused_url();
    deliver_to(CronSink{brenlow::outbound::WebhookSink{url, std::nullopt}}, report());
    auto failed = logs->find("webhook failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("url"), url);
    EXPECT_EQ(failed[0].field("source"), "digest");
}

// Whoever made the job, a webhook reaches loopback, private and the other
// special ranges only through an admitted host: an address written so, a
// name whose answer is one (the final dot of localhost. included), the
// server's own listener. What the gate refuses is never sent.
TEST_F(Outbound, WebhookAddressesPassTheAddressGate) {
    FixtureSite site;
    site.set("/hook", SiteReply{200, {}, "ok"});
    const std::string port = std::to_string(site.port());
    // hooks.example answers with the fixture's own endpoint, so a post that slipped through the
    // gate would arrive there and show up in its requests.
    const std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> names = {
        {"hooks.example", {site.endpoint()}},
        {"office.example", {{boost::asio::ip::make_address("10.1.2.3"), site.port()}}},
    };
    struct Case {
        std::string url;
        std::string error;
    };
    // The two wordings tell which check refused. A literal address is named directly as "ip ... is
    // not allowed"; a host name is judged by what it resolves to, and the text gives both the name
    // and the address.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/hook", "ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)"},
        {"http://localhost.:" + port + "/hook",
         "localhost. resolves to a blocked address 127.0.0.1 (loopback address; admit it with tools.allow_hosts)"},
        {"http://hooks.example:" + port + "/hook",
         "hooks.example resolves to a blocked address 127.0.0.1 (loopback address; admit it with tools.allow_hosts)"},
        {"http://office.example:" + port + "/hook",
         "office.example resolves to a blocked address 10.1.2.3 (private address; admit it with tools.allow_hosts)"},
        {"http://[::1]:" + port + "/hook", "ip ::1 is not allowed (loopback address; admit it with tools.allow_hosts)"},
        {"http://192.168.0.9/hook", "ip 192.168.0.9 is not allowed (private address; admit it with tools.allow_hosts)"},
    };
    {
        // Replaces the fixture's rules for this block: no host is admitted, and the name table
        // stays in place, so a refusal comes from the address and not from a failed lookup.
        corvane::ScopedToolReach none(admitting({}, names));
        corvane::log::ScopedCapture logs;
        for (const auto& c : cases) {
            deliver_to(CronSink{brenlow::outbound::WebhookSink{c.url, std::nullopt}}, report());
            // What the job's registration is told, from the same gate.
            EXPECT_EQ(corvane::testkit::run(refused_address(CronSink{brenlow::outbound::WebhookSink{c.url, std::nullopt}}, false)),
                      "webhook sink: " + c.error);
        }
        const auto failed = logs->find("webhook failed");
        // The sizes must agree before the loop below, which pairs each log record with the case at
        // the same index. Deliveries run one after another, so the records follow the order of the
        // cases.
        ASSERT_EQ(failed.size(), std::size(cases));
        for (std::size_t i = 0; i < failed.size(); ++i) EXPECT_EQ(failed[i].field("error"), cases[i].error);
        EXPECT_TRUE(site.requests().empty());
        // A name that does not resolve now passes the registration; its post fails.
        EXPECT_EQ(corvane::testkit::run(refused_address(CronSink{brenlow::outbound::WebhookSink{"http://gone.example/x", std::nullopt}}, false)),
                  std::nullopt);
    }
    // Admitted hosts are reached, by their names' answers too.
    corvane::ScopedToolReach admitted(admitting({"hooks.example", "127.0.0.1:" + port}, names));
    // The rules now in force hold both forms of entry, a bare host name and an address with its
    // port. The very posts that were refused in the block above go through, which leaves the
    // admission as the only difference.
    deliver_to(CronSink{brenlow::outbound::WebhookSink{"http://hooks.example:" + port + "/hook", std::nullopt}}, report());
    deliver_to(CronSink{brenlow::outbound::WebhookSink{"http://127.0.0.1:" + port + "/hook", std::nullopt}}, report());
    EXPECT_EQ(site.requests().size(), 2u);
}

// A receiver that reads the request and closes without answering.
TEST_F(Outbound, WebhookPeerClosingTheConnectionIsAFailure) {
    FixtureSite site;
    SiteReply hang_up;
    hang_up.drop = true;
    site.set("/hook", hang_up);
    corvane::log::ScopedCapture logs;
    const std::string url = site.url("/hook");
    deliver_to(CronSink{brenlow::outbound::WebhookSink{url, std::nullopt}}, report());
    auto requests = site.requests();
    // The number of requests is left open here; the point is that the post was read and still
    // ended in a failure. The test below counts the sendings.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    auto failed = logs->find("webhook failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("url"), url);
    EXPECT_EQ(failed[0].field("source"), "digest");
    // The text comes from the network layer and may differ between systems, so it only has to be
    // there.
    EXPECT_NE(failed[0].field("error"), "");
}

// The receiver keeps the connection of one delivery, then reads the next
// report and closes without answering: that report went out once.
TEST_F(Outbound, AWebhookReportWhoseKeptConnectionClosesGoesOutOnce) {
    // The replies are handed out in the order they are queued: an ordinary answer, then the
    // hang-up, then a spare that should remain unused.
    corvane::testkit::FakeChatServer receiver;
    corvane::testkit::ScriptedResponse ok;
    ok.content_type = "text/plain";
    ok.chunks = {"ok"};
    receiver.enqueue(ok);
    corvane::testkit::ScriptedResponse hang_up;
    hang_up.hang_up = true;
    receiver.enqueue(hang_up);
    receiver.enqueue(ok);  // what a second sending would get
    corvane::log::ScopedCapture logs;
    const std::string url = "http://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
    const CronSink sink{brenlow::outbound::WebhookSink{url, std::nullopt}};
    // Both reports go out in one coroutine with one SinkReach, so that the second can use the
    // connection kept from the first; deliver_to would start anew for each. The kernel and the
    // sink are passed as parameters and not captured, which puts them in the coroutine's own
    // frame, where they last across each co_await.
    corvane::testkit::run([](std::shared_ptr<corvane::Kernel> kernel, CronSink sink) -> boost::asio::awaitable<void> {
        const SinkReach reach = sink_reach(kernel);
        co_await deliver(reach, sink, report("one"));
        co_await deliver(reach, sink, report("two"));
    }(kernel, sink));
    const auto requests = receiver.requests();
    // One request for each report. A client that repeats a post after the connection closes would
    // make three and use up the spare answer, and the receiver would have seen "two" twice.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find(R"("answer":"two")"), std::string::npos) << requests[1].body;
    auto failed = logs->find("webhook failed");
    // The lost connection is logged as a failure even though the receiver read the report: without
    // an answer the sender cannot tell, and it prefers one possible loss to a duplicate.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("url"), url);
}

TEST_F(Outbound, TelegramTokenRulesAndText) {
    FixtureSite api;
    api.set("/botGOOD/sendMessage", SiteReply{200, {}, R"({"ok":true})"});
    api.set("/botFROMAGENT/sendMessage", SiteReply{400, {}, R"({"ok":false})"});
    corvane::platform::ScopedEnv env;
    // The base address ends in a slash, yet the paths expected below have a single one, so the two
    // are joined without doubling it.
    env.set("CORVANE_TELEGRAM_API_URL", api.url("/"))
        .set("SINK_BOT", "GOOD")
        .set("AGENT_BOT", "FROMAGENT")
        .set("EMPTY_BOT", "")
        .unset("NO_BOT");
    corvane::AgentConfig with_bot;
    with_bot.name = "reporter";
    // The bot section is optional in a template. emplace() creates it here, and the template
    // "plain" is left without one.
    brenlow::telegram::kAgentTelegram.in(with_bot).emplace().token_env = "AGENT_BOT";
    corvane::AgentConfig without_bot;
    without_bot.name = "plain";
    corvane::testkit::run(kernel->templates().replace({with_bot, without_bot}));

    struct Row {
        const char* name;
        std::optional<std::string> token_env;
        const char* template_name;
        const char* path;  // nullptr: nothing sent, "no bot token" logged
    };
    // A variable named by the sink is final: if it is empty or unset, nothing is sent, although
    // the template "reporter" has a working bot. The template's own variable is used only when the
    // sink names none, and a template without the section, or an unknown one, then leaves no
    // token.
    const Row rows[] = {
        {"sink_variable", "SINK_BOT", "reporter", "/botGOOD/sendMessage"},
        {"agent_fallback", std::nullopt, "reporter", "/botFROMAGENT/sendMessage"},
        {"empty_sink_variable_wins", "EMPTY_BOT", "reporter", nullptr},
        {"missing_sink_variable", "NO_BOT", "reporter", nullptr},
        {"template_without_section", std::nullopt, "plain", nullptr},
        {"unknown_template", std::nullopt, "ghost", nullptr},
    };
    for (const auto& row : rows) {
        corvane::log::ScopedCapture logs;
        // The site keeps the requests of all rows, so each row is judged by how many were added
        // since this count.
        const auto before = api.requests().size();
        auto r = report("*as typed*");
        r.template_ = row.template_name;
        deliver_to(CronSink{brenlow::outbound::TelegramSink{-1001234, row.token_env}}, r);
        auto requests = api.requests();
        if (!row.path) {
            EXPECT_EQ(requests.size(), before) << row.name;
            EXPECT_EQ(logs->count("telegram sink has no bot token"), 1u) << row.name;
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1) << row.name;
        EXPECT_EQ(requests.back().target, row.path) << row.name;
        // Both sides are parsed, so key order and escaping make no difference. The surrogate pair
        // in the expected text is the same character as the four UTF-8 bytes at the head of the
        // messages in the tests above.
        EXPECT_EQ(Json::parse(requests.back().body),
                  Json::parse(R"({"chat_id":-1001234,"text":"\ud83e\udd16 <b>digest</b>: success\n\n<i>as typed</i>",)"
                              R"("parse_mode":"HTML"})"))
            << row.name;
        EXPECT_TRUE(logs->records().empty()) << row.name;  // an error answer counts as delivered
    }

    // HTML that the Bot API cannot parse goes once more, as plain text.
    api.set("/botPICKY/sendMessage", SiteReply{400, {}, R"({"ok":false,"error_code":400,)"
                                                         R"("description":"Bad Request: can't parse entities"})"});
    // This bot answers each request with the parse error, the second one included, so an unbounded
    // retry would show in the count below.
    env.set("PICKY_BOT", "PICKY");
    {
        corvane::log::ScopedCapture logs;
        const auto before = api.requests().size();
        deliver_to(CronSink{brenlow::outbound::TelegramSink{7, "PICKY_BOT"}}, report("*as typed*"));
        auto requests = api.requests();
        // Exactly two sendings. The second has the same text, tags and all, and lacks only
        // parse_mode. The 400 in the agent_fallback row carried no such description and was not
        // followed by another sending, so it is the description that sets this off.
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(Json::parse(requests[before].body)["parse_mode"], "HTML");
        EXPECT_EQ(Json::parse(requests[before + 1].body),
                  Json::parse(R"({"chat_id":7,"text":"\ud83e\udd16 <b>digest</b>: success\n\n<i>as typed</i>"})"));
        EXPECT_TRUE(logs->records().empty());
    }

    env.set("CORVANE_TELEGRAM_API_URL", refused_url());
    corvane::log::ScopedCapture logs;
    deliver_to(CronSink{brenlow::outbound::TelegramSink{5, "SINK_BOT"}}, report());
    auto failed = logs->find("telegram send failed");
    ASSERT_EQ(failed.size(), 1u);
    // The token is part of the request path, so an error text that quotes the address would carry
    // it into the log. Every record is checked in its final written form, fields included.
    for (const auto& record : logs->records()) {
        EXPECT_EQ(corvane::log::format_line(record).find("GOOD"), std::string::npos);
    }
}

TEST_F(Outbound, MessagesDbScopesAndMeta) {
    corvane::log::ScopedCapture logs;
    // With no store set on the kernel the delivery ends in a log record, and nothing is kept to be
    // written later.
    deliver_to(CronSink{brenlow::outbound::MessagesDbSink{}}, report());
    EXPECT_EQ(logs->count("messages_db sink requested but no message store is wired"), 1u);

    auto store = std::make_shared<corvane::testkit::FakeMessageStore>();
    kernel->set_message_store(store);
    // The answer is empty on purpose: this sink still writes a row for it, unlike the log sink,
    // which leaves a blank answer out.
    auto monitor = report("");
    monitor.producer = "monitor";
    monitor.source = "feeds";
    deliver_to(CronSink{brenlow::outbound::MessagesDbSink{}}, monitor);
    deliver_to(CronSink{brenlow::outbound::MessagesDbSink{"exact:scope"}}, report());
    ASSERT_EQ(store->rows.size(), 2u);
    // Without a scope in the sink it is made from the report, as producer, "run" and source:
    // "monitor" and "feeds" give monitor:run:feeds. A scope given in the sink is used letter for
    // letter, as the second row shows.
    EXPECT_EQ(store->rows[0].scope, "monitor:run:feeds");
    EXPECT_EQ(store->rows[0].role, "assistant");
    EXPECT_EQ(store->rows[0].kind, "message");
    EXPECT_EQ(store->rows[0].content, "");
    EXPECT_EQ(store->rows[1].scope, "exact:scope");
    EXPECT_EQ(store->rows[1].meta, R"({"cost_usd":0.0125,"source":"digest","status":"success"})");

    // A store that fails is reported by its own message, different from the one for a kernel
    // without a store, and the delivery still returns normally.
    store->fail = true;
    deliver_to(CronSink{brenlow::outbound::MessagesDbSink{}}, report());
    EXPECT_EQ(logs->count("failed to write result to message store"), 1u);
}

TEST_F(Outbound, AgentSinkResumesItsSessionAndRunsOnRequest) {
    corvane::testkit::FakeChatServer model;
    kernel->with_provider(std::make_shared<corvane::OpenAiProvider>("key", model.base_url(), "model"));
    corvane::AgentConfig analyst;
    analyst.name = "analyst";
    analyst.instructions = "Analyse.";
    corvane::testkit::run(kernel->templates().replace({analyst}));

    brenlow::outbound::AgentSink sink;
    sink.template_ = "analyst";
    // Without run the wrapped report is only placed in the session, and the model is not called.
    // It waits there until a later delivery asks for a run.
    sink.run = false;
    sink.prompt_wrap = "From {job}: {result}";
    deliver_to(CronSink{sink}, report("first"));
    // The sink names no session, so the id is made of the report's producer and source, then "to"
    // and the receiving template. The same job and template therefore meet the same session at
    // each delivery.
    auto session = kernel->sessions().get("cron:digest:to:analyst");
    ASSERT_TRUE(session);
    EXPECT_EQ(model.request_count(), 0u);

    sink.run = true;
    // The model's reply has to be queued before the delivery, which calls the model as part of its
    // run.
    model.enqueue_text({"<ANSWER>\n", "noted"});
    deliver_to(CronSink{sink}, report("second"));
    // An equal pid shows that the session was taken up again and not replaced. This is why the
    // single request below carries both reports, the first having waited in the history.
    EXPECT_EQ(kernel->sessions().get("cron:digest:to:analyst")->pid, session->pid);
    ASSERT_EQ(model.request_count(), 1u);
    const std::string sent = model.requests()[0].body;
    EXPECT_NE(sent.find("From digest: first"), std::string::npos);
    EXPECT_NE(sent.find("From digest: second"), std::string::npos);

    // A session named in the sink takes the place of the derived id; it did not exist before, and
    // the delivery creates it.
    sink.session = "chosen";
    sink.run = false;
    deliver_to(CronSink{sink}, report());
    EXPECT_TRUE(kernel->sessions().get("chosen"));
}

class RecordingWorkflows : public corvane::WorkflowService {
public:
    boost::asio::awaitable<corvane::Result<std::string, std::string>> start_run(std::string name, std::string trigger,
                                                                                Json input) override {
        // The call is recorded before the name is looked at, so a start that fails appears in the
        // list too. The three parts are joined by bars, with the input as compact JSON.
        calls.push_back(name + "|" + trigger + "|" + input.dump());
        // The one name that is refused, which lets a test see how an error result from the service
        // is reported.
        if (name == "missing") co_return corvane::Err{"unknown workflow '" + name + "'"};
        co_return std::string("run-1");
    }
    std::vector<std::string> calls;
};

TEST_F(Outbound, WorkflowSinkStartsARunWithTheSinksInput) {
    corvane::log::ScopedCapture logs;
    // No workflow service is set yet, so this delivery is only logged; it does not turn up in the
    // calls checked below.
    deliver_to(CronSink{brenlow::workflow::WorkflowSink{"report", Json{{"day", 1}}}}, report());
    EXPECT_EQ(logs->count("workflow sink requested but no workflow service is wired"), 1u);

    auto workflows = std::make_shared<RecordingWorkflows>();
    kernel->set_workflow_service(workflows);
    deliver_to(CronSink{brenlow::workflow::WorkflowSink{"report", Json{{"day", 1}}}}, report());
    deliver_to(CronSink{brenlow::workflow::WorkflowSink{"missing", nullptr}}, report());
    // The workflow receives the input fixed in the sink and nothing of the report's answer. A sink
    // without input passes JSON null, and the trigger is the word "sink" in both calls.
    EXPECT_EQ(workflows->calls, (std::vector<std::string>{R"(report|sink|{"day":1})", "missing|sink|null"}));
    auto failed = logs->find("workflow sink failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "unknown workflow 'missing'");
    EXPECT_EQ(failed[0].field("workflow"), "missing");
}

TEST_F(Outbound, PluginSinkOfAnUnknownKind) {
    corvane::log::ScopedCapture logs;
    // No plugin of this kind is registered, which is found out at delivery: the sink record itself
    // can be built with any kind, and the failure goes to the log with the kind as a field.
    deliver_to(CronSink{brenlow::outbound::PluginSink{"nowhere", nullptr}}, report());
    auto failed = logs->find("plugin sink unavailable");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "unknown plugin sink kind: nowhere");
    EXPECT_EQ(failed[0].field("kind"), "nowhere");
}

// An e-mail sink to the test mail server's plain port, reached as `host`.
brenlow::outbound::EmailSink plain_mail_sink(std::string host, std::uint16_t port) {
    // Neither a password nor a subject is set here. Each test adds its own password, and without a
    // subject the mail takes the source as its subject.
    brenlow::outbound::EmailSink sink;
    sink.to = "ops@example.test";
    sink.smtp.host = std::move(host);
    sink.smtp.port = port;
    sink.smtp.tls = "none";
    sink.smtp.username = corvane::testkit::MailServer::kUser;
    sink.smtp.from = std::string("bot@") + corvane::testkit::MailServer::kDomain;
    return sink;
}

TEST_F(Outbound, EmailSinkThroughTheMailServer) {
    corvane::testkit::MailServer mail;
    CORVANE_REQUIRE_MAIL_SERVER(mail);
    brenlow::outbound::EmailSink sink = plain_mail_sink("127.0.0.1", mail.plain_port);
    // Both ways of giving a password are filled in, to show which one counts. The named variable
    // does, and when it is unset the inline password is not tried in its place: the sending fails
    // before any mail is delivered.
    sink.smtp.password = "wrong inline password";
    sink.smtp.password_env = "SINK_SMTP_PASSWORD";
    corvane::platform::ScopedEnv env;
    env.unset("SINK_SMTP_PASSWORD");
    corvane::log::ScopedCapture logs;
    deliver_to(CronSink{sink}, report());
    auto failed = logs->find("email send failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "SMTP password env var 'SINK_SMTP_PASSWORD' is not set");
    EXPECT_EQ(mail.delivered(), 0u);

    // The same sink works as soon as the variable is set, so the password is looked up at each
    // delivery and not stored when the sink is made.
    env.set("SINK_SMTP_PASSWORD", corvane::testkit::MailServer::kPassword);
    deliver_to(CronSink{sink}, report("line one"));
    sink.subject = "Nightly";
    deliver_to(CronSink{sink}, report("line two"));
    // Waits until both mails are there. They are then picked by subject, so the order in which
    // they arrive does not matter; the first has the source as its subject, the second the one set
    // in the sink.
    auto delivered = mail.wait_for_mail(2);
    ASSERT_EQ(delivered.size(), 2u);
    const auto* first = corvane::testkit::find_subject(delivered, "digest");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(corvane::testkit::same_body(first->body, "digest: success\n\nline one")) << first->body;
    const auto* second = corvane::testkit::find_subject(delivered, "Nightly");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(corvane::testkit::same_body(second->body, "digest: success\n\nline two")) << second->body;
    // Still the one failure from the unset variable: the two later deliveries logged none.
    EXPECT_EQ(logs->count("email send failed"), 1u);
}

TEST_F(Outbound, AnEmailSinkOfALimitedJobPassesTheAddressGateAsItSends) {
    corvane::testkit::MailServer mail;
    CORVANE_REQUIRE_MAIL_SERVER(mail);
    // The name exists only in the table below, so the mail can reach the server only through the
    // resolver of the address rules.
    brenlow::outbound::EmailSink sink = plain_mail_sink("mail.example", mail.plain_port);
    sink.smtp.password = corvane::testkit::MailServer::kPassword;
    RunReport limited = report("gated");
    // The limits belong to the report and not to the sink: the same sink is used for both
    // deliveries, and the gate's answer depends on the rules in force at the time.
    limited.limits = Limits{"ops", {"reporter"}};
    const std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> names = {
        {"mail.example", {{boost::asio::ip::make_address("127.0.0.1"), mail.plain_port}}}};
    corvane::log::ScopedCapture logs;
    {
        corvane::ScopedToolReach none(admitting({}, names));
        deliver_to(CronSink{sink}, limited);
        const auto failed = logs->find("email send failed");
        ASSERT_EQ(failed.size(), 1u);
        // The gate's refusal comes back as a connection error inside the SMTP error, so the log
        // gives the whole chain, down to the setting that would admit the host.
        EXPECT_EQ(failed[0].field("error"),
                  "SMTP send failed: Connection error: mail.example resolves to a blocked address 127.0.0.1 (loopback "
                  "address; admit it with tools.allow_hosts)");
    }
    // Admitted, the name is reached at the address the gate checked (the
    // system resolver knows no such name).
    corvane::ScopedToolReach admitted(admitting({"mail.example"}, names));
    deliver_to(CronSink{sink}, limited);
    ASSERT_EQ(mail.wait_for_mail(1).size(), 1u);
    // The log has been captured since before the first delivery, so a count of one means that the
    // admitted one added no failure.
    EXPECT_EQ(logs->count("email send failed"), 1u);
}

TEST_F(Outbound, AFailingSinkDoesNotStopTheNext) {
    auto store = std::make_shared<corvane::testkit::FakeMessageStore>();
    kernel->set_message_store(store);
    corvane::log::ScopedCapture logs;
    // The order matters: the failing webhook comes first, so the store gets its row only if that
    // failure stays within its own delivery. An exception thrown by it would leave the loop below
    // before the second sink.
    const std::vector<CronSink> sinks{CronSink{brenlow::outbound::WebhookSink{refused_url(), std::nullopt}},
                                      CronSink{brenlow::outbound::MessagesDbSink{}}};
    for (const auto& sink : sinks) deliver_to(sink, report());
    EXPECT_EQ(logs->count("webhook failed"), 1u);
    EXPECT_EQ(store->rows.size(), 1u);
}

}  // namespace
}  // namespace brenlow::outbound

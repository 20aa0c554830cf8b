// One getUpdates poll: the request and what each reply leads to.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "brenlow/telegram/poll.hpp"
#include "corvane/log/log.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

namespace brenlow::telegram {
namespace {

// One reply body with the outcome it must lead to. A null logged is a check of its own: the reply
// must leave no record at all.
struct Row {
    const char* name;
    const char* body;
    PollOutcome expected;
    const char* logged;  // the record the reply leaves, or nullptr
};

// Turns an outcome into short text, so that a failed comparison prints something readable. For
// updates it gives the count alone, so their contents have to be compared separately.
std::string describe(const PollOutcome& o) {
    if (auto* u = std::get_if<PollUpdates>(&o)) return "updates " + std::to_string(u->updates.size());
    if (auto* r = std::get_if<PollRetry>(&o)) return "retry " + std::to_string(r->secs);
    return "fatal";
}

// The error code is weighed before retry_after: 401 is fatal although a wait of 3 is given, and
// 409 waits 10 s although 1 is given. Otherwise retry_after decides, with 0 raised to 1, and
// without it the wait is 2 s. One unreadable update spoils the whole reply, so in the last row
// update 1 is not delivered either.
TEST(PollClassify, WaitTable) {
    const Row rows[] = {
        {"ok_empty", R"({"ok":true,"result":[]})", PollUpdates{}, nullptr},
        {"ok_without_result", R"({"ok":true})", PollUpdates{}, nullptr},
        {"two_updates", R"({"ok":true,"result":[{"update_id":3},{"update_id":1}]})",
         PollUpdates{{Update{3, {}, {}}, Update{1, {}, {}}}}, nullptr},
        {"unauthorized_even_with_wait", R"({"ok":false,"error_code":401,"description":"Unauthorized","parameters":{"retry_after":3}})",
         PollFatal{}, "getUpdates fatal error (bad token?)"},
        {"not_found", R"({"ok":false,"error_code":404,"description":"Not Found"})", PollFatal{},
         "getUpdates fatal error (bad token?)"},
        {"conflict_even_with_wait", R"({"ok":false,"error_code":409,"parameters":{"retry_after":1}})", PollRetry{10},
         "getUpdates conflict — another poller is running"},
        {"retry_after_zero", R"({"ok":false,"error_code":429,"parameters":{"retry_after":0}})", PollRetry{1}, nullptr},
        {"retry_after_seven", R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})", PollRetry{7}, nullptr},
        {"no_parameters", R"({"ok":false,"error_code":500})", PollRetry{2}, nullptr},
        {"no_code", R"({"ok":false,"parameters":{}})", PollRetry{2}, nullptr},
        {"html_page", "<html><body>502 Bad Gateway</body></html>", PollRetry{2}, "getUpdates bad response body"},
        {"one_bad_update", R"({"ok":true,"result":[{"update_id":1},{"update_id":2,"message":{"text":"x"}}]})",
         PollRetry{2}, "getUpdates bad response body"},
    };
    for (const auto& row : rows) {
        // A new capture for each row, so that a record left by an earlier row cannot upset the
        // counts below.
        corvane::log::ScopedCapture logs;
        const PollOutcome got = classify_updates_reply(row.body);
        EXPECT_EQ(describe(got), describe(row.expected)) << row.name;
        // Both sides must hold updates before std::get is used, since it throws on another
        // alternative. A mismatch of kinds has already been reported by the comparison above.
        if (auto* u = std::get_if<PollUpdates>(&got); u && std::holds_alternative<PollUpdates>(row.expected)) {
            EXPECT_EQ(u->updates, std::get<PollUpdates>(row.expected).updates) << row.name;
        }
        if (row.logged) {
            EXPECT_EQ(logs->count(row.logged), 1u) << row.name;
        } else {
            EXPECT_TRUE(logs->records().empty()) << row.name;
        }
    }
}

TEST(PollClassify, FatalRecordCarriesCodeAndDescription) {
    corvane::log::ScopedCapture logs;
    // The outcome is dropped on purpose: the table above covers it, and here the record's level
    // and fields matter.
    classify_updates_reply(R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
    const auto records = logs->find("getUpdates fatal error (bad token?)");
    // Must stop the test on a mismatch, because the lines below index into the records.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, corvane::log::Level::Error);
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(records[0].fields[0].name, "code");
    EXPECT_EQ(records[0].fields[0].value, "401");
    EXPECT_EQ(records[0].fields[1].value, "Unauthorized");
}

// The body decides the outcome: an ok envelope sent with status 500 still yields its one update
// instead of a retry.
TEST(PollUpdates, RequestShapeAndHttpErrorStatusWithOkBody) {
    corvane::testkit::FakeChatServer api;
    corvane::testkit::ScriptedResponse reply;
    reply.status = 500;  // the status is not looked at
    reply.content_type = "application/json";
    reply.chunks = {R"({"ok":true,"result":[{"update_id":9}]})"};
    api.enqueue(reply);
    TelegramBot bot;
    bot.token = "1:tok";
    bot.settings.api_url = "http://127.0.0.1:" + std::to_string(api.port());
    const PollOutcome got = corvane::testkit::run(poll_updates(bot, 41));
    ASSERT_TRUE(std::holds_alternative<PollUpdates>(got));
    EXPECT_EQ(std::get<PollUpdates>(got).updates.size(), 1u);
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The offset goes out as given, and allowed_updates is the percent-encoded JSON array
    // ["message","callback_query"].
    EXPECT_EQ(requests[0].target,
              "/bot1:tok/getUpdates?offset=41&timeout=50&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D");
    EXPECT_TRUE(requests[0].body.empty());
}

TEST(PollUpdates, AReplyWithoutEndFailsAtTheReplyLimitAndIsTriedAgain) {
    // Updates that never end: the poll stops reading at the limit, not at
    // the call's time limit, and the reply counts as a bad one.
    corvane::log::ScopedCapture logs;
    corvane::testkit::FakeChatServer api;
    corvane::testkit::ScriptedResponse reply;
    reply.content_type = "application/json";
    // Opens the result array and never closes it, so the body is still unfinished wherever the
    // reading stops.
    reply.chunks = {R"({"ok":true,"result":[)"};
    // One update with its comma is 16 bytes, so the loop ends after 4096 copies, at exactly 65536
    // bytes. Ending on a whole element keeps the JSON well formed when the block is repeated.
    std::string updates;
    while (updates.size() < 65536) updates += R"({"update_id":1},)";
    reply.endless = updates;
    api.enqueue(reply);
    TelegramBot bot;
    bot.token = "1:tok";
    bot.settings.api_url = "http://127.0.0.1:" + std::to_string(api.port());
    // Far longer than the test may run, so that a poll that ends can have ended through the reply
    // limit and not through this time limit.
    bot.settings.get_updates_timeout = std::chrono::hours(1);
    const PollOutcome got = corvane::testkit::run(poll_updates(bot, 0));
    EXPECT_EQ(describe(got), "retry 2");
    EXPECT_EQ(logs->count("getUpdates bad response body"), 1u);
}

TEST(PollUpdates, NetworkErrorWaitsTwoSecondsAndHidesTheToken) {
    corvane::log::ScopedCapture logs;
    TelegramBot bot;
    bot.token = "777:VERY-SECRET";
    // Port 1 on the loopback address, where no server is expected, so the connection fails at
    // once.
    bot.settings.api_url = "http://127.0.0.1:1";
    const PollOutcome got = corvane::testkit::run(poll_updates(bot, 0));
    EXPECT_EQ(describe(got), "retry 2");
    ASSERT_EQ(logs->count("getUpdates network error"), 1u);
    // The request path contains the token, so an error text that quotes the URL would carry it
    // into a field. The fields of every captured record are searched, not just those of the
    // network error.
    for (const auto& record : logs->records())
        for (const auto& f : record.fields) EXPECT_EQ(f.value.find("VERY-SECRET"), std::string::npos) << f.value;
}

}  // namespace
}  // namespace brenlow::telegram

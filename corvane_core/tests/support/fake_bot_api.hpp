#pragma once
// A Telegram Bot API on 127.0.0.1 for tests, on the shared scripted site.
// Requests go to "/bot<token>/<method>" whatever the token. `getUpdates` is a
// long poll: it answers the queued updates whose id is at least the request's
// `offset`, or holds the request until such updates are pushed or its
// `timeout` (seconds) has passed. Every method answers the replies scripted
// for it first, in order (those scripted for the request's chat before the
// others), then a plain success; unscripted, sendMessage refuses what the
// real API refuses: a text that shows nothing (400 "Bad Request: message
// text is empty"), HTML it cannot parse (400 "Bad Request: can't parse
// entities: ...") and a text longer than 4096 UTF-16 code units once its
// entities are parsed (400 "Bad Request: message is too long"). Every
// request is kept byte for byte, with its token, query and body.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/json.hpp"
#include "support/fixture_site.hpp"

namespace corvane::testkit {

// One part of a multipart/form-data body as it arrived.
struct BotApiPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

struct BotApiCall {
    SiteRequest request;
    std::string token;   // the path's text between "/bot" and the next "/"
    std::string method;  // "sendMessage", "getUpdates", ...

    // The query's parameters in the order sent, percent-decoded.
    std::vector<std::pair<std::string, std::string>> query() const;
    // The value of a query parameter, or "".
    std::string query_value(std::string_view name) const;
    // The body read as JSON (discarded: null).
    Json json() const;
    // The chat a sending call is for: the JSON body's or the form's `chat_id`.
    std::optional<std::int64_t> chat() const;
    // The parts of a multipart/form-data body, in order (none for another body).
    std::vector<BotApiPart> parts() const;
};

class FakeBotApi {
public:
    FakeBotApi();
    ~FakeBotApi();
    FakeBotApi(const FakeBotApi&) = delete;
    FakeBotApi& operator=(const FakeBotApi&) = delete;

    // The API's base address ("http://127.0.0.1:<port>"), for CORVANE_TELEGRAM_API_URL.
    std::string base_url() const { return site_.url(""); }
    std::uint16_t port() const { return site_.port(); }

    // Queues updates (JSON objects, each with its "update_id") for getUpdates,
    // all at once, so that one poll can take them together: for the bot of
    // `token`, or with no token for whichever bot polls.
    void push_updates(const std::vector<Json>& updates, const std::string& token = {});
    void push_update(const Json& update, const std::string& token = {}) { push_updates({update}, token); }
    // The replies of the next calls of `method`, used in turn before the
    // default answer (for getUpdates: before the update queue); with a chat,
    // only for the calls to that chat (their `chat_id`).
    void script(const std::string& method, std::vector<SiteReply> replies, std::optional<std::int64_t> chat = {});

    // Bodies of scripted replies.
    static SiteReply ok(std::string result_json = "true", int status = 200);
    static SiteReply refusal(int code, std::string description, std::optional<std::int64_t> retry_after = {},
                             int status = 0 /* the code's own */);
    static SiteReply html_page(int status = 502);
    static SiteReply not_json();
    static SiteReply dropped();
    static SiteReply silent();
    // 429 "Too Many Requests: retry after <secs>" with parameters.retry_after, as the API answers a flood.
    static SiteReply too_many_requests(std::int64_t retry_after);

    std::vector<BotApiCall> calls() const;
    std::vector<BotApiCall> calls(std::string_view method) const;
    std::size_t count(std::string_view method) const;
    // Whether `count` calls of `method` have arrived within `timeout`.
    bool wait_for(std::string_view method, std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Makes every held getUpdates answer now (empty) and later ones answer at once.
    void stop_holding();

private:
    SiteReply answer(const SiteRequest& request);
    SiteReply answer_updates(const BotApiCall& call, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::deque<Json>, std::less<>> updates_;  // by token; "" for any bot
    std::map<std::string, std::deque<SiteReply>, std::less<>> scripts_;
    std::vector<BotApiCall> calls_;
    FixtureSite site_;  // last: stopped first, while the state above still exists
};

// What the Bot API makes of a sendMessage body's text: its refusal text
// ("Bad Request: ..."), or nothing when it takes it.
std::optional<std::string> send_message_refusal(const Json& body);
// A text's length as Telegram counts it: UTF-16 code units of the text
// shown, after the HTML mode's tags and entities are parsed (`html`).
std::size_t telegram_text_length(std::string_view text, bool html);

// A Telegram private-chat message update.
Json tg_text_update(std::int64_t update_id, std::int64_t chat, std::optional<std::int64_t> from, std::string text);
// A button press update with the message's chat and the data.
Json tg_callback_update(std::int64_t update_id, std::int64_t chat, std::optional<std::string> data);

}  // namespace corvane::testkit

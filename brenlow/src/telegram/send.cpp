// Bot API sending calls: text messages, the load-more keyboard, button acknowledgements.
#include "brenlow/telegram/send.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "brenlow/channels/cut_text.hpp"
#include "brenlow/telegram/markdown.hpp"
#include "brenlow/telegram/mime.hpp"
#include "brenlow/telegram/records.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/json.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

corvane::Json message_body(std::int64_t chat, const std::string& text, const std::optional<std::string>& parse_mode) {
    corvane::Json body = corvane::Json::object();
    body["chat_id"] = chat;
    body["text"] = text;
    // The key is left out when no mode is given, and Telegram then shows the text as it stands,
    // tags included.
    if (parse_mode) body["parse_mode"] = *parse_mode;
    return body;
}

corvane::Json load_more_keyboard(const std::string& token) {
    corvane::Json button = corvane::Json::object();
    button["text"] = "📄 Load more";
    // Telegram sends this string back when the button is pressed. It accepts at most 64 bytes
    // here, and the prefix takes 9, which leaves 55 for the token.
    button["callback_data"] = "loadmore:" + token;
    corvane::Json markup = corvane::Json::object();
    // The API expects a list of rows, each a list of buttons; this is one row with one button.
    markup["inline_keyboard"] = corvane::Json::array({corvane::Json::array({std::move(button)})});
    return markup;
}

// What a send came to: the last reply's body and how many times it was sent.
struct Posted {
    std::string body;
    // Counts the first send too, so 1 means that nothing was repeated.
    int tries = 1;
};

// The wait a reply asks for when the Bot API refused the send for the rate
// (429): its `retry_after`, at least 1 second.
std::optional<std::chrono::seconds> rate_limit_wait(std::string_view body) {
    auto reply = read_send_message_reply(body);
    // An unreadable body, a success or another error code gives no wait, and post_paced then
    // returns the reply as it is.
    if (!reply || reply->ok || reply->error_code != 429) return std::nullopt;
    std::uint64_t secs = 1;
    if (reply->parameters && reply->parameters->retry_after) secs = std::max<std::uint64_t>(*reply->parameters->retry_after, 1);
    // The cap of 2^30 seconds keeps the cast and the later sum with the time already waited far
    // from overflow.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(secs, 1u << 30)));
}

// POSTs a request and reads the whole reply; a refusal for the rate is
// waited out and the request sent again, within the bot's bounds (the
// caller's task waits; other chats go on). The error is a transport failure
// (no HTTP reply), with the token kept out of its text.
boost::asio::awaitable<corvane::Result<Posted, std::string>> post_paced(const TelegramBot& bot, std::int64_t chat,
                                                                        std::string_view method,
                                                                        const corvane::http::Request& request) {
    // Time already spent waiting, summed over the repeats of this one call.
    std::chrono::seconds waited{0};
    for (int tries = 1;; ++tries) {
        // The request is not moved from, because a later round may send it again.
        auto response = co_await bot.client.send(request);
        if (!response) co_return corvane::Err{bot.redact(response.error())};
        std::string body = co_await response->read_all();
        Posted posted{std::move(body), tries};
        const auto wait = rate_limit_wait(posted.body);
        // Returns the reply when there is nothing to wait for or a bound is reached, so the result
        // may still hold a 429. With a total bound of 60 seconds, waits of 20 and then 50 stop at
        // the second reply, since 70 is over 60; a sum of exactly 60 is still waited. With 3 tries
        // allowed, a third refusal is returned without another wait.
        if (!wait || tries >= bot.settings.rate_limit_tries || waited + *wait > bot.settings.rate_limit_wait)
            co_return posted;
        corvane::log::info(kTarget, "telegram rate limit — waiting",
                           {{"chat", chat}, {"method", std::string(method)}, {"secs", static_cast<std::int64_t>(wait->count())}});
        co_await corvane::platform::sleep_for(*wait);
        waited += *wait;
    }
}

// POSTs a JSON body to a method (see post_paced).
boost::asio::awaitable<corvane::Result<Posted, std::string>> post_json(const TelegramBot& bot, std::int64_t chat,
                                                                       std::string_view method,
                                                                       const corvane::Json& body) {
    corvane::http::Request request;
    request.method = "POST";
    request.url = bot.method_url(method);
    request.headers = {{"Content-Type", "application/json"}};
    // The replace handler puts U+FFFD in place of invalid UTF-8; the strict default would throw on
    // such text.
    request.body = body.dump(-1, ' ', false, corvane::Json::error_handler_t::replace);
    request.timeout = bot.settings.call_timeout;
    // post_paced takes the request by reference. Awaiting it here keeps this frame, and the
    // request in it, alive through the waits and repeats.
    co_return co_await post_paced(bot, chat, method, request);
}

// POSTs a multipart form to a method (see post_paced).
boost::asio::awaitable<corvane::Result<Posted, std::string>> post_form(const TelegramBot& bot, std::int64_t chat,
                                                                       std::string_view method,
                                                                       std::vector<corvane::http::MultipartPart> parts) {
    corvane::http::Request request;
    request.method = "POST";
    request.url = bot.method_url(method);
    request.multipart = std::move(parts);
    request.timeout = bot.settings.call_timeout;
    co_return co_await post_paced(bot, chat, method, request);
}

// Log fields for a refused send. Code and description appear when the API gave them, the number of
// tries when the send was repeated.
std::vector<corvane::log::Field> refusal_fields(std::int64_t chat, const SendMessageReply& reply, int tries) {
    std::vector<corvane::log::Field> fields{{"chat", chat}};
    if (reply.error_code) fields.emplace_back("code", *reply.error_code);
    if (reply.description) fields.emplace_back("desc", *reply.description);
    if (tries > 1) fields.emplace_back("tries", static_cast<std::int64_t>(tries));
    return fields;
}

// A send whose reply is otherwise not looked at: the rate limit it could not
// wait out is logged ("<method> failed"), so that the lost message is seen.
void log_rate_limit_outlasted(std::string_view method, std::int64_t chat, const Posted& posted) {
    // Other refusals pass without a log line; this looks for a 429 that outlived post_paced's
    // bounds.
    if (!rate_limit_wait(posted.body)) return;
    // The check above returned a wait, which takes a readable body, so this second reading of the
    // same text has a value to dereference.
    auto reply = read_send_message_reply(posted.body);
    corvane::log::warn(kTarget, std::string(method) + " failed", refusal_fields(chat, *reply, posted.tries));
}

}  // namespace

// Sends one message of at most Telegram's size; cutting longer text is up to the callers. If
// Telegram cannot parse the markup, the same text is sent once more as plain text, so the user
// still gets the words.
boost::asio::awaitable<void> send_telegram_message(BotRef bot, std::int64_t chat, std::string text,
                                                   std::optional<std::string> parse_mode) {
    corvane::Json body = message_body(chat, text, parse_mode);
    auto sent = co_await post_json(*bot, chat, "sendMessage", body);
    if (!sent) {
        // The error text had the token taken out in post_paced.
        corvane::log::warn(kTarget, "sendMessage network error", {{"chat", chat}, {"error", sent.error()}});
        co_return;
    }
    auto reply = read_send_message_reply(sent->body);
    if (!reply || reply->ok) co_return;
    // Matches descriptions such as "can't parse entities". A 429 is excluded because post_paced
    // has already spent its waits on it, and dropping the markup would not help.
    const bool html_refused = parse_mode && reply->error_code != 429 && reply->description &&
                              reply->description->find("parse") != std::string::npos;
    if (html_refused) {
        // The text stays the same, so the repeat shows its tags as written.
        body.erase("parse_mode");
        auto repeat = co_await post_json(*bot, chat, "sendMessage", body);
        // Any HTTP reply to the repeat settles the send. Without one, control falls through to the
        // warning below.
        if (repeat) {
            log_rate_limit_outlasted("sendMessage", chat, *repeat);
            co_return;
        }
    }
    // Describes the first refusal, also when the plain repeat ended in a transport failure.
    corvane::log::warn(kTarget, "sendMessage failed", refusal_fields(chat, *reply, sent->tries));
}

// Sends text without a parse mode, so characters such as < need no escaping.
boost::asio::awaitable<void> send_plain(BotRef bot, std::int64_t chat, std::string text) {
    // Telegram counts a text's length in UTF-16 units, so the limit is measured in those and not
    // in bytes. Each piece is awaited before the next, which keeps them in order in the chat.
    for (std::string& piece : channels::cut_text(text, {kTextLimit, channels::CutRules::Measure::Utf16, false}))
        co_await send_telegram_message(bot, chat, std::move(piece), std::nullopt);
}

// Turns Markdown into one or more HTML messages and sends them in turn. Markdown that renders to
// nothing visible yields no messages, and nothing is sent.
boost::asio::awaitable<void> send_html(BotRef bot, std::int64_t chat, std::string markdown) {
    for (std::string& message : split_html_message(markdown))
        co_await send_telegram_message(bot, chat, std::move(message), std::string("HTML"));
}

boost::asio::awaitable<void> send_html_with_load_more(BotRef bot, std::int64_t chat, std::string markdown,
                                                      std::string token) {
    std::vector<std::string> messages = split_html_message(markdown);
    // The button needs a message to hang on, so an answer that renders to nothing becomes a single
    // ellipsis. It also gives `messages.back()` below an element to return.
    if (messages.empty()) messages.emplace_back("…");
    // Sends the messages before the last one without a button. With three messages, 0 and 1 go out
    // here and 2 gets the button, which so stands at the end of the answer.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
        co_await send_telegram_message(bot, chat, std::move(messages[i]), std::string("HTML"));
    co_await send_with_load_more_button(bot, chat, std::move(messages.back()), std::move(token), std::string("HTML"));
}

// Takes text that already fits one message. The button returns the token in its callback data, and
// the token has to be known to the callback handling by the time of the press.
boost::asio::awaitable<void> send_with_load_more_button(BotRef bot, std::int64_t chat, std::string text,
                                                        std::string token, std::optional<std::string> parse_mode) {
    corvane::Json body = corvane::Json::object();
    body["chat_id"] = chat;
    body["text"] = std::move(text);
    body["reply_markup"] = load_more_keyboard(token);
    if (parse_mode) body["parse_mode"] = *parse_mode;
    auto sent = co_await post_json(*bot, chat, "sendMessage", body);
    if (sent) log_rate_limit_outlasted("sendMessage", chat, *sent);
}

boost::asio::awaitable<void> send_photo(BotRef bot, std::int64_t chat, std::string png, std::string caption) {
    std::vector<corvane::http::MultipartPart> parts;
    // A part without a file name and type is an ordinary form field; the API takes the chat id as
    // text here.
    parts.push_back({"chat_id", std::to_string(chat), std::nullopt, std::nullopt});
    parts.push_back({"caption", std::move(caption), std::nullopt, std::nullopt});
    // The file name and type make this part an upload instead of a text field.
    parts.push_back({"photo", std::move(png), std::string("chart.png"), std::string("image/png")});
    auto sent = co_await post_form(*bot, chat, "sendPhoto", std::move(parts));
    if (!sent) corvane::log::warn(kTarget, "sendPhoto network error", {{"chat", chat}, {"error", sent.error()}});
    else log_rate_limit_outlasted("sendPhoto", chat, *sent);
}

boost::asio::awaitable<void> send_document(BotRef bot, std::int64_t chat, std::string bytes, std::string name) {
    // Looked up before `name` is moved into the form below. A name without a known type is sent as
    // generic binary data.
    std::string type(mime_for_file(name).value_or("application/octet-stream"));
    std::vector<corvane::http::MultipartPart> parts;
    parts.push_back({"chat_id", std::to_string(chat), std::nullopt, std::nullopt});
    parts.push_back({"document", std::move(bytes), std::move(name), std::move(type)});
    auto sent = co_await post_form(*bot, chat, "sendDocument", std::move(parts));
    if (!sent) corvane::log::warn(kTarget, "sendDocument network error", {{"chat", chat}, {"error", sent.error()}});
    else log_rate_limit_outlasted("sendDocument", chat, *sent);
}

// Acknowledges a button press, which ends the progress sign on the button. It goes straight to the
// client and not through post_paced, so a 429 is not waited out.
boost::asio::awaitable<void> answer_callback_query(BotRef bot, std::string callback_query_id,
                                                   std::optional<std::string> text) {
    corvane::Json body = corvane::Json::object();
    body["callback_query_id"] = std::move(callback_query_id);
    // With a text the user sees a short notice; without one the press is just acknowledged.
    if (text) body["text"] = std::move(*text);
    // Sent once: a press waits for its answer only briefly.
    corvane::http::Request request;
    request.method = "POST";
    request.url = bot->method_url("answerCallbackQuery");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump(-1, ' ', false, corvane::Json::error_handler_t::replace);
    request.timeout = bot->settings.call_timeout;
    auto response = co_await bot->client.send(std::move(request));
    // The reply is read to its end but not examined, and a transport failure is passed over.
    if (response) co_await response->read_all();
}

}  // namespace brenlow::telegram
